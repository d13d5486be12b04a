// The reload in a running server: what a changed file changes for the clients, what
// waits for a restart, a reading that is refused changing nothing at all, and the
// console, the event log and the service manager hearing of it.

#include "loop/reload.h"

#include <csignal>
#include <string>
#include <vector>

#include "base/address_block.h"
#include "base/settings.h"
#include "loop/startup.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

const std::string kIni =
    "hostname irc.test\r\nnetwork TestNet\r\nport 6667\r\ntimezone 0\r\n"
    "pinginterval 90\r\npingtimeout 120\r\nflood 20\r\n";

using Lines = std::vector<std::string>;

class ReloadTest : public ServerTest {
 protected:
  ReloadTest() {
    files.contents["conf/ircd.ini"] = kIni;
    files.contents["conf/motd.txt"] = "Welcome.\r\n";
  }

  // The start-up on the fakes, as main runs it; the lines and events it wrote are taken.
  void Start(const TlsOpeners& tls = {}) {
    ASSERT_EQ(StartUp(
                  server, "", [](int) { return std::string(); }, tls),
              0)
        << console.Output();
    // The first pass opens the listener: the service manager has heard READY=1.
    Pass();
    console.lines.clear();
    events.Take();
    serviceManager.told.clear();
  }

  // conf/ircd.ini as the start-up read it with `extra` lines after it.
  void WriteSettings(const std::string& extra) { files.contents["conf/ircd.ini"] = kIni + extra; }

  // A reload through the hook the start-up installed; the console lines it wrote.
  Lines ReloadNow() {
    console.lines.clear();
    EXPECT_TRUE(server.reload);
    server.reload();
    return console.lines;
  }
};

TEST_F(ReloadTest, AnUnchangedConfigurationChangesNothingAndSaysSo) {
  Start();
  const ServerSettings before = server.settings;
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: nothing changed."}));
  EXPECT_EQ(events.Take(), (Lines{"reload result=done changed=- restart=-"}));
  EXPECT_EQ(server.settings.flood, before.flood);
  EXPECT_EQ(server.settings.motdText, before.motdText);
}

// A lower flood limit applies from the next line of a client already connected.
TEST_F(ReloadTest, ALowerFloodLimitAppliesToAConnectedClientAtOnce) {
  Start();
  int peer = Register("alice");
  events.Take();
  WriteSettings("flood 3\r\n");
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: flood changed."}));
  EXPECT_EQ(events.Take(), (Lines{"reload result=done changed=flood restart=-"}));
  EXPECT_EQ(server.settings.flood, 3);
  sockets.Feed(peer, "PING :1\r\nPING :2\r\nPING :3\r\nPING :4\r\nPING :5\r\n");
  Pass(5);
  EXPECT_TRUE(sockets.ClosedByServer(peer));
  EXPECT_NE(sockets.Received(peer).find("killed by the server for flooding"), std::string::npos);
}

// The PING already scheduled keeps its moment; the one after it follows the new interval.
TEST_F(ReloadTest, ANewPingIntervalAppliesFromEachClientsNextPing) {
  Start();
  int peer = Register("alice");
  WriteSettings("pinginterval 30\r\n");
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: pinginterval changed."}));
  clock.Advance(40);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), "") << "the scheduled PING came early";
  clock.Advance(51);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer).rfind("PING :", 0), 0u);
  EXPECT_EQ(Say(peer, "PONG :irc.test\r\n"), "");
  clock.Advance(31);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer).rfind("PING :", 0), 0u);
  EXPECT_FALSE(sockets.ClosedByServer(peer));
}

// The time zone moves `now` by whole hours; the clients' timers move with it, so a
// keep-alive neither fires at once nor stalls for hours.
TEST_F(ReloadTest, ANewTimeZoneLeavesTheKeepAliveOnItsSchedule) {
  for (const char* zone : {"timezone 2\r\n", "timezone -3\r\n"}) {
    SCOPED_TRACE(zone);
    files.contents["conf/ircd.ini"] = kIni;
    Start();
    int peer = Register("alice");
    const std::int64_t signOn = server.clients[SlotOf(peer)].signOnTime;
    WriteSettings(zone);
    EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: timezone changed."}));
    Pass();
    EXPECT_EQ(sockets.TakeReceived(peer), "");
    EXPECT_FALSE(sockets.ClosedByServer(peer));
    clock.Advance(91);
    Pass();
    EXPECT_EQ(sockets.TakeReceived(peer).rfind("PING :", 0), 0u);
    const int hours = server.settings.timezone;
    EXPECT_EQ(server.clients[SlotOf(peer)].signOnTime, signOn - 3600 * hours);
    sockets.PeerClose(peer);
    Pass(3);
  }
}

