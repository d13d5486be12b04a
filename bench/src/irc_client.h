#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connection.h"

// One simulated IRC user: its connection and how far its registration has come.
struct Client {
  int index = 0;
  std::string nick;
  Connection link;
  std::int64_t connectedAt = 0;  // NowMicros() when its connect (and handshake) completed
  bool registered = false;
  std::int64_t registeredAt = 0;  // NowMicros() when its 001 arrived
  int nickTries = 0;
  std::string lastLine;  // for the diagnostics when something is missing
};

using LineHandler = std::function<void(Client&, const std::string&)>;

// The nick a client asks for first: bn00, bn01, ...
std::string FirstNick(int index);

// The command word of a server line, after its prefix ("001", "PRIVMSG", "PING").
std::string CommandOf(const std::string& line);

// What every client does with every line whatever the scenario: answers PING, takes a
// refused nick (433, 436) as in use and asks for another, notes its 001.
void HandleCommonLine(Client& client, const std::string& line);

// Sends the registration: NICK and USER in one write.
bool SendRegistration(Client& client);

// Waits at most timeoutMs for any of the clients to be readable, reads them and hands
// every whole line to onLine after HandleCommonLine. False when a link was lost.
bool Pump(const std::vector<Client*>& clients, int timeoutMs, const LineHandler& onLine);

// Pumps until done() holds or deadline (NowMicros) passes; false on time-out or loss.
bool PumpUntil(const std::vector<Client*>& clients, std::int64_t deadline,
               const LineHandler& onLine, const std::function<bool()>& done);

// The clients as pointers, for Pump: all of them, or all but the one at skip.
std::vector<Client*> Pointers(std::vector<Client>& clients, int skip = -1);

// Logs every line received to stderr (-v).
void SetLineLogging(bool on);

// Tells on stderr what a client last received, after a wait for it failed.
void ReportMissing(const Client& client, const std::string& what);
