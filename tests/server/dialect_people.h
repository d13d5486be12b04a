#pragma once
// A server with named people on it for the tables that compare the dialects: rows speak
// as "nick LINE", and a row's setup lines are run and their answers read away.

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {

// A row of a table that compares the dialects: one exchange on a fresh server, and the
// bytes one user received in each dialect.
struct DialectRow {
  const char* name;
  // Lines sent before the exchange, one per text line: the sender's nick, a space, the
  // line. Whatever they draw is read away.
  const char* setup;
  // The exchange: the sender's nick, a space, the line.
  const char* exchange;
  // The user whose received bytes are compared.
  const char* watcher;
  // Exact bytes (a table may let a placeholder stand for a reply it expands).
  const char* classic;
  const char* standard;
};

// A failing row names itself rather than showing its bytes.
inline void PrintTo(const DialectRow& row, std::ostream* out) {
  *out << row.name;
}

// The names of a table run in both dialects: "<row>_Classic" and "<row>_Standard".
struct RowInDialectName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Dialect::kStandard ? "_Standard" : "_Classic");
  }
};

class DialectPeople : public ServerTest {
 protected:
  // A user registered with USER before NICK (complete in either dialect), host
  // "<nick>.host", real name "Real <nick>".
  void Person(const std::string& nick) {
    int peer = Accept();
    sockets.Feed(peer, "USER " + nick + " 0 * :Real " + nick + "\r\nNICK " + nick + "\r\n");
    Pass(3);
    sockets.TakeReceived(peer);
    server.clients[SlotOf(peer)].hostName = nick + ".host";
    people_.push_back({nick, peer});
  }

  int Peer(const std::string& nick) const {
    for (const auto& [name, peer] : people_) {
      if (name == nick) return peer;
    }
    ADD_FAILURE() << "no user " << nick;
    return 0;
  }

  // "nick LINE": sends LINE from nick's peer and runs a pass.
  void Send(const std::string& step) {
    std::size_t space = step.find(' ');
    sockets.Feed(Peer(step.substr(0, space)), step.substr(space + 1) + "\r\n");
    Pass();
  }

  // Runs the setup lines of a row, one per text line, then reads away what they drew.
  void RunSetup(std::string setup) {
    while (!setup.empty()) {
      std::size_t end = setup.find('\n');
      Send(setup.substr(0, end));
      setup.erase(0, end == std::string::npos ? setup.size() : end + 1);
    }
    DrainAll();
  }

  void DrainAll() {
    for (const auto& person : people_) sockets.TakeReceived(person.second);
  }

 private:
  std::vector<std::pair<std::string, int>> people_;
};

}  // namespace kelpvane::testing