// Each key that may change live is taken alone; each that needs a restart is kept.
TEST_F(ReloadTest, EveryKeyIsEitherAppliedOrKeptAndNamed) {
  struct Case {
    std::string line;
    std::string result;
  };
  const Case cases[] = {
      {"timezone 1", "Reloaded: timezone changed."},
      {"flood 5", "Reloaded: flood changed."},
      {"pinginterval 60", "Reloaded: pinginterval changed."},
      {"pingtimeout 60", "Reloaded: pingtimeout changed."},
      {"registertimeout 30", "Reloaded: registertimeout changed."},
      {"maxperaddress 3", "Reloaded: maxperaddress changed."},
      {"maxunregperaddress 2", "Reloaded: maxunregperaddress changed."},
      {"exempt 127.0.0.1", "Reloaded: exempt changed."},
      // Without TLS served (tlsport 0 here) the pair's files change nothing until a
      // restart; with it, the TLS tests below see them taken.
      {"tlscert other.pem", "Reloaded: nothing changed."},
      {"tlskey other.pem", "Reloaded: nothing changed."},
      {"logfile kelpvane.log", "Reloaded: logfile changed."},
      {"showevents 1", "Reloaded: showevents changed."},
      {"port 6668", "Reloaded: nothing changed; port needs a restart."},
      {"hostname irc.else", "Reloaded: nothing changed; hostname needs a restart."},
      {"network Else", "Reloaded: nothing changed; network needs a restart."},
      {"bind ::1", "Reloaded: nothing changed; bind needs a restart."},
      // Read and kept, but it has no effect: no restart would change anything.
      {"maxusers 20", "Reloaded: nothing changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    files.contents["conf/ircd.ini"] = kIni;
    Start();
    const ServerSettings before = server.settings;
    WriteSettings(c.line + "\r\n");
    ASSERT_EQ(ReloadNow().back(), c.result);
    ServerSettings expected;
    ParseSettings(files.contents["conf/ircd.ini"], expected);
    const bool live = c.result.find("nothing changed") == std::string::npos;
    const ServerSettings& source = live ? expected : before;
    EXPECT_EQ(server.settings.timezone, source.timezone);
    EXPECT_EQ(server.settings.flood, source.flood);
    EXPECT_EQ(server.settings.pinginterval, source.pinginterval);
    EXPECT_EQ(server.settings.pingtimeout, source.pingtimeout);
    EXPECT_EQ(server.settings.registertimeout, source.registertimeout);
    EXPECT_EQ(server.settings.maxperaddress, source.maxperaddress);
    EXPECT_EQ(server.settings.maxunregperaddress, source.maxunregperaddress);
    EXPECT_EQ(server.settings.exemptBlocks, source.exemptBlocks);
    EXPECT_EQ(server.settings.tlscert, source.tlscert);
    EXPECT_EQ(server.settings.tlskey, source.tlskey);
    EXPECT_EQ(server.settings.logfile, source.logfile);
    EXPECT_EQ(server.settings.showevents, source.showevents);
    EXPECT_EQ(server.settings.port, 6667);
    EXPECT_EQ(server.settings.hostname, "irc.test");
    EXPECT_EQ(server.settings.network, "TestNet");
  }
}

// The bans read in the same reload are in the running count, and move with the rest.
TEST_F(ReloadTest, ANewTimeZoneKeepsTheBansTimeLeft) {
  Start();
  Pass();
  files.contents["conf/bans.txt"] = "10.0.0.7 " + std::to_string(server.now + 600) + "\n";
  WriteSettings("timezone 2\r\n");
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: timezone, bans changed."}));
  ASSERT_EQ(server.addressBans.size(), 1u);
  EXPECT_EQ(server.addressBans[0].expiresAt - server.now, 600);
}

TEST_F(ReloadTest, TheLimitsAndTheExemptionsFollowTheFile) {
  Start();
  WriteSettings(
      "registertimeout 5\r\nmaxperaddress 1\r\nmaxunregperaddress 1\r\nexempt 10.0.0.0/8\r\n");
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: registertimeout, maxperaddress, maxunregperaddress, "
                                "exempt changed."}));
  EXPECT_EQ(server.settings.registertimeout, 5);
  EXPECT_EQ(server.settings.maxperaddress, 1);
  EXPECT_EQ(server.settings.maxunregperaddress, 1);
  ASSERT_EQ(server.settings.exemptBlocks.size(), 1u);
  EXPECT_EQ(BlockText(server.settings.exemptBlocks[0]), "10.0.0.0/8");
  // The new time-out applies to a connection already waiting.
  int peer = Accept({192, 0, 2, 1});
  clock.Advance(6);
  Pass();
  EXPECT_TRUE(sockets.ClosedByServer(peer));
}

