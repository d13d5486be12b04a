#pragma once
// Randomness and password checks.

#include <array>
#include <cstdint>
#include <string>

namespace kelpvane {

using CloakKey = std::array<std::uint8_t, 16>;

class Secrets {
 public:
  virtual ~Secrets() = default;
  // A fresh random key, drawn once per run.
  virtual CloakKey RandomKey() = 0;
  // True when `typed` is the password that `stored` holds: a crypt(3) hash is checked
  // with crypt, anything else is compared as plain text in constant time.
  virtual bool CheckPassword(const std::string& typed, const std::string& stored) = 0;
};

}  // namespace kelpvane
