#pragma once
// Randomness and password checks.

#include <string>

#include "base/cloak_key.h"

namespace kelpvane {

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
