#pragma once
// The service manager told over its notification socket: one datagram per message, of
// the "READY=1" kind, to the socket named by $NOTIFY_SOCKET. Spoken here directly, so no
// library is linked for it; without the variable nothing is opened and nothing is sent.

#include <string>
#include <string_view>

#include "ports/service_manager.h"

namespace kelpvane {

class PosixServiceManager : public ServiceManager {
 public:
  // `address` as $NOTIFY_SOCKET gives it: a socket path, or a name in the abstract
  // namespace written with a leading "@". Null, empty or of any other form (or too
  // long for a socket address): a manager that does nothing.
  explicit PosixServiceManager(const char* address);
  ~PosixServiceManager() override;
  PosixServiceManager(const PosixServiceManager&) = delete;
  PosixServiceManager& operator=(const PosixServiceManager&) = delete;

  // A datagram socket was opened for the address given.
  bool Active() const { return fd_ >= 0; }

  void Ready() override;
  void Status(std::string_view text) override;
  // RELOADING=1 with the monotonic clock's microseconds, as the reload protocol asks.
  void Reloading() override;
  void Stopping() override;

 private:
  // One datagram, never blocking; a manager that is not listening is no fault of ours.
  void Send(const std::string& message);

  int fd_ = -1;
  std::string address_;  // the bytes of sun_path, a leading NUL for an abstract name
};

}  // namespace kelpvane
