#pragma once
// A member's status letters in one channel: owner q, operator o, voice v, each at most
// once, in the order they were given. Every client holds one per channel slot, so it
// is four bytes rather than a string's thirty-two: 255 clients by 255 channels stay
// small.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpvane {

class StatusLetters {
 public:
  static constexpr std::size_t kCapacity = 3;

  StatusLetters() = default;
  // Implicit both ways, so that a status reads and is written as the text it is.
  StatusLetters(std::string_view letters) { *this = letters; }

  StatusLetters& operator=(std::string_view letters) {
    clear();
    for (char letter : letters) push_back(letter);
    return *this;
  }

  operator std::string_view() const { return {letters_.data(), size_}; }
  std::string str() const { return std::string(std::string_view(*this)); }

  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  bool contains(char letter) const {
    return std::string_view(*this).find(letter) != std::string_view::npos;
  }
  // Adds `letter` unless it is there already; a fourth distinct letter has no room and
  // is not kept (there are three status letters).
  void push_back(char letter) {
    if (!contains(letter) && size_ < kCapacity) letters_[size_++] = letter;
  }
  // Takes `letter` out, keeping the order of the others; false when it was not there.
  bool erase(char letter) {
    std::size_t at = std::string_view(*this).find(letter);
    if (at == std::string_view::npos) return false;
    for (std::size_t i = at + 1; i < size_; ++i) letters_[i - 1] = letters_[i];
    --size_;
    return true;
  }

  friend bool operator==(const StatusLetters& a, std::string_view b) {
    return std::string_view(a) == b;
  }

 private:
  std::array<char, kCapacity> letters_{};
  std::uint8_t size_ = 0;
};

}  // namespace kelpvane
