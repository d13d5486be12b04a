#pragma once
// Files of the working directory through POSIX calls.

#include <string>

#include "ports/files.h"

namespace kelpvane {

class PosixFiles : public Files {
 public:
  bool ReadFile(const std::string& path, std::string& content) override;
  bool Exists(const std::string& path) override;
  // Creates with O_EXCL, so an existing file needs no write access and is never
  // truncated; mode 0600 when `ownerOnly`, else 0644 (less what the umask takes).
  bool CreateIfMissing(const std::string& path, bool ownerOnly) override;
  // Written to `path`.new with mode 0600 and synced, then renamed over `path`.
  bool ReplaceFile(const std::string& path, const std::string& content) override;
  bool ReadableByOthers(const std::string& path) override;
  std::string WorkingDirectory() override;
};

}  // namespace kelpvane
