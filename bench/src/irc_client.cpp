/*
 * Runs simulated IRC clients from one thread around a poll loop. SendRegistration opens the
 * dialogue; Pump then reads the ready links and passes each whole line to HandleCommonLine, which
 * keeps the registration state, and after that to the scenario's handler. PumpUntil repeats this
 * until a condition holds. Clients belong to the caller and are passed as pointers.
 */
#include "irc_client.h"

#include <poll.h>

#include <cstdio>

#include "clock.h"

namespace {

bool logLines = false;
constexpr int kSendTimeoutMs = 5000;

void Send(Client& client, const std::string& text) {
  SendAll(client.link, text, kSendTimeoutMs);
}

// "PING x" is answered "PONG x", whatever x is, so the server keeps every client.
void AnswerPing(Client& client, const std::string& line) {
  // The caller has checked that the command is PING, so the word is found. "PING :abc" becomes
  // "PONG :abc", the space included.
  std::size_t at = line.find("PING");
  Send(client, "PONG" + line.substr(at + 4) + "\r\n");
}

}  // namespace

std::string FirstNick(int index) {
  char nick[8];
  // Pads to two digits: 7 gives bn07, while 248 gives bn248 and still fits the buffer.
  std::snprintf(nick, sizeof nick, "bn%02d", index);
  return nick;
}

std::string CommandOf(const std::string& line) {
  std::size_t start = 0;
  if (!line.empty() && line[0] == ':') {
    start = line.find(' ');
    if (start == std::string::npos) return "";
    ++start;
  }
  // For ":srv 001 bn00" start is 5 and end 8, which gives "001". A line that is a prefix and
  // nothing else gives "".
  std::size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void HandleCommonLine(Client& client, const std::string& line) {
  client.lastLine = line;
  std::string command = CommandOf(line);
  if (command == "PING") {
    AnswerPing(client, line);
  } else if (command == "001" && !client.registered) {
    client.registered = true;
    client.registeredAt = NowMicros();
  } else if ((command == "433" || command == "436") && !client.registered) {
    // Built from the first nick each time, so suffixes do not pile up: bn00x1, then bn00x2. Once
    // registered, a refusal no longer changes the nick.
    client.nick = FirstNick(client.index) + "x" + std::to_string(++client.nickTries);
    Send(client, "NICK " + client.nick + "\r\n");
  }
}

bool SendRegistration(Client& client) {
  client.nick = FirstNick(client.index);
  return SendAll(client.link,
                 "NICK " + client.nick + "\r\nUSER " + client.nick + " 0 * :kelpbench\r\n",
                 kSendTimeoutMs);
}

bool Pump(const std::vector<Client*>& clients, int timeoutMs, const LineHandler& onLine) {
  std::vector<pollfd> entries;
  entries.reserve(clients.size());
  for (Client* client : clients) entries.push_back({client->link.fd, POLLIN, 0});
  // A time-out or an interrupted poll is no loss, so it counts as true; PumpUntil checks the
  // deadline itself.
  if (poll(entries.data(), entries.size(), timeoutMs) <= 0) return true;
  bool allThere = true;
  std::string line;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (entries[i].revents == 0) continue;
    Client& client = *clients[i];
    bool alive = ReadAvailable(client.link);
    // Lines are handled even when the link was just lost, since the server's last words often say
    // why.
    while (TakeLine(client.link, line)) {
      if (logLines) std::fprintf(stderr, "%s< %s\n", client.nick.c_str(), line.c_str());
      HandleCommonLine(client, line);
      if (onLine) onLine(client, line);
    }
    if (!alive) {
      std::fprintf(stderr, "kelpbench: %s lost its connection (last line: %s)\n",
                   client.nick.c_str(), client.lastLine.c_str());
      allThere = false;
    }
  }
  return allThere;
}

bool PumpUntil(const std::vector<Client*>& clients, std::int64_t deadline,
               const LineHandler& onLine, const std::function<bool()>& done) {
  // done is asked before the first wait, so a condition that already holds succeeds even past the
  // deadline.
  while (!done()) {
    std::int64_t left = deadline - NowMicros();
    if (left <= 0) return false;
    // Rounded up, so a wait of less than a millisecond still waits rather than spins.
    if (!Pump(clients, static_cast<int>((left + 999) / 1000), onLine)) return false;
  }
  return true;
}

// The pointers lead into clients, so that vector must not grow while they are in use. skip is
// compared with index, not with the position.
std::vector<Client*> Pointers(std::vector<Client>& clients, int skip) {
  std::vector<Client*> pointers;
  for (Client& client : clients) {
    if (client.index != skip) pointers.push_back(&client);
  }
  return pointers;
}

void SetLineLogging(bool on) {
  logLines = on;
}

void ReportMissing(const Client& client, const std::string& what) {
  std::fprintf(stderr, "kelpbench: %s is still waiting for %s (last line: %s)\n",
               client.nick.c_str(), what.c_str(), client.lastLine.c_str());
}
