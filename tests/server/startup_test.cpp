// Start-up: the screen, the texts in their order, the settings echo, the message of the
// day, and the refusals, which come before anything touches a socket.

#include "loop/startup.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/address_block.h"
#include "base/ip_address.h"
#include "base/setting_keys.h"
#include "console/console.h"
#include "loop/configuration.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

// Runs the start-up and the configuration check over fake files, console, clock and sockets, and
// compares what they print line by line. A start prints its credits, reads and echoes the
// settings, warns or refuses, loads the message of the day and the bans, and only then opens its
// ports. The check prints the same echo, warnings and refusals to a console of its own but creates
// and writes nothing. Small helpers build the expected blocks and Joined strings them together.
// One fixture lives through all starts of a test, so loops clear the console and reset the files
// between rounds.
const std::string kIni =
    "hostname irc.example.net\r\nnetwork Example Net\r\nport 6667\r\ntimezone 1\r\n"
    "pinginterval 90\r\npingtimeout 120\r\nflood 20\r\n";

// Puts a working settings file in place and replaces the port opener with one that only records. A
// successful start therefore leaves no create or listen call in the socket log, and what was
// printed and called before the port was asked for can be checked afterwards.
class StartUpTest : public ServerTest {
 protected:
  StartUpTest() { files.contents["conf/ircd.ini"] = kIni; }

  // Runs the start-up; the port opener notes what had happened when it was asked.
  int Start(const std::string& commandLine = "", const std::string& portFailure = "") {
    // An empty text from the opener means the port is open; any other text is the reason the start
    // is refused. The lambda copies `portFailure` and writes its findings into the fixture.
    return StartUp(server, commandLine, [this, portFailure](int port) {
      openedPort = port;
      linesWhenOpened = console.lines.size();
      callsWhenOpened = sockets.calls;
      return portFailure;
    });
  }

  // -1 means the opener was never asked, which is how the refusal tests see that a start stopped
  // early.
  int openedPort = -1;
  // Also the index of the first line printed after the opener ran.
  std::size_t linesWhenOpened = 0;
  std::vector<std::string> callsWhenOpened;
};

// Printed before the settings file is read, so these lines appear even when the file is missing.
// They take indexes 0 to 4, and a start's echo begins at index 5.
std::vector<std::string> Credits() {
  return {"Kelpvane-1.0.0-testing",
          "A small, fast IRC server for thirty users, written by the Kelpvane team.",
          "Free software: built to cost nothing when idle and to relay at once when busy.", "",
          "Loading Kelpvane configuration file..."};
}

// Port, ping and timeout come with their own leading character, a space or a minus sign: " 6667"
// gives "Port: 6667" and "-1" gives "Port:-1". The block is eight lines long with its opening and
// closing empty lines, and tests that slice the output by index count on that.
std::vector<std::string> Echo(const std::string& port, const std::string& hostname,
                              const std::string& network, const std::string& ping,
                              const std::string& timeout) {
  return {"",
          "Max connections: 30",
          "Port:" + port,
          "Hostname: " + hostname,
          "Network name: " + network,
          "Ping interval:" + ping + " seconds",
          "Ping timeout:" + timeout + " seconds",
          ""};
}

const std::string kChecking = "Checking the configuration in /srv/kelpvane...";

// A missing file and an unreadable one get the same two lines; only the directory in them varies.
std::vector<std::string> MissingSettingsLines(const std::string& where) {
  return {"Cannot read conf/ircd.ini in " + where + ": the file is missing or cannot be opened.",
          "Start Kelpvane in a directory that holds conf/ircd.ini; examples/conf holds a sample "
          "to copy."};
}

// An empty part adds no line, so a test can pass its optional warnings straight in.
std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(StartUpTest, WritesItsTextsInOrderAndFillsTheSettings) {
  // Eight bytes in the file become six in memory: each CR LF turns into a lone CR, and the empty
  // line becomes one space before its CR. That is the text expected in `motdText`, and 6 is the
  // size printed.
  files.contents["conf/motd.txt"] = "a\r\n\r\nb\r\n";
  EXPECT_EQ(Start(), 0);
  // The network name loses its space on reading: "Example Net" in the file is echoed as
  // "ExampleNet".
  EXPECT_EQ(console.lines,
            Joined({Credits(),
                    Echo(" 6667", "irc.example.net", "ExampleNet", " 90", " 120"),
                    {"Caching MOTD to RAM... OK! (6 bytes)", "", "Initializing server... OK!",
                     "Kelpvane is listening for connections on port 6667.", "", "Ready."}}));
  EXPECT_EQ(console.partial, "");
  std::string banner = " Kelpvane for DOS v1.0.0 (test build)";
  // The bar fills a row of 80 columns, so the expected text is padded with spaces to that width.
  banner.resize(80, ' ');
  EXPECT_EQ(console.bar, banner);
  EXPECT_EQ(console.barDraws, 1);
  EXPECT_EQ(server.settings.motdText, "a\r \rb\r");
  // Local time: the clock stands at 14:53:27 UTC and the file sets timezone 1.
  EXPECT_EQ(server.settings.createdText, "12-21-2026 at 15:53:27");
  EXPECT_EQ(server.settings.timezone, 1);
  EXPECT_EQ(server.settings.flood, 20);
  EXPECT_EQ(server.cloakKey, secrets.key);
}

TEST_F(StartUpTest, ResetsTheSocketServiceOnceAndListensBeforeTheListeningMessage) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"release-all"}));
  // The copy taken by the opener already holds the reset, so the service is cleared before any
  // port is opened.
  EXPECT_EQ(callsWhenOpened, (std::vector<std::string>{"release-all"}));
  EXPECT_EQ(openedPort, 6667);
  // Guards the index below: at least one line must have been printed after the opener ran.
  ASSERT_LT(linesWhenOpened, console.lines.size());
  EXPECT_EQ(console.lines[linesWhenOpened - 1], "Initializing server... OK!");
  EXPECT_EQ(console.lines[linesWhenOpened], "Kelpvane is listening for connections on port 6667.");
}

