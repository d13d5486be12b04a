// `kelpvane --check` as a user runs it: on the sample configuration, beside a server
// that holds the port, on each setting that cannot work and without conf/ircd.ini. It
// must give the start-up's own echo and message, open no socket and create no file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_harness.h"
#include "posix/sockets/tls_test_peer.h"

namespace kelpvane::e2e {
namespace {

namespace fs = std::filesystem;

// The start-up's credits before its echo: four lines and "Loading ...".
constexpr std::size_t kCreditLines = 5;

std::string ReadSample(const std::string& name) {
  std::ifstream in(std::string(KELPVANE_SOURCE_DIR) + "/examples/conf/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every path below `directory`, to show that a run added or removed nothing.
std::set<std::string> FilesBelow(const std::string& directory) {
  std::set<std::string> paths;
  if (!fs::exists(directory)) return paths;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    paths.insert(fs::relative(entry.path(), directory).string());
  }
  return paths;
}

// Runs the binary to its end; the status, or a failure when it runs on.
ExitStatus RunToEnd(ServerProcess& process) {
  if (!process.Start()) {
    ADD_FAILURE() << "the binary could not be started";
    return {};
  }
  auto status = process.WaitExit(kStartBound);
  if (!status) {
    ADD_FAILURE() << "it runs on instead of ending";
    return process.Stop();
  }
  return *status;
}

ServerOptions CheckOptions(ServerOptions options = {}) {
  options.arguments = {"--check"};
  return options;
}

// The default settings with `key` set to `value` (added when it is not there), with a
// port line (of a port each process chooses) before it.
ServerOptions WithSetting(const std::string& key, const std::string& value) {
  ServerOptions options;
  options.settings.emplace_back("port", kChosenPort);
  bool found = false;
  for (auto& setting : options.settings) {
    if (setting.first == key) {
      setting.second = value;
      found = true;
    }
  }
  if (!found) options.settings.emplace_back(key, value);
  return options;
}

std::string CheckingLine(const ServerProcess& process) {
  return "Checking the configuration in " + fs::canonical(process.directory()).string() + "...";
}

std::string CanWorkLine(int port) {
  return "The configuration can work: Kelpvane would start and listen on port " +
         std::to_string(port) +
         ", unless another program holds that port (only a start finds that out).";
}

TEST(Check, TheSampleConfigurationPassesAndNothingIsCreated) {
  struct Case {
    const char* name;
    bool withMotd;
  };
  for (const Case& c : {Case{"the sample as it is", true}, Case{"without motd.txt", false}}) {
    SCOPED_TRACE(c.name);
    ServerProcess check(CheckOptions());
    for (const char* name : {"ircd.ini", "motd.txt", "opers.ini"}) {
      check.WriteFile(std::string("conf/") + name, ReadSample(name));
    }
    if (!c.withMotd) fs::remove(check.directory() + "/conf/motd.txt");
    const std::set<std::string> before = FilesBelow(check.directory() + "/conf");
    ASSERT_FALSE(before.empty());

    ExitStatus status = RunToEnd(check);
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    auto lines = check.OutputLines();
    const std::vector<std::string> head = {
        CheckingLine(check),
        "",
        "Max connections: 30",
        "Port: 6667",
        "Hostname: irc.example.net",
        "Network name: ExampleNet",
        "Ping interval: 90 seconds",
        "Ping timeout: 120 seconds",
        "",
    };
    // The sample's protections, which the check shows after the echo.
    const std::vector<std::string> protection = {
        "Registration timeout: 60 seconds.",
        "Connections from one address: at most 10; still registering after 2 seconds: at most 5.",
        "Exempt from the limits and bans: none.",
    };
    ASSERT_EQ(lines.size(), head.size() + protection.size() + 3) << check.Output();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + head.size(),
                                       lines.begin() + head.size() + protection.size()),
              protection);
    lines.erase(lines.begin() + head.size(), lines.begin() + head.size() + protection.size());
    const std::string& motd = lines[head.size()];
    if (c.withMotd) {
      EXPECT_EQ(motd.rfind("Message of the day: conf/motd.txt, ", 0), 0u) << motd;
      EXPECT_NE(motd.find(" bytes."), std::string::npos) << motd;
    } else {
      EXPECT_EQ(motd.rfind("conf/motd.txt is missing", 0), 0u) << motd;
    }
    EXPECT_EQ(lines[head.size() + 1], "Bans: none (conf/bans.txt is missing).");
    EXPECT_EQ(lines.back(), CanWorkLine(6667));
    EXPECT_EQ(check.Output().find('\x1b'), std::string::npos) << "escape sequences";
    EXPECT_EQ(FilesBelow(check.directory() + "/conf"), before) << "conf/ changed";
  }
}

// A check that tried to listen would find the port taken and refuse; a check that
// connected or bound anything could disturb the server.
TEST(Check, PassesBesideARunningServerOnTheSamePortWhichKeepsServing) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  ServerOptions options = CheckOptions();
  options.settings.emplace_back("port", std::to_string(server.port()));
  ServerProcess check(options);
  ExitStatus status = RunToEnd(check);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe() << "\n" << check.Output();
  EXPECT_EQ(check.OutputLines().back(), CanWorkLine(server.port()));

