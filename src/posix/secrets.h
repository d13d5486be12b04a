#pragma once
// Randomness from the kernel and password checks with crypt(3).

#include <string>
#include <string_view>

#include "ports/secrets.h"

namespace kelpvane {

class PosixSecrets : public Secrets {
 public:
  CloakKey RandomKey() override;
  // A stored field that crypt accepts as a hash is checked with crypt; anything else
  // is a plain password. Both compared in constant time.
  bool CheckPassword(const std::string& typed, const std::string& stored) override;
};

// True when `a` and `b` are equal; the time taken depends on the length of `b` only.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace kelpvane
