#include "posix/tls/tls.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include "base/settings.h"
#include "posix/tls/module.h"

namespace kelpvane {

namespace {

// The directory of the running binary, or empty where the system does not tell it.
std::string BinaryDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string text(path, static_cast<std::size_t>(length));
  std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// dlerror's text without the path in front, which the refusal names already.
std::string LoadError(const std::string& path) {
  const char* error = dlerror();
  std::string text = error != nullptr ? error : "unknown error";
  if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
  return text;
}

std::string ModuleProblem(const std::vector<std::string>& candidates,
                          const std::vector<std::string>& errors) {
  std::string problem = "needs the TLS module, which could not be loaded";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    problem += (i == 0 ? " from " : ", nor from ") + candidates[i] + " (" + errors[i] + ")";
  }
  if (candidates.empty()) problem += ": there is no place to look for it";
  return problem;
}

// The places the module is looked for, in order.
std::vector<std::string> TlsModuleCandidates() {
  std::vector<std::string> paths;
  std::string binary = BinaryDirectory();
  // Beside the binary: the build tree. Then the installed layout, found from the binary
  // so that an install under any prefix (or staged and moved) finds its own module, and
  // last the place the build was configured to install it.
  if (!binary.empty()) {
    paths.push_back(binary + "/" + kTlsModuleFile);
    paths.push_back(binary + "/" KELPVANE_TLS_MODULE_FROM_BINARY "/" + kTlsModuleFile);
  }
  std::string installed = std::string(KELPVANE_TLS_MODULE_DIR "/") + kTlsModuleFile;
  paths.push_back(installed);
  return paths;
}

}  // namespace

std::unique_ptr<TlsContext> LoadTlsContextFrom(const std::vector<std::string>& candidates,
                                               const std::string& certPath,
                                               const std::string& keyPath, std::string& reason) {
  std::vector<std::string> errors;
  KelpvaneTlsOpen open = nullptr;
  std::string loaded;
  for (const std::string& path : candidates) {
    // Kept loaded for the life of the process: its contexts and the library's own
    // clean-up at exit run from it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      errors.push_back(LoadError(path));
      continue;
    }
    open = reinterpret_cast<KelpvaneTlsOpen>(dlsym(module, kTlsModuleEntry));
    if (open != nullptr) {
      loaded = path;
      break;
    }
    errors.push_back(LoadError(path));
    dlclose(module);
  }
  if (open == nullptr) {
    reason = BadSetting("tlsport", ModuleProblem(candidates, errors));
    return nullptr;
  }
  TlsContext* context = nullptr;
  char problem[1024];
  auto fault = static_cast<TlsFault>(open(kTlsModuleInterface, certPath.c_str(), keyPath.c_str(),
                                          &context, problem, sizeof problem));
  switch (fault) {
    case TlsFault::kNone:
      if (context != nullptr) return std::unique_ptr<TlsContext>(context);
      reason = BadSetting("tlsport", "needs the TLS module, and " + loaded + " made no context");
      return nullptr;
    case TlsFault::kCertificate:
      reason = BadSetting("tlscert", problem);
      return nullptr;
    case TlsFault::kKey:
      reason = BadSetting("tlskey", problem);
      return nullptr;
    default:
      reason = BadSetting("tlsport", "needs the TLS module, and " + loaded + " " + problem);
      return nullptr;
  }
}

std::unique_ptr<TlsContext> LoadTlsContext(const std::string& certPath, const std::string& keyPath,
                                           std::string& reason) {
  return LoadTlsContextFrom(TlsModuleCandidates(), certPath, keyPath, reason);
}

std::string UtcDateText(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&when, &parts) == nullptr) return "an unknown date";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

bool CertificateEndFromNow(const TlsContext& context, std::int64_t& secondsLeft,
                           std::string& date) {
  std::int64_t end = 0;
  if (!context.ValidUntil(end)) return false;
  secondsLeft = end - static_cast<std::int64_t>(std::time(nullptr));
  date = UtcDateText(end);
  return true;
}

ReadResult ReadLink(TlsSession* tls, int fd, char* buffer, std::size_t size) {
  return tls != nullptr ? tls->Read(buffer, size) : ReadSome(fd, buffer, size);
}

WriteResult WriteLink(TlsSession* tls, int fd, std::string_view bytes) {
  return tls != nullptr ? tls->Write(bytes) : WriteSome(fd, bytes);
}

}  // namespace kelpvane
