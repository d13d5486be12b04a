/*
 * Reads whole files, creates empty ones and names the working directory straight through POSIX
 * calls, reporting failure as false or an empty string.
 */
#include "posix/posix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kelpvane {

bool PosixFiles::ReadFile(const std::string& path, std::string& content) {
  content.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      content.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;  // a directory, or an I/O error
      break;
    }
  }
  close(fd);
  // A read that breaks off midway must not pass for a shorter file.
  if (!ok) content.clear();
  return ok;
}

bool PosixFiles::CreateIfMissing(const std::string& path, bool ownerOnly) {
  mode_t mode = ownerOnly ? 0600 : 0644;
  // O_EXCL joins the existence test and the creation in one step, so an existing file is neither
  // opened nor changed and counts as success.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno == EEXIST;
}

std::string PosixFiles::WorkingDirectory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
}

}  // namespace kelpvane
