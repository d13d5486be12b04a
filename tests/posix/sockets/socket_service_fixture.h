#pragma once
// The POSIX socket service on real loopback sockets: what the fake cannot show. The fixture
// and helpers that the socket service tests share.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "posix/signals.h"
#include "posix/sockets/socket_service.h"
#include "posix/sockets/tls_test_peer.h"
#include "support/scratch_directory.h"

namespace kelpvane::socket_service_test {

using SteadyClock = std::chrono::steady_clock;
inline constexpr auto kBound = std::chrono::seconds(10);  // only bounds waiting

inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Processor time this process has used, to tell a wait from a spin.
inline std::chrono::milliseconds CpuTime() {
  return std::chrono::milliseconds(static_cast<long long>(std::clock()) * 1000 / CLOCKS_PER_SEC);
}

inline int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

inline void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// One 512-byte piece that names its place in the stream, so loss and reordering show.
inline std::string Piece(int number) {
  char head[32];
  std::snprintf(head, sizeof head, "piece %08d ", number);
  std::string piece = head;
  piece.resize(510, static_cast<char>('a' + number % 26));
  return piece + "\r\n";
}

class PosixSocketServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      int candidate = FreePort();
      if (candidate != 0 && service.OpenPort(candidate).empty()) port_ = candidate;
    }
    ASSERT_NE(port_, 0) << "no free loopback port";
  }

  void TearDown() override {
    for (int fd : peers_) close(fd);
  }

  AddressRecord Record() const {
    AddressRecord record;
    record.localPort = static_cast<std::uint16_t>(port_);
    return record;
  }

  int ListeningHandle() {
    ServiceAnswer created = service.Create();
    EXPECT_TRUE(created.ok);
    ServiceAnswer listening = service.Listen(created.value, Record());
    EXPECT_TRUE(listening.ok);
    EXPECT_EQ(listening.value, created.value);
    return created.value;
  }

  // A client socket connected to the service's port (non-blocking once connected), from
  // the loopback address `source` when one is given.
  int Dial(int receiveBuffer = 0, const char* source = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SetNonBlocking(fd);
    peers_.push_back(fd);
    return fd;
  }

  void ClosePeer(int fd) {
    close(fd);
    std::erase(peers_, fd);
  }

  // The end of one main-loop pass and a short idle wait.
  void Pass() {
    service.FinishPass();
    service.WaitForActivity(5);
  }

  ServiceAnswer PollOnce(int handle) {
    AddressRecord record = Record();
    return service.Poll(handle, record);
  }

  // Polls (and receives, as the main loop does) until `done` holds or the bound passes.
  ServiceAnswer PollUntil(int handle, const std::function<bool(ServiceAnswer)>& done,
                          std::string* received = nullptr) {
    auto end = SteadyClock::now() + kBound;
    ServiceAnswer answer = PollOnce(handle);
    while (!done(answer) && SteadyClock::now() < end) {
      char buffer[1024];
      IpAddress peer;
      ServiceAnswer got = service.Receive(handle, buffer, sizeof buffer, peer);
      if (got.ok && received != nullptr)
        received->append(buffer, static_cast<std::size_t>(got.value));
      Pass();
      answer = PollOnce(handle);
    }
    return answer;
  }

  // A listening handle that has taken a newly dialled peer: {handle, peer descriptor}.
  std::pair<int, int> Connected(int receiveBuffer = 0) {
    int handle = ListeningHandle();
    int fd = Dial(receiveBuffer);
    ServiceAnswer answer = PollUntil(handle, [](ServiceAnswer a) { return a.ok; });
    EXPECT_TRUE(answer.ok) << "the peer was never accepted";
    return {handle, fd};
  }

  // Reads what the peer has, driving the service meanwhile, until `enough` holds, the
  // peer's input ends (EOF or reset) or the bound passes.
  struct PeerRead {
    std::string bytes;
    bool ended = false;
    bool reset = false;
  };
  PeerRead ReadPeer(int fd, const std::function<bool(const PeerRead&)>& enough) {
    PeerRead read;
    auto end = SteadyClock::now() + kBound;
    while (!enough(read) && !read.ended && SteadyClock::now() < end) {
      char buffer[65536];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        read.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        read.ended = true;
      } else if (errno == ECONNRESET) {
        read.ended = read.reset = true;
      } else {
        Pass();
        pollfd waiting{fd, POLLIN, 0};
        poll(&waiting, 1, 5);
      }
    }
    return read;
  }
  PeerRead ReadPeerToEnd(int fd) {
    return ReadPeer(fd, [](const PeerRead&) { return false; });
  }

  void DriveUntilNothingCloses() {
    auto end = SteadyClock::now() + kBound;
    while (service.ClosingCount() > 0 && SteadyClock::now() < end) Pass();
  }

  // Receive fails, and so does send, with a code other than "not accepted now" (21),
  // which would tell the caller to try again.
  void ExpectNoReceiveOrSend(int handle) {
    char buffer[16];
    IpAddress peer;
    EXPECT_FALSE(service.Receive(handle, buffer, sizeof buffer, peer).ok);
    ServiceAnswer sent = service.Send(handle, "x");
    EXPECT_FALSE(sent.ok);
    EXPECT_NE(sent.value, kCodeNotAcceptedNow);
  }

  PosixSocketService service;
  int port_ = 0;
  std::vector<int> peers_;
};

inline bool IsFailure(ServiceAnswer answer, int code) {
  return !answer.ok && answer.value == code;
}
// Whether the newcomer's connection is still open, looked at without driving the service.
inline bool StillWaiting(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether the newcomer's connection ends within `bound` without bytes, looked at without
// driving the service.
inline bool EndsUnserved(int fd, std::chrono::milliseconds bound) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(bound.count())) != 1) return false;
  char byte = 0;
  ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace kelpvane::socket_service_test