// A key that needs a restart keeps its running value; the live ones beside it change.
TEST_F(ReloadTest, ASettingThatNeedsARestartIsKeptAndNamed) {
  struct Case {
    std::string lines;
    std::string result;
    std::string event;
  };
  const Case cases[] = {
      {"port 7000\r\n", "Reloaded: nothing changed; port needs a restart.",
       "reload result=done changed=- restart=port"},
      {"hostname irc.other\r\nnetwork Other\r\nflood 9\r\n",
       "Reloaded: flood changed; hostname, network need a restart.",
       "reload result=done changed=flood restart=hostname,network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    files.contents["conf/ircd.ini"] = kIni;
    Start();
    int peer = Register("alice");
    events.Take();
    WriteSettings(c.lines);
    EXPECT_EQ(ReloadNow(), (Lines{c.result}));
    EXPECT_EQ(events.Take(), (Lines{c.event}));
    EXPECT_EQ(server.settings.port, 6667);
    EXPECT_EQ(server.settings.hostname, "irc.test");
    EXPECT_EQ(server.settings.network, "TestNet");
    // The listeners still open on the running port, and clients see the running name.
    EXPECT_EQ(Say(peer, "PING :x\r\n"), ":irc.test PONG irc.test :x\r\n");
    sockets.PeerClose(peer);
    Pass(3);
  }
}

// Whatever would stop a start stops the reload before anything changes: not even the
// live keys written beside the fault take their new values.
TEST_F(ReloadTest, AReadingTheStartUpWouldRefuseChangesNothing) {
  struct Case {
    const char* what;
    std::string ini;   // empty: unreadable
    std::string motd;  // written unless `motdUnreadable`
    bool motdUnreadable = false;
    bool bansUnreadable = false;
    std::string reason;
  };
  const std::string live = "flood 3\r\npinginterval 30\r\nlogfile new.log\r\n";
  const Case cases[] = {
      {"flood below 1", kIni + live + "flood 0\r\n", "New.\r\n", false, false,
       "Bad setting in conf/ircd.ini: flood 0 is below 1."},
      {"a negative ping timeout", kIni + live + "pingtimeout -1\r\n", "New.\r\n", false, false,
       "Bad setting in conf/ircd.ini: pingtimeout -1 is negative."},
      {"an empty hostname", kIni + live + "hostname\r\n", "New.\r\n", false, false,
       "Bad setting in conf/ircd.ini: hostname is empty; the server needs a name."},
      {"a TLS port without TLS", kIni + live + "tlsport 6697\r\n", "New.\r\n", false, false,
       "Bad setting in conf/ircd.ini: tlsport cannot be served: no TLS on this system."},
      {"no settings file", "", "New.\r\n", false, false,
       "Cannot read conf/ircd.ini in /srv/kelpvane: the file is missing or cannot be opened."},
      {"an unreadable message", kIni + live, "", true, false,
       "Cannot read conf/motd.txt: the file cannot be opened."},
      {"an unreadable bans file", kIni + live, "New.\r\n", false, true,
       "Cannot read conf/bans.txt: the file cannot be opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.contents["conf/ircd.ini"] = kIni;
    files.contents["conf/motd.txt"] = "Welcome.\r\n";
    files.contents["conf/bans.txt"] = "10.0.0.7 0\n";
    files.unreadable.clear();
    Start();
    const ServerSettings before = server.settings;
    const int reopens = events.reopens;
    if (c.ini.empty()) {
      files.contents.erase("conf/ircd.ini");
    } else {
      files.contents["conf/ircd.ini"] = c.ini;
    }
    files.contents["conf/motd.txt"] = c.motd;
    if (c.motdUnreadable) files.unreadable.insert("conf/motd.txt");
    files.contents["conf/bans.txt"] = "10.0.0.8 0\n";
    if (c.bansUnreadable) files.unreadable.insert("conf/bans.txt");
    const Lines result = ReloadNow();
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.back(), "Reload refused, nothing changed: " + c.reason);
    const Lines got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "reload result=refused reason=\"" + c.reason + "\"");
    EXPECT_EQ(server.settings.flood, before.flood);
    EXPECT_EQ(server.settings.pinginterval, before.pinginterval);
    EXPECT_EQ(server.settings.logfile, before.logfile);
    EXPECT_EQ(server.settings.tlsport, 0);
    EXPECT_EQ(server.settings.motdText, before.motdText);
    ASSERT_EQ(server.addressBans.size(), 1u);
    EXPECT_EQ(BlockText(server.addressBans[0].block), "10.0.0.7");
    // The log file is reopened all the same: logrotate's reload must not lose it.
    EXPECT_EQ(events.reopens, reopens + 1);
    EXPECT_EQ(events.logfile, "");
    EXPECT_EQ(serviceManager.told, (Lines{"RELOADING=1", "READY=1"}));
  }
}

