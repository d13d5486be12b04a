#pragma once
// A server with named people on it for the tables that compare the dialects: rows speak
// as "nick LINE", and a row's setup lines are run and their answers read away.

#include <string>
#include <utility>
#include <vector>

#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {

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