TEST_F(StartUpTest, WithATlsPortTheReadyTextsNameItToo) {
  files.contents["conf/ircd.ini"] =
      kIni + "tlsport 6697\r\ntlscert conf/cert.pem\r\ntlskey conf/key.pem\r\n";
  int openedTls = 0;
  ASSERT_EQ(StartUp(
                server, "", [](int) { return std::string(); },
                TlsOpeners{
                    .load = [](const std::string&, const std::string&) { return TlsCredentials{}; },
                    .open =
                        [&openedTls](int port) {
                          // Records the port handed to the TLS opener; the empty text returned
                          // reports success.
                          openedTls = port;
                          return std::string();
                        }}),
            0);
  EXPECT_EQ(openedTls, 6697);
  // The last five lines: the TLS line follows the plain one, and a single empty line still stands
  // before the closing word.
  const std::vector<std::string> tail(console.lines.end() - 5, console.lines.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "Initializing server... OK!", "Kelpvane is listening for connections on port 6667.",
                "Kelpvane is listening for TLS connections on port 6697.", "", "Ready."}))
      << console.Output();
}

TEST_F(StartUpTest, FiftyRowsWhenTheCommandLineHoldsSlash50) {
  struct Case {
    const char* commandLine;
    int rows;
  };
  // The three characters "/50" may stand anywhere in the command line, so "x/500" counts as well.
  // "/5", "50" and "/ 50" do not hold them in a row and keep 25 rows.
  for (const Case& c : {Case{"", 25}, Case{"/50", 50}, Case{"x/500", 50}, Case{"-v /50 y", 50},
                        Case{"/5", 25}, Case{"50", 25}, Case{"/ 50", 25}}) {
    SCOPED_TRACE(std::string("command line \"") + c.commandLine + "\"");
    EXPECT_EQ(Start(c.commandLine), 0);
    EXPECT_EQ(console.rows, c.rows);
  }
}

TEST_F(StartUpTest, TheFileDecidesEverySettingNotTheValuesBefore) {
  // The fixture's own values must not show through: a file without a key leaves the
  // built-in value.
  files.contents["conf/ircd.ini"] = "hostname h\nport 40000\nmaxusers 5\n";
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(console.lines,
            Joined({Credits(),
                    Echo(" 40000", "h", "", " 0", " 0"),
                    {"Warning: conf/ircd.ini line 3: maxusers has no effect.", ""},
                    {"Caching MOTD to RAM... OK! (0 bytes)", "", "Initializing server... OK!",
                     "Kelpvane is listening for connections on port 40000.", "", "Ready."}}));
  EXPECT_EQ(openedPort, 40000);
  EXPECT_EQ(server.settings.network, "");
  EXPECT_EQ(server.settings.flood, 20);
}

TEST_F(StartUpTest, AMissingMotdIsCreatedEmptyAndAnUnreadableOneCountsAsEmpty) {
  ASSERT_EQ(Start(), 0);
  // The start itself creates the missing file, and creates it empty, so the next start finds one.
  EXPECT_EQ(files.created, (std::vector<std::string>{"conf/motd.txt"}));
  EXPECT_EQ(files.contents["conf/motd.txt"], "");
  EXPECT_EQ(server.settings.motdText, "");

  files.contents["conf/motd.txt"] = "secret\r\n";
  // The file now has content that cannot be read. The start goes on with an empty text and reports
  // 0 bytes, so nothing of the old content reaches the settings.
  files.unreadable.insert("conf/motd.txt");
  console.lines.clear();
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(server.settings.motdText, "");
  EXPECT_NE(console.Output().find("Caching MOTD to RAM... OK! (0 bytes)\n"), std::string::npos);
}

TEST_F(StartUpTest, AnUnreadableSettingsFileStopsBeforeAnySocketCall) {
  struct Case {
    const char* name;
    bool unreadable;  // false: missing
  };
  for (const Case& c : {Case{"missing", false}, Case{"unreadable", true}}) {
    SCOPED_TRACE(c.name);
    console.lines.clear();
    // Each round begins without the file; only the unreadable round puts it back, marked as
    // unreadable.
    files.contents.erase("conf/ircd.ini");
    if (c.unreadable) {
      files.contents["conf/ircd.ini"] = kIni;
      files.unreadable.insert("conf/ircd.ini");
    }
    EXPECT_NE(Start(), 0);
    // There is no echo here, because no settings were read that could be shown.
    EXPECT_EQ(console.lines, Joined({Credits(), MissingSettingsLines("/srv/kelpvane")}));
    EXPECT_TRUE(sockets.calls.empty());
    EXPECT_EQ(openedPort, -1);
    // The message of the day would have been created by a start that got further, so an empty list
    // shows that the stop came before that step.
    EXPECT_TRUE(files.created.empty());
  }
}

