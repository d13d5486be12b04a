// The notification datagrams, received on the test's own AF_UNIX datagram socket: by
// path and by abstract name, one message per datagram; and nothing at all without an
// address the manager could listen on.

#include "posix/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace kelpvane {
namespace {

// A datagram socket bound to `address` ("@name" for the abstract namespace).
class Listener {
 public:
  explicit Listener(const std::string& address) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, address.data(), address.size());
    if (address[0] == '@') at.sun_path[0] = '\0';
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&at), length) == 0;
  }
  ~Listener() { close(fd_); }
  bool Bound() const { return bound_; }

  // The next datagram within two seconds, or nothing.
  std::optional<std::string> Next(int waitMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return std::nullopt;
    char buffer[512];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

long long MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Every message as one datagram of its own, in order, to a path and to an abstract name.
TEST(PosixServiceManagerTest, EachMessageIsOneDatagramToTheGivenSocket) {
  ScratchDirectory scratch("kelpvane-notify");
  ASSERT_FALSE(scratch.Path().empty());
  std::vector<std::string> addresses = {scratch.Path() + "/notify",
                                        "@kelpvane-notify-test-" + std::to_string(getpid())};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    Listener listener(address);
    ASSERT_TRUE(listener.Bound());
    PosixServiceManager manager(address.c_str());
    EXPECT_TRUE(manager.Active());
    manager.Ready();
    manager.Status("3 clients, 2 channels");
    manager.Status("one\nline");
    manager.Stopping();
    EXPECT_EQ(listener.Next(), std::optional<std::string>("READY=1"));
    EXPECT_EQ(listener.Next(), std::optional<std::string>("STATUS=3 clients, 2 channels"));
    EXPECT_EQ(listener.Next(), std::optional<std::string>("STATUS=one line"));
    EXPECT_EQ(listener.Next(), std::optional<std::string>("STOPPING=1"));
    EXPECT_EQ(listener.Next(50), std::nullopt);
  }
}

// The reload protocol wants the moment the reload began on the monotonic clock.
TEST(PosixServiceManagerTest, ReloadingCarriesTheMonotonicClock) {
  ScratchDirectory scratch("kelpvane-notify");
  std::string address = scratch.Path() + "/notify";
  Listener listener(address);
  ASSERT_TRUE(listener.Bound());
  PosixServiceManager manager(address.c_str());
  long long before = MonotonicMicroseconds();
  manager.Reloading();
  long long after = MonotonicMicroseconds();
  std::optional<std::string> got = listener.Next();
  ASSERT_TRUE(got.has_value());
  const std::string head = "RELOADING=1\nMONOTONIC_USEC=";
  ASSERT_EQ(got->substr(0, head.size()), head) << *got;
  std::string digits = got->substr(head.size());
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << *got;
  long long stamp = std::stoll(digits);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

// Unset, empty, relative, or too long for a socket address: no socket is opened (no
// descriptor taken) and the calls do nothing.
TEST(PosixServiceManagerTest, WithoutAUsableAddressNothingIsOpened) {
  std::string tooLong = "/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x');
  std::vector<std::optional<std::string>> addresses = {std::nullopt,
                                                       std::string(),
                                                       std::string("notify"),
                                                       std::string("@"),
                                                       std::string("vsock:2:1234"),
                                                       tooLong};
  for (const std::optional<std::string>& address : addresses) {
    SCOPED_TRACE(address.value_or("(unset)"));
    int probeBefore = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(probeBefore);
    PosixServiceManager manager(address ? address->c_str() : nullptr);
    EXPECT_FALSE(manager.Active());
    manager.Ready();
    manager.Status("0 clients, 0 channels");
    manager.Reloading();
    manager.Stopping();
    int probeAfter = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(probeAfter);
    EXPECT_EQ(probeAfter, probeBefore) << "a descriptor was taken";
  }
}

// A manager that does not read fills its queue (ten datagrams by default); the sends
// past that are dropped rather than waited on, and once it reads again it hears the next.
TEST(PosixServiceManagerTest, AManagerThatDoesNotReadNeverHoldsTheServerUp) {
  ScratchDirectory scratch("kelpvane-notify");
  std::string address = scratch.Path() + "/notify";
  Listener listener(address);
  ASSERT_TRUE(listener.Bound());
  PosixServiceManager manager(address.c_str());
  for (int i = 0; i < 1000; ++i) manager.Status(std::to_string(i) + " clients, 0 channels");
  int queued = 0;
  while (listener.Next(50)) ++queued;
  EXPECT_GT(queued, 0);
  EXPECT_LT(queued, 1000) << "the queue took them all: nothing was dropped";
  manager.Stopping();
  EXPECT_EQ(listener.Next(), std::optional<std::string>("STOPPING=1"));
}

}  // namespace
}  // namespace kelpvane