TEST_F(ReloadTest, TheSettingsWarningsComeBeforeTheResultAsAtStartUp) {
  Start();
  WriteSettings("prot 6668\r\nflood 5x\r\n");
  EXPECT_EQ(ReloadNow(), (Lines{"Warning: conf/ircd.ini line 8: unknown key \"prot\".",
                                "Warning: conf/ircd.ini line 9: flood \"5x\" is not a number; it "
                                "is read as 5.",
                                "Reloaded: flood changed."}));
}

TEST_F(ReloadTest, TheMessageOfTheDayIsReadAgain) {
  Start();
  int peer = Register("alice");
  files.contents["conf/motd.txt"] = "Maintenance at noon.\r\n";
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: motd changed."}));
  EXPECT_NE(Say(peer, "MOTD\r\n").find(":- Maintenance at noon."), std::string::npos);
  // A missing message is created empty, as at start-up.
  files.contents.erase("conf/motd.txt");
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: motd changed."}));
  EXPECT_EQ(files.contents.count("conf/motd.txt"), 1u);
  EXPECT_EQ(server.settings.motdText, "");
}

// The file's list replaces the one in memory: a ban it adds refuses newcomers, a ban
// it no longer holds is lifted.
TEST_F(ReloadTest, TheBansFileReplacesTheBansInMemory) {
  files.contents["conf/bans.txt"] = "10.0.0.7 0\n";
  Start();
  ASSERT_EQ(server.addressBans.size(), 1u);
  files.contents["conf/bans.txt"] = "192.0.2.0/24 0\n";
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: bans changed."}));
  ASSERT_EQ(server.addressBans.size(), 1u);
  EXPECT_EQ(BlockText(server.addressBans[0].block), "192.0.2.0/24");
  Pass();
  int banned = sockets.Connect({192, 0, 2, 9});
  Pass(3);
  EXPECT_TRUE(sockets.ClosedByServer(banned));
  int lifted = Accept({10, 0, 0, 7});
  EXPECT_NE(SlotOf(lifted), 0);
  EXPECT_FALSE(sockets.ClosedByServer(lifted));
}

TEST_F(ReloadTest, TheEventLogTakesItsNewDestinationsAndReopensItsFile) {
  Start();
  const int configures = events.configures;
  const int reopens = events.reopens;
  WriteSettings("logfile events.log\r\nshowevents 1\r\n");
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: logfile, showevents changed."}));
  EXPECT_EQ(events.logfile, "events.log");
  EXPECT_TRUE(events.showOnConsole);
  EXPECT_EQ(events.configures, configures + 1);
  EXPECT_EQ(events.reopens, reopens + 1);
  // Once more with nothing changed: reopened again, for a file logrotate moved away.
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: nothing changed."}));
  EXPECT_EQ(events.reopens, reopens + 2);
  EXPECT_EQ(events.logfile, "events.log");
}

TEST_F(ReloadTest, TheServiceManagerHearsReloadingFirstAndReadyLast) {
  Start();
  // The result line is written between the two.
  server.reload = [this] {
    serviceManager.told.push_back("(before)");
    kelpvane::Reload(server, {});
    serviceManager.told.push_back("(after)");
  };
  server.reload();
  EXPECT_EQ(serviceManager.told, (Lines{"(before)", "RELOADING=1", "READY=1", "(after)"}));
  EXPECT_EQ(console.lines.back(), "Reloaded: nothing changed.");
}