  Client client(server.port());
  ASSERT_TRUE(client.Connected());
  EXPECT_TRUE(client.WaitForLine(Contains("NOTICE AUTH")));
  EXPECT_TRUE(server.Running());
}

TEST(Check, RefusesEachBadSettingWithTheStartUpsEchoAndMessage) {
  struct Case {
    const char* name;
    ServerOptions options;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"port 0", WithSetting("port", "0"), "port 0 is not a port number (1 to 65535)"},
      {"port 70000", WithSetting("port", "70000"), "port 70000 is not a port number (1 to 65535)"},
      {"flood 0", WithSetting("flood", "0"), "flood 0 is below 1"},
      {"negative pinginterval", WithSetting("pinginterval", "-90"), "pinginterval -90 is negative"},
      {"negative pingtimeout", WithSetting("pingtimeout", "-1"), "pingtimeout -1 is negative"},
      {"empty hostname", WithSetting("hostname", ""), "hostname is empty; the server needs a name"},
      {"pingtimeout beyond 32 bits", WithSetting("pingtimeout", "3000000000"),
       "pingtimeout 3000000000 does not fit a 32-bit number"},
      {"timezone beyond 16 bits", WithSetting("timezone", "40000"),
       "timezone 40000 does not fit a 16-bit number (-32768 to 32767)"},
      {"flood beyond 16 bits", WithSetting("flood", "99999"),
       "flood 99999 does not fit a 16-bit number (-32768 to 32767)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = "Bad setting in conf/ircd.ini: " + c.problem + ".";
    ServerProcess check(CheckOptions(c.options));
    ExitStatus checked = RunToEnd(check);
    EXPECT_TRUE(checked.exited && checked.code == 1) << checked.Describe();
    auto checkLines = check.OutputLines();
    ASSERT_FALSE(checkLines.empty());
    EXPECT_EQ(checkLines.back(), message) << check.Output();

    // The check's settings as written, its port with them, so the echoes can be compared.
    ServerOptions startOptions = check.options();
    startOptions.arguments.clear();
    ServerProcess start(startOptions);
    ExitStatus started = RunToEnd(start);
    EXPECT_TRUE(started.exited && started.code == 1) << started.Describe();
    auto startLines = start.OutputLines();
    ASSERT_GT(startLines.size(), kCreditLines) << start.Output();
    // The echo and the message, line for line.
    EXPECT_EQ(std::vector<std::string>(checkLines.begin() + 1, checkLines.end()),
              std::vector<std::string>(startLines.begin() + kCreditLines, startLines.end()));
  }
}

