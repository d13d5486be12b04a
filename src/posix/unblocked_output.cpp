#include "posix/unblocked_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace kelpvane {

// O_NONBLOCK is never set on the descriptor given: its file description is shared with
// the shell that started the server (and with other processes), which would find its
// terminal non-blocking after the server ends, even after a fatal signal. A pipe, FIFO
// or terminal opened again through /proc is a description of its own, with the same
// reader. A file cannot be opened again that way without losing its offset, and needs
// no care: its writes never wait for a reader.
UnblockedOutput::UnblockedOutput(int fd) : fd_(fd) {
  struct stat about {};
  if (fstat(fd, &about) != 0 || S_ISREG(about.st_mode) || S_ISBLK(about.st_mode)) return;
  if (S_ISSOCK(about.st_mode)) {
    way_ = Way::kSocket;
    return;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) return;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int reopened = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reopened >= 0) {
    way_ = Way::kReopened;
    fd_ = reopened;
    return;
  }
  way_ = Way::kPolled;
}

UnblockedOutput::~UnblockedOutput() {
  if (way_ == Way::kReopened) close(fd_);
}

bool UnblockedOutput::Ready() const {
  pollfd p{fd_, POLLOUT, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

// One write that does not wait: -1 with EAGAIN when the reader takes nothing now.
long UnblockedOutput::WriteNow(std::string_view bytes) {
  switch (way_) {
    case Way::kSocket:
      return send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::kPolled:
      if (!Ready()) {
        errno = EAGAIN;
        return -1;
      }
      // A blocking pipe with room for one piece of this size takes it without waiting.
      return write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    case Way::kAsIs:
    case Way::kReopened:
      break;
  }
  return write(fd_, bytes.data(), bytes.size());
}

bool UnblockedOutput::Offer(std::string_view bytes) {
  if (gone_) return false;
  bool started = false;
  while (!bytes.empty()) {
    long n = WriteNow(bytes);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      started = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    gone_ = true;  // the reader is gone; writing more would only fail again
    break;
  }
  if (bytes.empty()) {
    stalled_ = false;
    cut_ = false;
    return true;
  }
  ++droppedPieces_;
  stalled_ = true;
  cut_ = started || cut_;
  return false;
}

std::uint64_t UnblockedOutput::TakeDroppedPieces() {
  std::uint64_t dropped = droppedPieces_;
  droppedPieces_ = 0;
  return dropped;
}

}  // namespace kelpvane