TEST_F(StartUpTest, SettingsThatCannotWorkAreRefusedAfterTheirEcho) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> echo;
    std::string message;
  };
  const std::string head = "Bad setting in conf/ircd.ini: ";
  // The TLS port is echoed right after the plain one.
  auto WithTlsPort = [](std::vector<std::string> echo, const std::string& port) {
    // Index 3 comes after the opening empty line, the connection limit and the port.
    echo.insert(echo.begin() + 3, "TLS port:" + port);
    return echo;
  };
  // Every refused value is still echoed as it was read, so the operator sees it next to the
  // message. The empty file lacks a hostname too but is refused for its port, which shows that the
  // port is judged first. The bind messages quote the entry at fault and not the whole list; the
  // limit is eight addresses, so nine are refused, and a wildcard may not stand beside an address
  // it covers.
  const std::vector<Case> cases = {
      {"empty file", "", Echo(" 0", "", "", " 0", " 0"),
       head + "port 0 is not a port number (1 to 65535)."},
      {"negative port", "hostname h\r\nport -1\r\n", Echo("-1", "h", "", " 0", " 0"),
       head + "port -1 is not a port number (1 to 65535)."},
      {"port too large", "hostname h\r\nport 70000\r\n", Echo(" 70000", "h", "", " 0", " 0"),
       head + "port 70000 is not a port number (1 to 65535)."},
      {"flood 0", "hostname h\r\nport 6667\r\nflood 0\r\n", Echo(" 6667", "h", "", " 0", " 0"),
       head + "flood 0 is below 1."},
      {"negative ping interval", "hostname h\r\nport 6667\r\npinginterval -90\r\n",
       Echo(" 6667", "h", "", "-90", " 0"), head + "pinginterval -90 is negative."},
      {"hostname of spaces", "hostname   \r\nport 6667\r\n", Echo(" 6667", "", "", " 0", " 0"),
       head + "hostname is empty; the server needs a name."},
      {"timezone too large", "hostname h\r\nport 6667\r\ntimezone 40000\r\n",
       Echo(" 6667", "h", "", " 0", " 0"),
       head + "timezone 40000 does not fit a 16-bit number (-32768 to 32767)."},
      {"tlsport equal to port", "hostname h\r\nport 6667\r\ntlsport 6667\r\n",
       WithTlsPort(Echo(" 6667", "h", "", " 0", " 0"), " 6667"),
       head + "tlsport 6667 is the plain port as well."},
      {"password with protocol classic", "hostname h\r\nport 6667\r\npassword sesame\r\n",
       Echo(" 6667", "h", "", " 0", " 0"),
       head + "password needs protocol standard; protocol is classic."},
      {"bind of a name", "hostname h\r\nport 6667\r\nbind 127.0.0.1, localhost\r\n",
       Echo(" 6667", "h", "", " 0", " 0"), head + "bind localhost is not an IPv4 or IPv6 address."},
      {"bind of a block", "hostname h\r\nport 6667\r\nbind ::1/128\r\n",
       Echo(" 6667", "h", "", " 0", " 0"), head + "bind ::1/128 is not an IPv4 or IPv6 address."},
      {"bind with an empty entry", "hostname h\r\nport 6667\r\nbind ::1,\r\n",
       Echo(" 6667", "h", "", " 0", " 0"), head + "bind has an empty entry."},
      {"bind of nine addresses",
       "hostname h\r\nport 6667\r\nbind ::1,::2,::3,::4,::5,::6,::7,::8,::9\r\n",
       Echo(" 6667", "h", "", " 0", " 0"), head + "bind names more than 8 addresses."},
      {"bind of one address twice", "hostname h\r\nport 6667\r\nbind ::1, ::1\r\n",
       Echo(" 6667", "h", "", " 0", " 0"), head + "bind lists ::1 twice."},
      {"bind of an address beside its wildcard",
       "hostname h\r\nport 6667\r\nbind 0.0.0.0, 127.0.0.1\r\n", Echo(" 6667", "h", "", " 0", " 0"),
       head + "bind lists 127.0.0.1, which 0.0.0.0 already covers."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.lines.clear();
    files.contents["conf/ircd.ini"] = c.ini;
    EXPECT_NE(Start(), 0);
    // The refusal is the last line: after it neither the message of the day nor the port is
    // mentioned.
    EXPECT_EQ(console.lines, Joined({Credits(), c.echo, {c.message}}));
    EXPECT_TRUE(sockets.calls.empty());
    EXPECT_EQ(openedPort, -1);
    EXPECT_TRUE(files.created.empty()) << "the message of the day is not touched";

    // The check refuses with the same echo and the same message.
    FakeConsole checkConsole;
    // The check gets a console of its own, so its lines can be compared without the start's lines
    // before them.
    EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, {}), 1);
    EXPECT_EQ(checkConsole.lines, Joined({{kChecking}, c.echo, {c.message}}));
    EXPECT_TRUE(files.created.empty());
  }
}

TEST_F(StartUpTest, APortThatCannotBeListenedOnIsRefusedWithItsReason) {
  const std::string reason = "Cannot listen on port 6667: address already in use.";
  EXPECT_NE(Start("", reason), 0);
  // The port was asked for this time. Unlike a bad setting, this failure comes only after the
  // initialization line has been printed.
  EXPECT_EQ(openedPort, 6667);
  ASSERT_GE(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[console.lines.size() - 2], "Initializing server... OK!");
  // The opener's text is printed unchanged, with no prefix added.
  EXPECT_EQ(console.lines.back(), reason);
  EXPECT_EQ(console.Output().find("is listening"), std::string::npos);
  EXPECT_EQ(console.Output().find("Ready."), std::string::npos);
}

// With bind, the ready lines and the check's closing line name the addresses; the
// platform's refusal of one of them is the start's last line.
TEST_F(StartUpTest, BindAddressesAreNamedWhereThePortIs) {
  // The list has a space before its comma and a long spelling of the second address. Reading trims
  // the one and normalizes the other, so the address is shown as "::1" everywhere below.
  files.contents["conf/ircd.ini"] = kIni + "tlsport 6697\r\nbind 127.0.0.1 , 0:0::1\r\n";
  // The empty texts report no failure, so the start gets through to its ready lines without a real
  // certificate or port.
  const TlsOpeners tls{.load = [](const std::string&, const std::string&) { return std::string(); },
                       .open = [](int) { return std::string(); }};
  ASSERT_EQ(StartUp(
                server, "", [](int) { return std::string(); }, tls),
            0)
      << console.Output();
  EXPECT_EQ(IpAddressText(server.settings.bindAddresses.at(1)), "::1");
  const std::string output = console.Output();
  EXPECT_NE(output.find("Kelpvane is listening for connections on port 6667 of 127.0.0.1, ::1.\n"),
            std::string::npos)
      << output;
  EXPECT_NE(
      output.find("Kelpvane is listening for TLS connections on port 6697 of 127.0.0.1, ::1.\n"),
      std::string::npos)
      << output;

  FakeConsole checkConsole;
  std::vector<std::string> probed;
  // The probe stands for the platform's test of whether the machine has an address. The check asks
  // it once per bind entry, in the order of the list.
  AddressProbe probe = [&probed](const IpAddress& address) {
    probed.push_back(IpAddressText(address));
    return std::string();
  };
  EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, tls.load, probe), 0);
  EXPECT_EQ(probed, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_NE(checkConsole.Output().find("listen on port 6667 of 127.0.0.1, ::1 and TLS port 6697"),
            std::string::npos)
      << checkConsole.Output();

  // An address the machine lacks: the check names it and refuses.
  FakeConsole refusedCheck;
  // Returns only the end of a sentence. The check puts the key and the address in front, which
  // gives "bind ::1 is not an address of this machine."
  AddressProbe lacking = [](const IpAddress& address) {
    return IpAddressText(address) == "::1" ? std::string("is not an address of this machine")
                                           : std::string();
  };
  EXPECT_EQ(CheckConfiguration(files, refusedCheck, clock, tls.load, lacking), 1);
  EXPECT_EQ(refusedCheck.lines.back(),
            "Bad setting in conf/ircd.ini: bind ::1 is not an address of this machine.");

  // A start whose listen fails on one address ends with the platform's reason.
  console.lines.clear();
  files.contents["conf/ircd.ini"] = kIni + "bind 192.0.2.1\r\n";
  // Here the reason comes from the opener, not from a probe, so it is printed without the "Bad
  // setting" prefix.
  EXPECT_EQ(Start("", "port 6667 on 192.0.2.1 is not available on this machine"), 1);
  EXPECT_EQ(console.lines.back(), "port 6667 on 192.0.2.1 is not available on this machine");
}

