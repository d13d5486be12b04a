#include "posix/crypt_text.h"

#include <crypt.h>
#include <string.h>

#include <memory>

namespace kelpvane {

std::string CryptText(const std::string& phrase, const char* setting) {
  auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_rn asks of a fresh one
  const char* made = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  std::string text = made != nullptr ? made : "";
  explicit_bzero(data.get(), sizeof(crypt_data));
  return text;
}

}  // namespace kelpvane
