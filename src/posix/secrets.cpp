#include "posix/secrets.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <random>

#include "posix/crypt_text.h"

namespace kelpvane {

namespace {

bool FillFromKernel(CloakKey& key) {
  std::size_t filled = 0;
  while (filled < key.size()) {
    ssize_t n = getrandom(key.data() + filled, key.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool FillFromDevice(CloakKey& key) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < key.size()) {
    ssize_t n = read(fd, key.data() + filled, key.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return filled == key.size();
}

// The hash crypt makes of `typed` with the setting `stored`; empty when crypt does not
// take `stored` as a hash.
std::string CryptHash(const std::string& typed, const std::string& stored) {
  if (stored.empty() || stored[0] != '$') return {};
  std::string hash = CryptText(typed, stored.c_str());
  // Failures give nothing or a text starting with '*', which is never a hash.
  if (hash.empty() || hash[0] == '*') return {};
  return hash;
}

}  // namespace

CloakKey PosixSecrets::RandomKey() {
  CloakKey key{};
  if (FillFromKernel(key) || FillFromDevice(key)) return key;
  std::random_device device;
  for (std::uint8_t& byte : key) byte = static_cast<std::uint8_t>(device());
  return key;
}

bool PosixSecrets::CheckPassword(const std::string& typed, const std::string& stored) {
  std::string hash = CryptHash(typed, stored);
  // crypt reads the password only up to a NUL byte, so whatever followed it would
  // not count: such a password never matches a hash.
  if (!hash.empty()) {
    return typed.find('\0') == std::string::npos && ConstantTimeEquals(hash, stored);
  }
  return ConstantTimeEquals(typed, stored);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < b.size(); ++i) {
    unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    difference |= left ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

}  // namespace kelpvane