// --------------------------------------------------------------- kelpvane --check

// What --check shows of the protections with none of their keys set.
const std::vector<std::string> kDefaultProtection = {
    "Registration timeout: 60 seconds.",
    "Connections from one address: no limit; still registering after 2 seconds: no limit.",
    "Exempt from the limits and bans: none."};

// The closing line of a check that passes. It names port 6667, so it fits only the tests whose
// settings keep that port.
const std::string kCanWork =
    "The configuration can work: Kelpvane would start and listen on port 6667, unless "
    "another program holds that port (only a start finds that out).";

// Lines not read as written are warned of after the echo, by the start and the check
// alike; a start goes on, and a refusal comes after the warnings that explain it.
TEST_F(StartUpTest, LinesNotReadAsWrittenAreWarnedOfAfterTheEcho) {
  // The numbers are those of the lines in the file, counted from 1. An unknown key and a key
  // without effect are skipped over, while a number with a tail keeps its leading digits: "20x" is
  // read as 20.
  const std::vector<std::string> warnings = {
      "Warning: conf/ircd.ini line 2: unknown key \"prot\".",
      "Warning: conf/ircd.ini line 4: maxusers has no effect.",
      "Warning: conf/ircd.ini line 5: flood \"20x\" is not a number; it is read as 20."};
  // The sixth line is a comment and gets no warning.
  files.contents["conf/ircd.ini"] =
      "hostname h\r\nprot 6668\r\nport 6667\r\nmaxusers 20\r\nflood 20x\r\n; a comment\r\n";
  ASSERT_EQ(Start(), 0);
  // The empty line after the warnings belongs to them: a start with nothing to warn of goes from
  // the echo straight to the message of the day.
  EXPECT_EQ(console.lines,
            Joined({Credits(),
                    Echo(" 6667", "h", "", " 0", " 0"),
                    warnings,
                    {"", "Caching MOTD to RAM... OK! (0 bytes)", "", "Initializing server... OK!",
                     "Kelpvane is listening for connections on port 6667.", "", "Ready."}}));
  EXPECT_EQ(server.settings.flood, 20);

  FakeConsole checkConsole;
  EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, {}), 0);
  EXPECT_EQ(checkConsole.lines, Joined({{kChecking},
                                        Echo(" 6667", "h", "", " 0", " 0"),
                                        warnings,
                                        {""},
                                        kDefaultProtection,
                                        {"Message of the day: conf/motd.txt, 0 bytes.",
                                         "Bans: none (conf/bans.txt is missing).", kCanWork}}))
      << "the check goes on after its warnings";

  // `port abc` reads as 0: the warning says so before the refusal of port 0.
  files.contents["conf/ircd.ini"] = "hostname h\r\nport abc\r\n";
  // No empty line stands between the warning and the refusal; that separator is printed only when
  // the run goes on.
  const std::vector<std::string> refused = {
      "Warning: conf/ircd.ini line 2: port \"abc\" is not a number; it is read as 0.",
      "Bad setting in conf/ircd.ini: port 0 is not a port number (1 to 65535)."};
  console.lines.clear();
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(console.lines, Joined({Credits(), Echo(" 0", "h", "", " 0", " 0"), refused}));
  FakeConsole refusedCheck;
  EXPECT_EQ(CheckConfiguration(files, refusedCheck, clock, {}), 1);
  EXPECT_EQ(refusedCheck.lines, Joined({{kChecking}, Echo(" 0", "h", "", " 0", " 0"), refused}));
}

// The certificate's end as the platform tells it: an expired one is a warning for a start
// (which serves it) and a refusal for the check; one that ends within 30 days a warning
// for both; a platform that cannot tell the end says nothing of it.
TEST_F(StartUpTest, ACertificateThatHasExpiredOrExpiresSoonIsNamed) {
  // Seconds in a day, the unit of `secondsLeft`.
  constexpr std::int64_t kDay = 86400;
  const std::string date = "2027-01-05 10:00:00 UTC";
  const std::string file = "tlscert conf/cert.pem";
  struct Case {
    const char* name;
    std::optional<std::int64_t> secondsLeft;  // none: the platform cannot tell
    std::string startLine;                    // empty: nothing said; the check says the same
    // Differs from the start's behaviour only for an expired certificate: the start still returns
    // 0, the check returns 1.
    bool checkRefuses;
  };
  const std::string expired =
      "Warning: " + file + " expired on " + date + "; clients that check certificates refuse it.";
  const std::string refusal = "Bad setting in conf/ircd.ini: " + file + " expired on " + date +
                              " (a start serves it with a warning; clients that check "
                              "certificates refuse it).";
  // The warning starts below 30 days, so exactly 30 days is silent and one second less warns. Days
  // are rounded down: 30 days less a second reads 29, and a day and five seconds reads 1, in the
  // singular. Under a full day no number is given, and with 0 seconds left the certificate already
  // counts as expired.
  const std::vector<Case> cases = {
      {"end unknown", std::nullopt, "", false},
      {"a year left", 365 * kDay, "", false},
      {"exactly 30 days left", 30 * kDay, "", false},
      {"just under 30 days", 30 * kDay - 1,
       "Warning: " + file + " expires in 29 days, on " + date + ".", false},
      {"two days", 2 * kDay, "Warning: " + file + " expires in 2 days, on " + date + ".", false},
      {"one day", kDay + 5, "Warning: " + file + " expires in 1 day, on " + date + ".", false},
      {"hours", 3600, "Warning: " + file + " expires in less than a day, on " + date + ".", false},
      {"this second", 0, expired, true},
      {"a week ago", -7 * kDay, expired, true},
  };
  // No `tlskey` is set, so the loader must be called with an empty key path.
  files.contents["conf/ircd.ini"] = kIni + "tlsport 6697\r\ntlscert conf/cert.pem\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> loaded;
    // Notes each pair of paths it is asked for and leaves `end` unset when the case has none,
    // which is how a platform says it cannot tell. It holds references to this round's locals, so
    // it must not outlive the round.
    const CredentialLoader load = [&c, &loaded](const std::string& cert, const std::string& key) {
      loaded.push_back(cert + " " + key);
      TlsCredentials credentials;
      if (c.secondsLeft)
        credentials.end = CertificateEnd{*c.secondsLeft, "2027-01-05 10:00:00 UTC"};
      return credentials;
    };
    console.lines.clear();
    ASSERT_EQ(StartUp(
                  server, "", [](int) { return std::string(); },
                  TlsOpeners{.load = load, .open = [](int) { return std::string(); }}),
              0);
    // A warning brings its separating empty line with it, so a spoken case adds two lines and a
    // silent one none.
    const std::vector<std::string> said = c.startLine.empty()
                                              ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.startLine, ""};
    // The slice below reads up to index 14 + said.size(), so the output must have at least that
    // many lines plus one.
    ASSERT_GE(console.lines.size(), 15 + said.size());
    // Five credit lines and nine echo lines, one more than usual because of the TLS port, put the
    // first line after the echo at index 14.
    const std::vector<std::string> startTail(console.lines.begin() + 14,
                                             console.lines.begin() + 15 + said.size());
    EXPECT_EQ(startTail, Joined({said, {"Caching MOTD to RAM... OK! (0 bytes)"}}))
        << console.Output();
    EXPECT_EQ(console.lines.back(), "Ready.");

    FakeConsole checkConsole;
    EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, load), c.checkRefuses ? 1 : 0);
    // The check has one line before its nine echo lines, so its own part begins at index 10.
    const std::vector<std::string> checkTail(checkConsole.lines.begin() + 10,
                                             checkConsole.lines.end());
    if (c.checkRefuses) {
      // The refusal stands alone: the check does not print the start's warning as well.
      EXPECT_EQ(checkTail, (std::vector<std::string>{refusal}));
    } else {
      // In a silent case the protections follow the echo directly.
      EXPECT_EQ(checkTail.front(), said.empty() ? kDefaultProtection.front() : c.startLine);
      EXPECT_NE(checkConsole.lines.back().find("The configuration can work"), std::string::npos);
    }
    // One load by the start and one by the check. Each entry ends in the joining space because the
    // key path is empty.
    EXPECT_EQ(loaded, (std::vector<std::string>{"conf/cert.pem ", "conf/cert.pem "}));
  }
}

