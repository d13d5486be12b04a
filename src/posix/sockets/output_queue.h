#pragma once
// Bytes waiting to be written to one socket, in the order they were queued.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpvane {

class OutputQueue {
 public:
  // The storage an emptied queue keeps for the next lines; more is given back.
  static constexpr std::size_t kKeptCapacity = 4096;

  // The bytes not written yet.
  std::string_view Pending() const { return std::string_view(bytes_).substr(start_); }
  std::size_t Size() const { return bytes_.size() - start_; }
  // The bytes of storage the queue holds, written or not.
  std::size_t Held() const { return bytes_.capacity(); }
  bool Empty() const { return Size() == 0; }
  void Append(std::string_view more) { bytes_.append(more); }
  // Forgets the first `count` pending bytes (they have been written).
  void Drop(std::size_t count) {
    start_ += count < Size() ? count : Size();
    // Compact once the written part dominates, so a long-lived queue does not grow.
    if (start_ == bytes_.size()) {
      // A burst (a JOIN to a full channel queues a line from every member) leaves no
      // storage behind: with 250 slots it kept about a MiB resident for nothing.
      if (bytes_.capacity() > kKeptCapacity) {
        std::string().swap(bytes_);
      } else {
        bytes_.clear();
      }
      start_ = 0;
    } else if (start_ > 65536 && start_ > bytes_.size() / 2) {
      bytes_.erase(0, start_);
      start_ = 0;
    }
  }
  void Clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    start_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t start_ = 0;
};

}  // namespace kelpvane
