// Fuzz target: a whole server on the fakes, played by up to four peers and the
// administrator's console. Whatever they send, the server must neither crash nor leave
// its tables in disagreement after any pass.
//
// The input is a list of steps, one per line (LF ends a step). The first byte of a step
// says what happens, the rest is its text:
//   0..3 TEXT   peer 0..3 sends TEXT and LF         w..z TEXT   peer 0..3, without the LF
//   p           one more pass                       t N         the clock moves N/2 s on
//   c N         peer N closes its side              r N         peer N's link is reset
//   n N         a newcomer takes peer N's place     u           conf/opers.ini turns
//   > TEXT      TEXT and Enter typed at the console             unreadable, or back
//   ? TEXT      the answer to the console's next question
//   !           the next question is called off (a shutdown signal while it waits)
//   b           conf/bans.txt can no longer be written, or can again
//   l TEXT      conf/bans.txt becomes TEXT, each '|' a line end, and is read as a start
//               reads it
// Any other first byte lets peer (byte % 4) send the whole step and LF. So a file of
// "0NICK alice" lines reads as what the peers say, and seeds stay readable.
// A pass that holds an OPER line back for the spacing of checks moves the clock on to
// the spacing's end, as the loop's wait would, so OPERs in a row are all played.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/address_block.h"
#include "commands/bans_file.h"
#include "commands/oper_throttle.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_socket_service.h"
#include "loop/main_loop.h"
#include "ports/text_console.h"
#include "state/server.h"
#include "support/table_invariants.h"

namespace {

using namespace kelpvane;
using namespace kelpvane::testing;

constexpr int kPeers = 4;
constexpr char kOpersPath[] = "conf/opers.ini";
constexpr char kBansFile[] = "conf/bans.txt";

// An entry for every combination of the operator letters, named after its letters, each
// with the password "pw"; "hashed" holds a stored hash of "secret" (as the fake secrets
// check it). The spacing and quoting vary the way real files do.
constexpr char kOpers[] =
    "none,pw,\"\"\r\n"
    "a,pw,a\n"
    "o,pw,o\n"
    "q,pw,q\n"
    "ao, pw ,ao,\n"
    "aq,pw,aq\r"
    "oq\npw\noq\n"
    "aoq,\"pw\",aoq\n"
    "hashed,$6$fuzz$secret,ao\n";

// The fake's own stand-in for a crypt(3) hash: "$6$fuzz$" and the password itself.
bool CheckFakePassword(const std::string& typed, const std::string& stored) {
  constexpr std::string_view kHashHead = "$6$fuzz$";
  if (stored.compare(0, kHashHead.size(), kHashHead) == 0) {
    return stored.substr(kHashHead.size()) == typed;
  }
  return typed == stored;
}

void CheckTables(const Server& server) {
  const std::string breach = FindTableBreach(server);
  if (breach.empty()) return;
  std::fprintf(stderr, "table breach: %s\n", breach.c_str());
  std::abort();
}

struct World {
  FakeSocketService sockets;
  FakeConsole console;
  FakeClock clock;
  FakeFiles files;
  FakeSecrets secrets;
  FakeWaiter waiter;
  FakeEventLog events;  // every event formatted, as under a service manager
  FakeServiceManager serviceManager;
  Server server{sockets, console, clock, files, secrets, waiter, events, serviceManager};
  int peers[kPeers] = {};

  World() {
    ServerSettings& s = server.settings;
    s.hostname = "irc.fuzz";
    s.network = "FuzzNet";
    s.port = 6667;
    s.pinginterval = 5;
    s.pingtimeout = 10;
    s.motdText = "line one\r \rline three\r";
    // Newcomers' addresses follow the live handle count, so some share one: the limits,
    // an exemption and a ban get to refuse and admit them.
    s.maxperaddress = 2;
    s.maxunregperaddress = 1;
    s.exempt = "10.0.0.8";
    s.exemptBlocks = {ParseAddressBlock(s.exempt).value()};
    server.addressBans.push_back({ParseAddressBlock("10.0.0.9").value(), 0});
    server.cloakKey = secrets.key;
    secrets.check = CheckFakePassword;
    sockets.recordCalls = false;
    files.contents[kOpersPath] = kOpers;
  }

  void Pass() {
    RunPass(server);
    if (server.operThrottle.lineHeld) {
      clock.Advance(MillisecondsToOperSpacingEnd(server, clock.seconds) / 1000.0);
    }
  }

  int& Peer(std::string_view text) {
    return peers[text.empty() ? 0 : static_cast<unsigned char>(text[0]) % kPeers];
  }

  void Step(char kind, std::string_view text) {
    if (kind >= '0' && kind <= '3') {
      sockets.Feed(peers[kind - '0'], std::string(text) + "\n");
    } else if (kind >= 'w' && kind <= 'z') {
      sockets.Feed(peers[kind - 'w'], text);
    } else if (kind == 'p') {
      Pass();
    } else if (kind == 't') {
      clock.Advance((text.empty() ? 1 : static_cast<unsigned char>(text[0]) % 25) * 0.5);
    } else if (kind == 'c') {
      sockets.PeerClose(Peer(text));
    } else if (kind == 'r') {
      sockets.PeerReset(Peer(text));
    } else if (kind == 'n') {
      Peer(text) = sockets.Connect({10, 0, 0, static_cast<std::uint8_t>(sockets.LiveHandles())});
    } else if (kind == 'u') {
      if (files.unreadable.erase(kOpersPath) == 0) files.unreadable.insert(kOpersPath);
    } else if (kind == 'b') {
      if (files.unwritable.erase(kBansFile) == 0) files.unwritable.insert(kBansFile);
    } else if (kind == 'l') {
      std::string content(text);
      for (char& c : content) {
        if (c == '|') c = '\n';
      }
      files.contents[kBansFile] = content;
      LoadBansFile(files, console, server.now, server.addressBans);
    } else if (kind == '>') {
      console.Type(std::string(text));
      console.keys.push_back(kKeyEnter);
    } else if (kind == '?') {
      console.answers.emplace_back(std::string(text));
    } else if (kind == '!') {
      console.answers.emplace_back(std::nullopt);
    } else {
      int& peer = peers[static_cast<unsigned char>(kind) % kPeers];
      sockets.Feed(peer, std::string(1, kind) + std::string(text) + "\n");
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World world;
  Server& server = world.server;
  world.Pass();
  for (int& peer : world.peers) {
    peer = world.sockets.Connect({10, 0, 0, static_cast<std::uint8_t>(&peer - world.peers + 1)});
    world.Pass();
  }

  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty() && !server.quitRequested) {
    std::size_t end = input.find('\n');
    std::string_view step = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (step.empty()) continue;
    world.Step(step[0], step.substr(1));
    world.Pass();
    CheckTables(server);
  }
  if (server.quitRequested) {
    ShutDown(server);
    return 0;
  }
  // Passes until the server rests, so that what the last steps started plays out.
  for (int i = 0; i < 25 && (i < 3 || server.passWasBusy || server.operThrottle.lineHeld); ++i) {
    world.Pass();
    CheckTables(server);
  }
  return 0;
}