TEST_F(StartUpTest, TheCheckEchoesWhatAStartReadsAndTouchesNoSocketOrFile) {
  files.contents["conf/motd.txt"] = "a\r\n\r\nb\r\n";
  FakeConsole checkConsole;
  EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, {}), 0);
  EXPECT_EQ(checkConsole.lines,
            Joined({{kChecking},
                    Echo(" 6667", "irc.example.net", "ExampleNet", " 90", " 120"),
                    kDefaultProtection,
                    {"Message of the day: conf/motd.txt, 6 bytes.",
                     "Bans: none (conf/bans.txt is missing).", kCanWork}}));
  EXPECT_EQ(checkConsole.partial, "");
  EXPECT_EQ(checkConsole.rows, 0) << "no screen is set up";
  // Looked at before the start below runs, so the empty logs speak for the check alone.
  EXPECT_TRUE(sockets.calls.empty());
  EXPECT_TRUE(files.created.empty());

  // The echo is the start-up's own, line for line.
  ASSERT_EQ(Start(), 0);
  // Eight echo lines follow the start's five opening lines here, and the check's single one in the
  // slice after this.
  const std::vector<std::string> startEcho(console.lines.begin() + 5, console.lines.begin() + 13);
  const std::vector<std::string> checkEcho(checkConsole.lines.begin() + 1,
                                           checkConsole.lines.begin() + 9);
  EXPECT_EQ(checkEcho, startEcho);
}

TEST_F(StartUpTest, TheCheckReportsAMissingMotdWithoutCreatingIt) {
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "missing");
    files.contents.erase("conf/motd.txt");
    if (unreadable) {
      files.contents["conf/motd.txt"] = "secret\r\n";
      files.unreadable.insert("conf/motd.txt");
    }
    FakeConsole checkConsole;
    EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, {}), 0);
    ASSERT_GE(checkConsole.lines.size(), 3u);
    // Third from the end: the line on bans and the closing line come after it. The check passes
    // all the same, since a start copes with both states of the file.
    EXPECT_EQ(checkConsole.lines[checkConsole.lines.size() - 3],
              "conf/motd.txt is missing or cannot be read: a start creates a missing one empty "
              "and serves an unreadable one as empty.");
    EXPECT_EQ(checkConsole.lines.back(), kCanWork);
    EXPECT_TRUE(files.created.empty());
    // The file is neither created when it is missing nor removed when it cannot be read.
    EXPECT_EQ(files.contents.count("conf/motd.txt"), unreadable ? 1u : 0u);
  }
}

TEST_F(StartUpTest, AMissingSettingsFileNamesTheDirectoryInTheCheckAndTheStartAlike) {
  files.contents.erase("conf/ircd.ini");
  struct Case {
    const char* name;
    std::string directory;
    std::string where;
  };
  for (const Case& c : {Case{"known directory", "/home/ann/irc", "/home/ann/irc"},
                        Case{"unknown directory", "", "the working directory"}}) {
    SCOPED_TRACE(c.name);
    // An empty directory means that it is not known, and the messages then use general words in
    // its place. Since the directory changes from case to case, the fixed `kChecking` line does
    // not fit here.
    files.workingDirectory = c.directory;
    FakeConsole checkConsole;
    EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, {}), 1);
    EXPECT_EQ(checkConsole.lines, Joined({{"Checking the configuration in " + c.where + "..."},
                                          MissingSettingsLines(c.where)}));
    console.lines.clear();
    EXPECT_EQ(Start(), 1);
    EXPECT_EQ(console.lines, Joined({Credits(), MissingSettingsLines(c.where)}));
    EXPECT_TRUE(files.created.empty());
  }
}

// --------------------------------------------------------------- conf/bans.txt

// The fixture's clock, 15:53:27 in timezone 1: 14:53:27 UTC on 12-21-2026.
constexpr std::int64_t kStartNow = 1797864807;
const std::string kBansPath = "conf/bans.txt";

// An expiry as the bans file writes it, in seconds since 1970: Stamp(600) is "1797865407".
// Stamp(0) is the current second, which already counts as run out. A bare 0 in the file is no time
// at all but a ban without end.
std::string Stamp(std::int64_t secondsFromNow) {
  return std::to_string(kStartNow + secondsFromNow);
}

