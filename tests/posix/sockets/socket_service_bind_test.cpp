// The POSIX socket service listening on chosen addresses: an IPv6 peer is accepted and
// named as IPv6, an IPv4 one beside it as IPv4, an address the machine lacks is named in
// the refusal, and the probe --check uses tells such an address from a local one.

#include <cstring>
#include <fstream>
#include <optional>

#include "posix/sockets/listener.h"
#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::socket_service_test {
namespace {

bool HasIpv6Loopback() {
  std::ifstream table("/proc/net/if_inet6");
  for (std::string line; std::getline(table, line);) {
    if (line.rfind("00000000000000000000000000000001", 0) == 0) return true;
  }
  return false;
}

IpAddress Parsed(const char* text) {
  std::optional<IpAddress> address = ParseIpAddress(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(IpAddress{});
}

// A connected socket to `address` at `port`, or -1.
int DialTo(const IpAddress& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.IsIPv6()) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&v4->sin_addr.s_addr, address.bytes.data(), 4);
    length = sizeof *v4;
  }
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class PosixBindTest : public ::testing::Test {
 protected:
  // Opens the plain port on `addresses`; false when no free port could be had.
  bool Open(const std::vector<IpAddress>& addresses) {
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      int candidate = FreePort();
      if (candidate != 0 && service.OpenPort(candidate, addresses).empty()) port = candidate;
    }
    return port != 0;
  }

  // A listening handle polled (the service's passes between) until it takes a peer:
  // the address the poll and the first receive report.
  std::optional<IpAddress> Accept() {
    ServiceAnswer created = service.Create();
    AddressRecord record;
    record.localPort = static_cast<std::uint16_t>(port);
    if (!created.ok || !service.Listen(created.value, record).ok) return std::nullopt;
    auto end = SteadyClock::now() + kBound;
    while (SteadyClock::now() < end) {
      if (service.Poll(created.value, record).ok) {
        char buffer[16];
        IpAddress received;
        service.Receive(created.value, buffer, sizeof buffer, received);
        EXPECT_EQ(received, record.address) << "the poll and the receive agree";
        return record.address;
      }
      service.FinishPass();
      service.WaitForActivity(5);
    }
    return std::nullopt;
  }

  PosixSocketService service;
  int port = 0;
};

TEST_F(PosixBindTest, PeersOfBothFamiliesAreAcceptedAndNamedAsTheirFamily) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_TRUE(Open({Parsed("::1"), Parsed("127.0.0.1")}));
  int six = DialTo(Parsed("::1"), port);
  ASSERT_GE(six, 0);
  std::optional<IpAddress> first = Accept();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(IpAddressText(*first), "::1");
  EXPECT_TRUE(first->IsIPv6());
  int four = DialTo(Parsed("127.0.0.1"), port);
  ASSERT_GE(four, 0);
  std::optional<IpAddress> second = Accept();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(IpAddressText(*second), "127.0.0.1");
  // 127.0.0.2 is loopback too, but no socket listens there.
  EXPECT_EQ(DialTo(Parsed("127.0.0.2"), port), -1);
  close(six);
  close(four);
}

TEST_F(PosixBindTest, AnAddressThatCannotBeListenedOnIsNamedAndNoneOfTheListListens) {
  int candidate = FreePort();
  ASSERT_NE(candidate, 0);
  std::string reason = service.OpenPort(candidate, {Parsed("127.0.0.1"), Parsed("192.0.2.1")});
  EXPECT_EQ(reason,
            "port " + std::to_string(candidate) + " on 192.0.2.1 is not available on this machine");
  EXPECT_EQ(DialTo(Parsed("127.0.0.1"), candidate), -1) << "the first address was given back";
}

TEST(ProbeListenAddress, TellsALocalAddressFromOneTheMachineLacks) {
  EXPECT_EQ(ProbeListenAddress(*ParseIpAddress("127.0.0.1")), "");
  EXPECT_EQ(ProbeListenAddress(*ParseIpAddress("0.0.0.0")), "");
  EXPECT_EQ(ProbeListenAddress(*ParseIpAddress("192.0.2.1")), "is not an address of this machine");
  if (HasIpv6Loopback()) {
    EXPECT_EQ(ProbeListenAddress(*ParseIpAddress("::1")), "");
    EXPECT_EQ(ProbeListenAddress(*ParseIpAddress("2001:db8::1")),
              "is not an address of this machine");
  }
}

}  // namespace
}  // namespace kelpvane::socket_service_test
