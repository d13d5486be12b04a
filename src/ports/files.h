#pragma once
// Whole-file access to the run-time data in conf/.

#include <string>

namespace kelpvane {

class Files {
 public:
  virtual ~Files() = default;
  // The whole content of `path`; false when it cannot be opened or read.
  virtual bool ReadFile(const std::string& path, std::string& content) = 0;
  // False only when `path` is known not to exist, so a file that cannot be read is
  // told apart from a missing one; one the system will not even look at counts as there.
  virtual bool Exists(const std::string& path) = 0;
  // Creates `path` empty when it does not exist (readable by its owner only when
  // `ownerOnly`); an existing file is left as it is. False on failure.
  virtual bool CreateIfMissing(const std::string& path, bool ownerOnly) = 0;
  // Replaces `path` with `content` as one step (written beside it, then renamed over
  // it), readable by its owner only; a reader sees the old file or the new one, never
  // a part. False on failure, leaving the old file as it was.
  virtual bool ReplaceFile(const std::string& path, const std::string& content) = 0;
  // True when `path` exists and users other than its owner may read it.
  virtual bool ReadableByOthers(const std::string& path) = 0;
  // The absolute directory that the paths are relative to, for messages that must say
  // where a file was looked for; empty when it cannot be found out.
  virtual std::string WorkingDirectory() = 0;
};

}  // namespace kelpvane
