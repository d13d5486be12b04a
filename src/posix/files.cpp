/*
 * Implements file access with direct system calls and reports failure through return values.
 * Reading and writing loop over partial transfers and interrupted calls. ReplaceFile prepares a
 * complete neighbour file before renaming it, so a reader of the path finds either the old content
 * or the new.
 */
#include "posix/files.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  // A read that fails midway must not hand over the part already collected.
  if (!ok) content.clear();
  return ok;
}

bool PosixFiles::Exists(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return true;
  // A directory that may not be searched hides whether the file is there.
  return errno != ENOENT && errno != ENOTDIR;
}

bool PosixFiles::CreateIfMissing(const std::string& path, bool ownerOnly) {
  mode_t mode = ownerOnly ? 0600 : 0644;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // A file that already exists counts as success, and O_EXCL settles this in one step, with no gap
  // between a check and the creation.
  return errno == EEXIST;
}

bool PosixFiles::ReplaceFile(const std::string& path, const std::string& content) {
  // The new file sits in the same directory because rename cannot cross file systems.
  const std::string next = path + ".new";
  // With O_NOFOLLOW a symbolic link under the temporary name makes the open fail instead of
  // truncating the link's target.
  int fd =
      open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // A file left by an earlier run may have other bits; this one holds what the owner set.
  bool ok = fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      ok = false;
    }
  }
  // The calls stand before "&& ok" so that both run after a failed write too; otherwise the
  // descriptor would stay open.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(next.c_str(), path.c_str()) != 0) {
    unlink(next.c_str());
    return false;
  }
  // The rename itself reaches the disk with its directory.
  std::string::size_type slash = path.rfind('/');
  // "conf/opers.ini" gives "conf/", "/x" gives "/", and a bare name gives ".".
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

bool PosixFiles::ReadableByOthers(const std::string& path) {
  struct stat info {};
  // Either read bit is enough, so 0640 gives true and 0600 false; a path that stat cannot examine
  // also gives false.
  return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string PosixFiles::WorkingDirectory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
}

}  // namespace kelpvane
