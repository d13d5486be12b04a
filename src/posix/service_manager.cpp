// The notification datagrams. The manager reads each as "KEY=value" lines; a send that
// fails (the manager gone, its queue full) is dropped, for the server must not wait on
// it and has nobody to report it to who would be listening.

#include "posix/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kelpvane {

namespace {

// The sun_path bytes of `address`, or empty when it names no socket we can reach.
std::string SocketPathOf(const char* address) {
  if (address == nullptr) return std::string();
  std::string path(address);
  if (path.size() < 2 || (path[0] != '/' && path[0] != '@')) return std::string();
  if (path.size() > sizeof(sockaddr_un{}.sun_path) - (path[0] == '/' ? 1 : 0)) return std::string();
  if (path[0] == '@') path[0] = '\0';
  return path;
}

long long MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

PosixServiceManager::PosixServiceManager(const char* address) : address_(SocketPathOf(address)) {
  if (address_.empty()) return;
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

PosixServiceManager::~PosixServiceManager() {
  if (fd_ >= 0) close(fd_);
}

void PosixServiceManager::Send(const std::string& message) {
  if (fd_ < 0) return;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, address_.data(), address_.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  while (sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                reinterpret_cast<const sockaddr*>(&to), length) < 0 &&
         errno == EINTR) {
  }
}

void PosixServiceManager::Ready() {
  Send("READY=1");
}

void PosixServiceManager::Status(std::string_view text) {
  std::string message = "STATUS=" + std::string(text);
  // One line: a line end would start another key.
  std::replace(message.begin(), message.end(), '\n', ' ');
  Send(message);
}

void PosixServiceManager::Reloading() {
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(MonotonicMicroseconds()));
}

void PosixServiceManager::Stopping() {
  Send("STOPPING=1");
}

}  // namespace kelpvane
