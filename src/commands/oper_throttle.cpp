// The OPER throttle: a small table of failed addresses and the time of the last check.

#include "commands/oper_throttle.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "base/number.h"
#include "base/text.h"
#include "state/server.h"

namespace kelpvane {
namespace {

std::int64_t MillisecondsOfDay(double secondsSinceMidnight) {
  return RoundHalfAwayFromZero(secondsSinceMidnight * 1000.0);
}

// Milliseconds of the spacing still to run after the last check; 0 when it is over. A
// clock that went back (midnight) counts as the spacing being over.
std::int64_t SpacingLeft(const Server& server, double secondsSinceMidnight) {
  const OperThrottle& throttle = server.operThrottle;
  if (!throttle.checked) return 0;
  std::int64_t elapsed = MillisecondsOfDay(secondsSinceMidnight) - throttle.checkEndedAt;
  return elapsed < 0 || elapsed >= kOperSpacingMilliseconds ? 0
                                                            : kOperSpacingMilliseconds - elapsed;
}

void ForgetExpiredFailures(Server& server) {
  std::vector<OperFailure>& failures = server.operThrottle.failures;
  std::int64_t now = server.now;
  failures.erase(std::remove_if(failures.begin(), failures.end(),
                                [now](const OperFailure& failure) {
                                  // A clock set back (a new time zone offset, a step of
                                  // the system time) must not make the wait last hours.
                                  return now >= failure.failedAt + kOperRetrySeconds ||
                                         now < failure.failedAt;
                                }),
                 failures.end());
}

// Whether `failure` makes `address` wait: an IPv6 address by its whole /64.
bool IsOf(const OperFailure& failure, const std::string& address) {
  return SameLimitUnit(failure.address, address);
}

// OPER's password, as SplitParams finds its second word: the word after the first
// single space, empty when that space is the last character or another space follows.
bool HoldsPasswordWord(std::string_view arguments) {
  std::size_t space = arguments.find(' ');
  return space != std::string_view::npos && space + 1 < arguments.size() &&
         arguments[space + 1] != ' ';
}

// The arguments of the first line when its command word is `lowerWord`, cut as the
// dispatcher cuts them; false when it is another command or has no arguments.
bool FirstLineIs(std::string_view buffer, std::string_view lowerWord, std::string_view& arguments) {
  std::size_t end = buffer.find('\r');
  if (end == std::string_view::npos) return false;
  std::string_view line = buffer.substr(0, std::min(end, kLineLimit));
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;  // OPER or PASS alone gets 461
  // Asked of every line a client sends: compared in place, without making a text.
  std::string_view word = line.substr(0, space);
  if (!std::equal(word.begin(), word.end(), lowerWord.begin(), lowerWord.end(),
                  [](char typed, char letter) { return LowerChar(typed) == letter; })) {
    return false;
  }
  arguments = line.substr(space + 1);
  return true;
}

bool IsOperWithPassword(std::string_view buffer) {
  std::string_view arguments;
  return FirstLineIs(buffer, "oper", arguments) && HoldsPasswordWord(arguments);
}

// A PASS that HandlePass would check: a server password is set and the line has a text.
bool IsPassWithText(const Server& server, std::string_view buffer) {
  std::string_view arguments;
  if (server.settings.password.empty() || !FirstLineIs(buffer, "pass", arguments)) return false;
  // The text HandlePass reads: the first parameter, a trailing one whole.
  return !(arguments.starts_with(':') ? arguments.substr(1)
                                      : arguments.substr(0, arguments.find(' ')))
              .empty();
}

// True when the next line of client n is an OPER, or a PASS before the welcome, that
// would check a password now.
bool WouldCheck(Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  bool checks = client.regState == RegState::kRegistered
                    ? IsOperWithPassword(client.recvBuffer)
                    : IsPassWithText(server, client.recvBuffer);
  return checks && !OperAddressWaits(server, n);
}

}  // namespace

bool OperAddressWaits(Server& server, int n) {
  ForgetExpiredFailures(server);
  const std::string& address = server.clients[n].peerAddress;
  const std::vector<OperFailure>& failures = server.operThrottle.failures;
  return std::any_of(failures.begin(), failures.end(),
                     [&address](const OperFailure& failure) { return IsOf(failure, address); });
}

void NoteOperCheck(Server& server, int n, bool matched) {
  OperThrottle& throttle = server.operThrottle;
  throttle.checked = true;
  throttle.checkEndedAt = MillisecondsOfDay(server.clock.Read().secondsSinceMidnight);
  if (matched) return;
  const std::string& address = server.clients[n].peerAddress;
  std::vector<OperFailure>& failures = throttle.failures;
  std::erase_if(failures,
                [&address](const OperFailure& failure) { return IsOf(failure, address); });
  // Connected addresses never outnumber the slots; past that the oldest failure goes.
  std::size_t bound = static_cast<std::size_t>(std::max(1, SlotCount(server)));
  if (failures.size() >= bound) failures.erase(failures.begin());
  failures.push_back({address, server.now});
}

bool HoldOperLine(Server& server, int n) {
  if (!WouldCheck(server, n)) return false;
  OperThrottle& throttle = server.operThrottle;
  // Turns go by how long a line has waited, not by slot number, so that low slots
  // checking in turn cannot keep a higher one waiting for ever. A slot that no longer
  // holds such a line (gone, answered, its address now waiting) gives up its turn.
  std::erase_if(throttle.waiting, [&server, n](int m) { return m != n && !WouldCheck(server, m); });
  bool first = throttle.waiting.empty() || throttle.waiting.front() == n;
  if (first && SpacingLeft(server, server.clock.Read().secondsSinceMidnight) == 0) {
    std::erase(throttle.waiting, n);
    return false;
  }
  if (std::find(throttle.waiting.begin(), throttle.waiting.end(), n) == throttle.waiting.end()) {
    throttle.waiting.push_back(n);
  }
  throttle.lineHeld = true;
  return true;
}

int MillisecondsToOperSpacingEnd(const Server& server, double secondsSinceMidnight) {
  return static_cast<int>(std::max<std::int64_t>(SpacingLeft(server, secondsSinceMidnight), 1));
}

}  // namespace kelpvane