// `shown` is the line as the report prints it, so the caller has to pass it already shortened and
// with its control characters replaced.
std::string Damaged(int line, const std::string& shown) {
  return "conf/bans.txt line " + std::to_string(line) +
         " is not a ban (MASK EXPIRY) and is skipped: " + shown;
}

// Good lines with both line ends, bans that have run out, empty lines and damaged ones,
// one entry a line with its end (the last has none); the reports number them from 1.
const std::vector<std::string> kBansLines = {
    "10.0.0.7 0\n",
    "10.1.2.3/8 " + Stamp(600) + "\r\n",  // read back as 10.0.0.0/8
    "\n",
    "10.0.0.9 " + Stamp(0) + "\n",  // runs out this second
    "10.0.0.10 1\n",                // long gone
    "10.0.0.7\n",                   // line 6
    "\r\n",
    "10.0.0.7  0\n",  // line 8
    "host.example 0\n",
    "10.0.0.11 -5\n",
    "10.0.0.11 5x\n",
    " 10.0.0.11 0\n",
    "10.0.0.11 0 \n",
    "10.0.0.11 99999999999999999999\n",  // no time stamp holds it
    "10.0.0.11\t0\n",
    "\x1b[2J 0\x07\n",
    std::string(70, 'x') + "\n",
    "10.0.0.12 0\r10.0.0.13 0\n",  // line 18: a lone CR ends no line
    "192.168.0.0/16 " + Stamp(61),
};

// Adds no separator, because each entry carries its own line end or, in the last one, none.
std::string Concatenated(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += part;
  return all;
}

// Has to come after kBansLines: constants of one file are initialized in the order they are
// defined, and the list must be filled before it is joined.
const std::string kBansFile = Concatenated(kBansLines);

const std::vector<std::string> kBansReports = {
    Damaged(6, "10.0.0.7"),
    Damaged(8, "10.0.0.7  0"),
    Damaged(9, "host.example 0"),
    Damaged(10, "10.0.0.11 -5"),
    Damaged(11, "10.0.0.11 5x"),
    Damaged(12, " 10.0.0.11 0"),
    Damaged(13, "10.0.0.11 0 "),
    Damaged(14, "10.0.0.11 99999999999999999999"),
    Damaged(15, "10.0.0.11?0"),
    Damaged(16, "?[2J 0?"),
    Damaged(17, std::string(60, 'x')),
    Damaged(18, "10.0.0.12 0?10.0.0.13 0"),
};

// Writes the bans held in memory in the form of the file, one "MASK EXPIRY" line each and in list
// order, so that expected values can be written as file text.
std::string BanList(const Server& server) {
  std::string list;
  for (const AddressBan& ban : server.addressBans) {
    list += BlockText(ban.block) + " " + std::to_string(ban.expiresAt) + "\n";
  }
  return list;
}

TEST_F(StartUpTest, TheBansInForceAreReadAfterTheMotdAndEachDamagedLineIsReported) {
  files.contents[kBansPath] = kBansFile;
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(console.lines,
            Joined({Credits(),
                    Echo(" 6667", "irc.example.net", "ExampleNet", " 90", " 120"),
                    {"Caching MOTD to RAM... OK! (0 bytes)", ""},
                    kBansReports,
                    {"Bans: conf/bans.txt, 3 in force.", "", "Initializing server... OK!",
                     "Kelpvane is listening for connections on port 6667.", "", "Ready."}}));
  EXPECT_EQ(BanList(server),
            "10.0.0.7 0\n10.0.0.0/8 " + Stamp(600) + "\n192.168.0.0/16 " + Stamp(61) + "\n");
  EXPECT_EQ(files.contents[kBansPath], kBansFile) << "the start writes nothing";
  EXPECT_TRUE(files.replaced.empty());
}

TEST_F(StartUpTest, WithoutABansFileAStartSaysNothingOfBansAndCreatesNone) {
  // A ban without end that comes from no file. It has to go, because the start replaces the whole
  // list with what it reads.
  server.addressBans.push_back(AddressBan{*ParseAddressBlock("10.0.0.7"), 0});
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(server.addressBans.empty()) << "nothing is kept from before the start";
  EXPECT_EQ(console.Output().find("Bans"), std::string::npos);
  // The missing bans file stays missing, unlike the message of the day, which the same start
  // creates.
  EXPECT_EQ(files.contents.count(kBansPath), 0u);
  EXPECT_EQ(files.created, (std::vector<std::string>{"conf/motd.txt"}));
}

TEST_F(StartUpTest, AnUnreadableBansFileIsReportedAndTheServerStartsWithoutBans) {
  files.contents[kBansPath] = "10.0.0.7 0\n";
  ASSERT_EQ(Start(), 0);
  // The first start really loaded a ban, so the empty list after the second one shows that an
  // unreadable file clears it.
  ASSERT_EQ(server.addressBans.size(), 1u);
  files.unreadable.insert(kBansPath);
  console.lines.clear();
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(server.addressBans.empty());
  // Eight lines from the end, which takes in the line before the notice. The server goes on to its
  // ready lines without the bans.
  const std::vector<std::string> tail(console.lines.end() - 8, console.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Caching MOTD to RAM... OK! (0 bytes)", "",
                      "Bans: none (conf/bans.txt cannot be read; the next ban or unban at the "
                      "console replaces it).",
                      "", "Initializing server... OK!",
                      "Kelpvane is listening for connections on port 6667.", "", "Ready."}))
      << console.Output();
}

TEST_F(StartUpTest, BansMadeAtTheConsoleAreReadBackByTheNextStart) {
  ASSERT_EQ(Start(), 0);
  Pass();
  // The console counts in minutes: 90 becomes 5400 seconds and 1 becomes 60, while a ban without a
  // number never ends. Each command ends with a CR.
  console.Type("ban 10.0.0.7\rban 10.1.0.0/16 90\rban 10.2.0.0/16 1\r");
  PollConsole(server);
  // Moves the clock to the very second in which the one-minute ban ends. The list still holds it
  // until the next start.
  clock.Advance(60);
  const std::string made = BanList(server);
  ASSERT_EQ(made, "10.0.0.7 0\n10.1.0.0/16 " + Stamp(5400) + "\n10.2.0.0/16 " + Stamp(60) + "\n");
  console.lines.clear();
  ASSERT_EQ(Start(), 0);
  // Only the file carries bans from one start to the next, so this also shows that the console
  // commands had written it.
  EXPECT_EQ(BanList(server), "10.0.0.7 0\n10.1.0.0/16 " + Stamp(5400) + "\n")
      << "the ban that ran out while the server was down is not loaded";
  EXPECT_NE(console.Output().find("\nBans: conf/bans.txt, 2 in force.\n"), std::string::npos);
}

