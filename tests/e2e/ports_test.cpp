// The harness's choice of ports, which suites run in parallel depend on: a port it chose
// that turns out taken is chosen again, and every other failed start stays a failure.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_harness.h"
#include "posix/sockets/tls_test_peer.h"

namespace kelpvane::e2e {
namespace {

std::string TakenLine(int port) {
  return "port " + std::to_string(port) + " is already in use";
}

// The kernel's source ports for client sockets, when it says.
bool ReadSourcePorts(int& first, int& last) {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  return static_cast<bool>(in >> first >> last);
}

TEST(HarnessPorts, FreePortIsOutsideTheSourcePortsClientSocketsGet) {
  int first = 0;
  int last = 0;
  if (!ReadSourcePorts(first, last) || (first <= 10000 && last >= 65535)) {
    GTEST_SKIP() << "the kernel leaves no port outside its source ports";
  }
  for (int draw = 0; draw < 20; ++draw) {
    int port = FreePort();
    EXPECT_TRUE(port < first || port > last) << port << " is in " << first << "-" << last;
    EXPECT_GE(port, 10000);
  }
}

// Another test holds the port the harness drew, as when two draw the same number.
TEST(HarnessPorts, AChosenPortFoundTakenIsChosenAgainAndTheServerServes) {
  for (const char* key : {"port", "tlsport"}) {
    SCOPED_TRACE(key);
    ServerOptions options;
    options.settings.emplace_back("port", kChosenPort);
    if (std::string(key) == "tlsport") {
      options.settings.emplace_back("tlsport", kChosenPort);
      options.settings.emplace_back("tlscert", "conf/cert.pem");
      options.settings.emplace_back("tlskey", "conf/key.pem");
    }
    ServerProcess server(options);
    if (std::string(key) == "tlsport") {
      ASSERT_TRUE(WriteCertificate(server.directory() + "/conf/cert.pem",
                                   server.directory() + "/conf/key.pem"));
    }
    const int taken = server.PortOf(key);
    PortHolder holder(taken);
    ASSERT_TRUE(holder.Holding());
    ASSERT_TRUE(server.StartAndWaitReady()) << server.Output();
    EXPECT_NE(server.PortOf(key), taken);
    EXPECT_NE(server.PortOf(key), 0);
    Client client(server.port());
    EXPECT_TRUE(client.WaitForLine(Contains("NOTICE AUTH")));
  }
}

// A start that fails is the test's failure, with the port it was given; only a port the
// harness chose itself is chosen again.
TEST(HarnessPorts, AStartThatFailsOtherwiseIsNotRepeated) {
  struct Case {
    const char* name;
    bool givenPort;       // the port is a number in the options, held by the test
    const char* setting;  // another setting's line, or nothing
    std::string lastLine;
  };
  const int given = FreePort();
  PortHolder holder(given);
  ASSERT_TRUE(holder.Holding());
  const std::vector<Case> cases = {
      {"a given port that is taken", true, nullptr, TakenLine(given)},
      {"a chosen port and a bad setting", false, "flood 0",
       "Bad setting in conf/ircd.ini: flood 0 is below 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.settings.emplace_back("port", c.givenPort ? std::to_string(given) : kChosenPort);
    if (c.setting != nullptr) {
      std::istringstream words(c.setting);
      std::string key;
      std::string value;
      words >> key >> value;
      options.settings.emplace_back(key, value);
    }
    ServerProcess server(options);
    const int port = server.port();
    ASSERT_TRUE(server.Start());
    EXPECT_FALSE(server.WaitReady());
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.port(), port) << "the port was chosen again";
    auto lines = server.OutputLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine) << server.Output();
    auto status = server.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 1) << status->Describe();
  }
}

}  // namespace
}  // namespace kelpvane::e2e
