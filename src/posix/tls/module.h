#pragma once
// What the server and its TLS module share: the file name and the one entry point. The
// two may be built at different times and carry their own C++ runtimes, so only plain
// values cross: pointers, ints, sizes, and a buffer of the caller's for the reason.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "posix/tls/tls.h"

namespace kelpvane {

inline constexpr const char* kTlsModuleFile = "kelpvane-tls.so";
inline constexpr const char* kTlsModuleEntry = "kelpvane_tls_open";
// Raised whenever the classes in tls.h change, so that an older module is refused
// instead of being called through a layout it does not have.
inline constexpr int kTlsModuleInterface = 2;

// Which setting a refusal is about.
enum class TlsFault : int { kNone = 0, kModule = 1, kCertificate = 2, kKey = 3 };

// The server's side: LoadTlsContext with the module looked for at `candidates`, in order.
std::unique_ptr<TlsContext> LoadTlsContextFrom(const std::vector<std::string>& candidates,
                                               const std::string& certPath,
                                               const std::string& keyPath, std::string& reason);

}  // namespace kelpvane

extern "C" {
// Makes a context from the PEM files. kNone with `*context` set (owned by the caller), or
// the setting at fault with the problem (after the setting's name, without a full stop)
// in `reason`, cut to `reasonSize` with its terminating zero.
using KelpvaneTlsOpen = int (*)(int interface, const char* certPath, const char* keyPath,
                                kelpvane::TlsContext** context, char* reason,
                                std::size_t reasonSize);
}