// A real file mode: 0644 is warned of, and the same file made owner-only is not.
TEST(Check, WarnsOfPlainPasswordsInAnOperatorFileOthersMayRead) {
  const std::string warning =
      "Warning: conf/opers.ini holds plain-text passwords and other users may read it; run "
      "chmod 600 conf/opers.ini.";
  struct Case {
    fs::perms mode;
    bool warned;
  };
  for (const Case& c : {Case{fs::perms(0644), true}, Case{fs::perms(0600), false}}) {
    SCOPED_TRACE(c.warned ? "0644" : "0600");
    ServerOptions options;
    options.opers = "root,Plain:secret,ao\n";
    ServerProcess check(CheckOptions(options));
    fs::permissions(check.directory() + "/conf/opers.ini", c.mode);
    ExitStatus status = RunToEnd(check);
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    auto lines = check.OutputLines();
    ASSERT_GE(lines.size(), 3u) << check.Output();
    // After the echo and its empty line, before the protections and the message of the day.
    auto at = std::find(lines.begin(), lines.end(), warning);
    EXPECT_EQ(at != lines.end(), c.warned) << check.Output();
    if (at != lines.end()) {
      EXPECT_EQ(*(at - 1), "");
      EXPECT_EQ((at + 1)->rfind("Registration timeout: ", 0), 0u) << *(at + 1);
    }
    EXPECT_EQ(lines.back().rfind("The configuration can work: ", 0), 0u) << lines.back();
    EXPECT_EQ(check.Output().find("Plain:secret"), std::string::npos);
  }
}

// The lines of conf/ircd.ini that are not read as written, named by the check and by a
// start alike after the echo; neither stops for them.
TEST(Check, WarnsOfLinesNotReadAsWrittenAndAStartToo) {
  ServerOptions options = WithSetting("prot", "6668");  // line 6, after the port's line 5
  options.settings.emplace_back("maxusers", "20");
  options.settings.emplace_back("flood", "20x");
  const std::vector<std::string> warnings = {
      "Warning: conf/ircd.ini line 6: unknown key \"prot\".",
      "Warning: conf/ircd.ini line 7: maxusers has no effect.",
      "Warning: conf/ircd.ini line 8: flood \"20x\" is not a number; it is read as 20.", ""};
  ServerProcess check(CheckOptions(options));
  ExitStatus checked = RunToEnd(check);
  EXPECT_TRUE(checked.exited && checked.code == 0) << checked.Describe();
  auto lines = check.OutputLines();
  ASSERT_GT(lines.size(), 9 + warnings.size()) << check.Output();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 9 + warnings.size()),
            warnings)
      << check.Output();
  EXPECT_EQ(lines[9 + warnings.size()], "Registration timeout: 60 seconds.");
  EXPECT_EQ(lines.back(), CanWorkLine(check.port()));

  ServerProcess start(options);
  ASSERT_TRUE(start.StartAndWaitReady()) << start.Output();
  auto startLines = start.OutputLines();
  const std::size_t echoEnd = kCreditLines + 8;
  ASSERT_GT(startLines.size(), echoEnd + warnings.size());
  EXPECT_EQ(std::vector<std::string>(startLines.begin() + echoEnd,
                                     startLines.begin() + echoEnd + warnings.size()),
            warnings)
      << start.Output();
  EXPECT_EQ(startLines[echoEnd + warnings.size()].rfind("Caching MOTD to RAM... ", 0), 0u);
  Client client(start.port());
  EXPECT_TRUE(client.WaitForLine(Contains("NOTICE AUTH")));
}