TEST_F(StartUpTest, TheCheckReportsTheBansFileAsAStartReadsItAndWritesNothing) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool unreadable;
    std::vector<std::string> lines;
  };
  // A null content and an empty one are different cases: without a file there are no bans "because
  // it is missing", while an empty file is read and has 0 in force. The damaged file must give the
  // same reports, in the same order, as a start.
  const std::vector<Case> cases = {
      {"missing", nullptr, false, {"Bans: none (conf/bans.txt is missing)."}},
      {"unreadable",
       "10.0.0.7 0\n",
       true,
       {"Bans: none (conf/bans.txt cannot be read; the next ban or unban at the console "
        "replaces it)."}},
      {"empty", "", false, {"Bans: conf/bans.txt, 0 in force."}},
      {"damaged and good", kBansFile.c_str(), false,
       Joined({kBansReports, {"Bans: conf/bans.txt, 3 in force."}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.contents.erase(kBansPath);
    // The marks outlive a round, so without this the cases after the unreadable one would be
    // unreadable too.
    files.unreadable.clear();
    if (c.content != nullptr) files.contents[kBansPath] = c.content;
    if (c.unreadable) files.unreadable.insert(kBansPath);
    FakeConsole checkConsole;
    EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, {}), 0);
    ASSERT_GE(checkConsole.lines.size(), c.lines.size() + 2);
    // The lines on bans stand directly before the closing line. Their number differs per case, so
    // the slice is taken from the end.
    const std::vector<std::string> bansLines(checkConsole.lines.end() - 1 - c.lines.size(),
                                             checkConsole.lines.end() - 1);
    EXPECT_EQ(bansLines, c.lines);
    EXPECT_EQ(checkConsole.lines.back(), kCanWork);
    EXPECT_EQ(files.contents.count(kBansPath), c.content != nullptr ? 1u : 0u);
    EXPECT_TRUE(files.created.empty());
    EXPECT_TRUE(files.replaced.empty());
  }
}

// Expected from the start and the check alike. It names the command that cures the state but
// repeats nothing from the file.
const std::string kPlainWarning =
    "Warning: conf/opers.ini holds plain-text passwords and other users may read it; run chmod "
    "600 conf/opers.ini.";

// The start-up and the check warn alike, after the echo and before anything listens, and
// both go on.
TEST_F(StartUpTest, WarnsOfPlainPasswordsInAnOperatorFileOthersMayRead) {
  // The "$y$" at its front marks it as a hash, and the search at the end of the test looks for the
  // same characters in the output.
  const std::string hash = "$y$j9T$salt$hashhashhash";
  struct Case {
    const char* name;
    std::string opers;  // empty: no file
    bool openToOthers;
    bool warned;
  };
  // Two things must come together: the file is open to others, and at least one complete entry
  // holds a plain password. One such entry among hashed ones is enough, and quotes make no
  // difference. An entry without its third field does not count.
  const std::vector<Case> cases = {
      {"plain, readable by others", "root,Plain:pw,ao\n", true, true},
      {"plain and hashed, readable by others", "h," + hash + ",o\nroot,Plain:pw,ao\n", true, true},
      {"quoted plain, readable by others", "\"root\",\"Plain:pw\",o", true, true},
      {"plain, owner only", "root,Plain:pw,ao\n", false, false},
      {"every password a hash", "h," + hash + ",o\nroot,\"" + hash + "\",ao\n", true, false},
      {"no entry", "\r\n", true, false},
      {"a plain password in an incomplete entry only", "h," + hash + ",o\nroot,Plain:pw", true,
       false},
      {"no file", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.contents.erase("conf/opers.ini");
    files.openToOthers.clear();
    // An empty text stands for no file. The path is still marked as open to others in that case,
    // and nothing is warned of.
    if (!c.opers.empty()) files.contents["conf/opers.ini"] = c.opers;
    if (c.openToOthers) files.openToOthers.insert("conf/opers.ini");
    const std::vector<std::string> warning =
        c.warned ? std::vector<std::string>{kPlainWarning} : std::vector<std::string>{};

    console.lines.clear();
    ASSERT_EQ(Start(), 0);
    // Unlike the notices on settings lines and certificates, this warning has no empty line after
    // it; the message of the day follows at once.
    const std::vector<std::string> head =
        Joined({Credits(),
                Echo(" 6667", "irc.example.net", "ExampleNet", " 90", " 120"),
                warning,
                {"Caching MOTD to RAM... OK! (0 bytes)"}});
    // The range copied below would run past the end if the output were shorter than the expected
    // head.
    ASSERT_GT(console.lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(console.lines.begin(), console.lines.begin() + head.size()),
              head);
    EXPECT_EQ(console.lines.back(), "Ready.");

    FakeConsole checkConsole;
    EXPECT_EQ(CheckConfiguration(files, checkConsole, clock, {}), 0);
    EXPECT_EQ(checkConsole.lines,
              Joined({{kChecking},
                      Echo(" 6667", "irc.example.net", "ExampleNet", " 90", " 120"),
                      warning,
                      kDefaultProtection,
                      {"Message of the day: conf/motd.txt, 0 bytes.",
                       "Bans: none (conf/bans.txt is missing).", kCanWork}}));
    // Neither a password nor a hash is ever shown.
    for (const std::string& output : {console.Output(), checkConsole.Output()}) {
      EXPECT_EQ(output.find("Plain:pw"), std::string::npos);
      EXPECT_EQ(output.find("$y$"), std::string::npos);
    }
    EXPECT_EQ(files.contents.count("conf/opers.ini"), c.opers.empty() ? 0u : 1u)
        << "the warning creates nothing";
  }
}

// Two valid values of every key of conf/ircd.ini. A key added to the table without a
// pair here fails the test below until it has one. tlsport is set throughout, so that
// tlscert and tlskey are read (with tlsport 0 they are unused); it differs from port.
struct KeyValues {
  const char* key;
  // Also the value this key has while another key is being tested, so all first values must work
  // together in one file.
  const char* first;
  const char* second;
};

// Each second value must be accepted beside the first values of the other keys. Port may not
// become 6697, for instance, because tlsport already holds it and the start would refuse. The two
// values must also differ once they are read, which the test checks.
constexpr KeyValues kKeyValues[] = {
    {"port", "6667", "6668"},
    {"tlsport", "6697", "7000"},
    {"timezone", "1", "-5"},
    {"flood", "20", "30"},
    {"pinginterval", "90", "100"},
    {"pingtimeout", "120", "150"},
    {"registertimeout", "60", "30"},
    {"maxperaddress", "5", "10"},
    {"maxunregperaddress", "2", "3"},
    {"maxusers", "30", "5"},
    {"maxclients", "30", "250"},
    {"maxchannels", "30", "255"},
    {"hostname", "irc.example.net", "irc.example.org"},
    {"network", "ExampleNet", "OtherNet"},
    {"exempt", "10.0.0.0/8", "192.168.0.0/16"},
    {"bind", "127.0.0.1", "::1"},
    {"tlscert", "conf/server.pem", "conf/other.pem"},
    {"tlskey", "conf/server.key", "conf/other.key"},
    {"logfile", "kelpvane.log", "other.log"},
    {"showevents", "0", "1"},
    {"protocol", "classic", "standard"},
    {"password", "$6$salt$hash", "plain-secret"},
};

// Every key at its first value, `key` at `value`. A password needs the standard dialect,
// so it is written only for its own row, with protocol standard.
std::string IniWith(std::string_view key, std::string_view value) {
  std::string text;
  for (const KeyValues& row : kKeyValues) {
    std::string_view written = row.key == key ? value : row.first;
    // Left out of every other key's file, because a password is refused while the protocol is
    // classic.
    if (row.key == std::string_view("password") && key != row.key) continue;
    // Applies to both files of the password row, so the protocol is the same in them and cannot
    // cause a difference.
    if (row.key == std::string_view("protocol") && key == "password") written = "standard";
    text += std::string(row.key) + " " + std::string(written) + "\r\n";
  }
  return text;
}

// The field a row sets, as text, so that the two values are seen to differ once read.
std::string FieldText(const SettingKey& row, const ServerSettings& settings) {
  // `row.field` is a variant of pointers to members, one alternative per field type; the visit
  // applies the one it holds to these settings.
  return std::visit(
      [&settings](auto field) {
        const auto& value = settings.*field;
        // The choice must be made at compile time, because std::to_string does not accept a
        // string. The decay removes the const reference that `decltype(value)` carries.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
          return value;
        } else {
          return std::to_string(value);
        }
      },
      row.field);
}