TEST_F(ReloadTest, BeforeTheServerIsReadyAReloadTellsTheServiceManagerNothing) {
  ASSERT_EQ(StartUp(server, "", [](int) { return std::string(); }, {}), 0);
  server.reload();
  EXPECT_EQ(serviceManager.told, Lines{});
  Pass();
  EXPECT_EQ(serviceManager.told.front(), "READY=1");
}

TEST_F(ReloadTest, RehashAtTheConsoleReloads) {
  Start();
  WriteSettings("flood 7\r\n");
  console.Type("rehash\r");
  Pass();
  const std::string output = console.Output();
  EXPECT_NE(output.find("Reloaded: flood changed.\n"), std::string::npos) << output;
  EXPECT_EQ(server.settings.flood, 7);
  EXPECT_EQ(serviceManager.told.front(), "RELOADING=1");
}

// Requests that came together are one reload; none more until another comes.
TEST_F(ReloadTest, ASighupRequestIsTakenAsOneReload) {
  Start();
  volatile std::sig_atomic_t requests = 0;
  server.reloadRequests = &requests;
  Pass();
  EXPECT_EQ(events.Take(), Lines{});
  requests = 2;
  WriteSettings("flood 4\r\n");
  Pass();
  EXPECT_EQ(events.Take(), (Lines{"reload result=done changed=flood restart=-"}));
  EXPECT_EQ(server.settings.flood, 4);
  Pass(2);
  EXPECT_EQ(events.Take(), Lines{});
  requests = 3;
  Pass();
  EXPECT_EQ(events.Take(), (Lines{"reload result=done changed=- restart=-"}));
  server.reloadRequests = nullptr;
}

// With a TLS port: the pair is loaded with the settings and put in service only when
// the whole reading is accepted, with the newcomers' limits of the new settings.
class TlsReloadTest : public ReloadTest {
 protected:
  TlsReloadTest() {
    files.contents["conf/ircd.ini"] = kIni + kTls;
    files.contents["cert.pem"] = "certificate one";
    tls.load = [this](const std::string& cert, const std::string& key) {
      loads.push_back(cert + " " + key);
      return TlsCredentials(refusal);
    };
    tls.open = [](int) { return std::string(); };
    tls.use = [this](const ServerSettings& settings) {
      uses.push_back(settings.tlscert + " " + std::to_string(settings.maxunregperaddress));
    };
  }

  const std::string kTls = "tlsport 6697\r\ntlscert cert.pem\r\ntlskey key.pem\r\n";
  TlsOpeners tls;
  std::string refusal;  // the loader's answer
  Lines loads;
  Lines uses;
};

TEST_F(TlsReloadTest, ARenewedCertificateIsPutInServiceAndNamed) {
  Start(tls);
  EXPECT_EQ(uses, (Lines{"cert.pem 0"}));
  files.contents["cert.pem"] = "certificate two";
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: tls changed."}));
  EXPECT_EQ(loads, (Lines{"cert.pem key.pem", "cert.pem key.pem"}));
  EXPECT_EQ(uses, (Lines{"cert.pem 0", "cert.pem 0"}));
  // The same files again: loaded and used anew, but nothing changed.
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: nothing changed."}));
  // New paths and limits go to the TLS port together.
  files.contents["new.pem"] = "certificate three";
  files.contents["conf/ircd.ini"] = kIni + kTls + "tlscert new.pem\r\nmaxunregperaddress 2\r\n";
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: maxunregperaddress, tlscert, tls changed."}));
  EXPECT_EQ(uses.back(), "new.pem 2");
}

TEST_F(TlsReloadTest, APairThatCannotBeLoadedIsNeverPutInService) {
  Start(tls);
  refusal = "Bad setting in conf/ircd.ini: tlskey key.pem does not match tlscert cert.pem.";
  files.contents["conf/ircd.ini"] = kIni + kTls + "flood 3\r\n";
  files.contents["cert.pem"] = "certificate two";
  EXPECT_EQ(ReloadNow(), (Lines{"Reload refused, nothing changed: " + refusal}));
  EXPECT_EQ(uses, (Lines{"cert.pem 0"}));
  EXPECT_EQ(server.settings.flood, 20);
  // Mended, the next reload takes it.
  refusal.clear();
  EXPECT_EQ(ReloadNow(), (Lines{"Reloaded: flood, tls changed."}));
  EXPECT_EQ(uses.size(), 2u);
}

}  // namespace
}  // namespace kelpvane::testing