// The certificate's real end as the TLS module reads it: soon is a warning for the check
// and a start; past is the check's refusal, and a start that warns and serves.
TEST(Check, NamesACertificateThatHasExpiredOrExpiresSoon) {
  struct Case {
    const char* name;
    long validSeconds;
    std::string startsWith;  // the line after the echo
    int checkExit;
  };
  const std::string file = "tlscert conf/cert.pem";
  const std::vector<Case> cases = {
      {"ten days left", 10 * 86400 - 60, "Warning: " + file + " expires in 9 days, on ", 0},
      {"expired yesterday", -86400, "Warning: " + file + " expired on ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options = WithSetting("tlsport", kChosenPort);
    options.settings.emplace_back("tlscert", "conf/cert.pem");
    options.settings.emplace_back("tlskey", "conf/key.pem");
    ServerProcess check(CheckOptions(options));
    ASSERT_TRUE(WriteCertificate(check.directory() + "/conf/cert.pem",
                                 check.directory() + "/conf/key.pem", c.validSeconds));
    ExitStatus checked = RunToEnd(check);
    EXPECT_TRUE(checked.exited && checked.code == c.checkExit) << checked.Describe();
    auto lines = check.OutputLines();
    ASSERT_GT(lines.size(), 10u) << check.Output();
    if (c.checkExit == 0) {
      EXPECT_EQ(lines[10].rfind(c.startsWith, 0), 0u) << check.Output();
      EXPECT_EQ(lines[11], "");
    } else {
      EXPECT_EQ(lines.size(), 11u) << check.Output();
      EXPECT_EQ(lines[10].rfind("Bad setting in conf/ircd.ini: " + file + " expired on ", 0), 0u)
          << check.Output();
      EXPECT_NE(lines[10].find(" UTC (a start serves it with a warning; "), std::string::npos);
    }

    ServerProcess start(options);
    ASSERT_TRUE(WriteCertificate(start.directory() + "/conf/cert.pem",
                                 start.directory() + "/conf/key.pem", c.validSeconds));
    ASSERT_TRUE(start.StartAndWaitReady()) << start.Output();
    auto startLines = start.OutputLines();
    ASSERT_GT(startLines.size(), kCreditLines + 9);
    EXPECT_EQ(startLines[kCreditLines + 9].rfind(c.startsWith, 0), 0u) << start.Output();
    Client client(start.port());
    EXPECT_TRUE(client.WaitForLine(Contains("NOTICE AUTH")));
  }
}

// A mistyped option never starts a server, nor a check, on the wrong files: the usage
// goes to standard error with exit 2, and nothing is written or created.
TEST(CommandLine, AnArgumentWithTwoDashesThatIsNoOptionIsRefusedWithTheUsage) {
  ServerOptions helpOptions;
  helpOptions.arguments = {"--help"};
  ServerProcess help(helpOptions);
  ExitStatus helped = RunToEnd(help);
  ASSERT_TRUE(helped.exited && helped.code == 0) << helped.Describe();
  const std::string usage = help.Output();
  ASSERT_EQ(usage.rfind("Usage: kelpvane ", 0), 0u) << usage;

  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--config=/etc/foo.conf"}, "--config=/etc/foo.conf"},
      {{"/50", "--chek"}, "--chek"},
      {{"--check", "--verbose"}, "--verbose"},
      {{"--help", "--"}, "--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    ServerOptions options;
    options.arguments = c.arguments;
    ServerProcess run(options);
    const std::set<std::string> before = FilesBelow(run.directory() + "/conf");
    ExitStatus status = RunToEnd(run);
    EXPECT_TRUE(status.exited && status.code == 2) << status.Describe();
    EXPECT_EQ(run.Output(), "");
    EXPECT_EQ(run.ErrorOutput(), "kelpvane: unknown option \"" + c.named + "\"\n" + usage);
    EXPECT_EQ(FilesBelow(run.directory() + "/conf"), before) << "no message of the day made";
  }
}

// A start from the wrong place gives the same two lines (the start-up tests).
TEST(Check, AMissingSettingsFileNamesTheDirectoryAndTheSample) {
  struct Case {
    const char* name;
    bool removeConfDirectory;
  };
  for (const Case& c : {Case{"no conf/ircd.ini", false}, Case{"no conf directory", true}}) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.writeSettings = false;
    ServerProcess check(CheckOptions(options));
    if (c.removeConfDirectory) fs::remove_all(check.directory() + "/conf");
    const std::set<std::string> before = FilesBelow(check.directory() + "/conf");
    ExitStatus checked = RunToEnd(check);
    EXPECT_TRUE(checked.exited && checked.code == 1) << checked.Describe();
    const std::string directory = fs::canonical(check.directory()).string();
    const std::vector<std::string> expected = {
        CheckingLine(check),
        "Cannot read conf/ircd.ini in " + directory + ": the file is missing or cannot be opened.",
        "Start Kelpvane in a directory that holds conf/ircd.ini; examples/conf holds a sample to "
        "copy.",
    };
    EXPECT_EQ(check.OutputLines(), expected);
    EXPECT_EQ(FilesBelow(check.directory() + "/conf"), before);
  }
}

}  // namespace
}  // namespace kelpvane::e2e