// The lines of an output that follow `marker`: the echo (from its opening empty line
// to its closing one) and everything after it.
struct EchoAndReport {
  // Holds both empty lines, the opening one and the closing one.
  std::vector<std::string> echo;
  std::vector<std::string> report;
};

EchoAndReport SplitAfter(const std::vector<std::string>& lines, const std::string& marker) {
  EchoAndReport parts;
  auto at = std::find(lines.begin(), lines.end(), marker);
  // Not an ASSERT, since that macro returns without a value and this function has one to return.
  EXPECT_NE(at, lines.end()) << "no line \"" << marker << "\"";
  // Steps past the marker line. If the marker is absent or is the last line, both parts stay empty
  // and the failure noted above or the missing echo speaks for itself.
  if (at == lines.end() || ++at == lines.end()) return parts;
  // Starts one line further on, because the echo opens with an empty line that would otherwise be
  // taken for its end.
  auto close = std::find(at + 1, lines.end(), "");
  EXPECT_NE(close, lines.end()) << "the echo has no closing empty line";
  // Makes the closing empty line part of the echo, so the report begins with the first line after
  // it.
  if (close != lines.end()) ++close;
  parts.echo.assign(at, close);
  parts.report.assign(close, lines.end());
  return parts;
}

// For every key of the table, two files that differ in that key alone: the start-up's
// echo shows the difference exactly when the row is `echoed`, and --check's own lines
// after the echo exactly when it is `reported`. So an echo or report line without its
// flag, or a flag without its line, fails here.
TEST_F(StartUpTest, TheEchoAndTheCheckShowExactlyTheKeysTheirColumnsName) {
  const TlsOpeners tls{.load = [](const std::string&, const std::string&) { return std::string(); },
                       .open = [](int) { return std::string(); }};
  for (const SettingKey& row : SettingKeys()) {
    const std::string key(row.key);
    SCOPED_TRACE(key);
    // Goes through the program's own table and looks up the values here, so a key added there
    // cannot be passed over.
    auto values = std::find_if(std::begin(kKeyValues), std::end(kKeyValues),
                               [&key](const KeyValues& v) { return v.key == key; });
    if (values == std::end(kKeyValues)) {
      ADD_FAILURE() << "no two values for this key in kKeyValues";
      // Goes on with the next key, so one run names every key that lacks its values.
      continue;
    }
    EchoAndReport start[2];
    EchoAndReport check[2];
    std::string field[2];
    const char* value[2] = {values->first, values->second};
    for (int i = 0; i < 2; ++i) {
      // The two files of a pair differ only in this key's value, so a difference in the outputs
      // can come from nothing else.
      files.contents["conf/ircd.ini"] = IniWith(key, value[i]);
      console.lines.clear();
      ASSERT_EQ(StartUp(
                    server, "", [](int) { return std::string(); }, tls),
                0)
          << value[i] << "\n"
          << console.Output();
      // Read at once, because the second round's start fills the same settings again.
      field[i] = FieldText(row, server.settings);
      start[i] = SplitAfter(console.lines, "Loading Kelpvane configuration file...");
      FakeConsole checkConsole;
      ASSERT_EQ(CheckConfiguration(files, checkConsole, clock, tls.load), 0)
          << value[i] << "\n"
          << checkConsole.Output();
      // The check's first line is its marker, as the credits' last line is the start's.
      check[i] = SplitAfter(checkConsole.lines, kChecking);
    }
    // If both values read alike, equal outputs would say nothing about the flags, so the
    // comparison stops here.
    ASSERT_NE(field[0], field[1]) << "the two values read alike";
    // Compares "the echo changed" with the flag, so it fails in both directions: a line without
    // its flag and a flag without its line.
    EXPECT_EQ(start[0].echo != start[1].echo, row.echoed) << "the start's echo";
    EXPECT_EQ(check[0].echo != check[1].echo, row.echoed) << "the check's echo";
    // Only the check's report is compared; `reported` says nothing about what a start prints after
    // its echo.
    EXPECT_EQ(check[0].report != check[1].report, row.reported) << "the check's own lines";
  }
}

}  // namespace
}  // namespace kelpvane::testing
