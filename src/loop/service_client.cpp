// One service pass of a connected client: receive, admission of a newcomer, one line,
// keep-alive, registration.

#include "loop/service_client.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text.h"
#include "clients/clients.h"
#include "commands/admission.h"
#include "commands/disconnect.h"
#include "commands/dispatcher.h"
#include "commands/oper_throttle.h"
#include "commands/registration.h"
#include "irc/replies.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// More is read only while the buffer holds fewer bytes than this.
constexpr std::size_t kReceiveLimit = 512;
constexpr int kPingDigits = 7;
// Far finer than any clock reading; keeps the text within its buffer.
constexpr int kMaxPingDecimals = 20;
// 0.1 down to the power of ten below which the decimals are at their most anyway.
constexpr double kPowersBelowOne[] = {1e-1, 1e-2, 1e-3,  1e-4,  1e-5,  1e-6, 1e-7,
                                      1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13};

// Appends a received chunk (LFs already CRs); while an over-long line is being
// dropped, everything up to its line end goes.
void AppendChunk(ClientRecord& client, std::string_view chunk) {
  if (client.discardingLine) {
    std::size_t end = chunk.find('\r');
    if (end == std::string_view::npos) return;
    client.discardingLine = false;
    chunk.remove_prefix(end);
  }
  client.recvBuffer.append(chunk);
}

// Keeps the unfinished last line at its first kLineLimit bytes. The tail of a longer
// line is dropped as it comes, so a line of any length keeps the buffer small and
// still ends where its CR arrives.
void BoundUnfinishedLine(ClientRecord& client) {
  std::size_t lastEnd = client.recvBuffer.rfind('\r');
  std::size_t start = lastEnd == std::string::npos ? 0 : lastEnd + 1;
  if (client.recvBuffer.size() - start <= kLineLimit) return;
  client.recvBuffer.resize(start + kLineLimit);
  client.discardingLine = true;
}

void Receive(Server& server, int n) {
  ClientRecord& client = server.clients[n];
  if (client.recvBuffer.size() < kReceiveLimit) {
    // Received in place: a pass over idle slots makes no text.
    char buffer[kReceiveSize];
    std::size_t count = ReceiveInto(server, n, buffer);
    // Nothing came: the buffer still holds no LF, no two CRs in a row and a bounded last
    // line, as the last receive left it (taking lines out keeps all three).
    if (count == 0) return;
    std::replace(buffer, buffer + count, '\n', '\r');
    AppendChunk(client, std::string_view(buffer, count));
  }
  client.recvBuffer = ReplaceAll(std::move(client.recvBuffer), "\r\r", "\r");
  BoundUnfinishedLine(client);
}

// Drops a client that left a PING unanswered too long; true when it did.
bool PingTimedOut(Server& server, int n) {
  ClientRecord& client = server.clients[n];
  if (client.pongReceived || client.pingSentAt + server.settings.pingtimeout >= server.now) {
    return false;
  }
  DisconnectClient(server, n,
                   "Ping timeout:" + NumberText(server.settings.pingtimeout) + " seconds");
  return true;
}

void SendPingIfDue(Server& server, int n) {
  ClientRecord& client = server.clients[n];
  if (client.nextPingAt >= server.now) return;
  SendToClient(server, n, "PING :" + PingToken(server.clock.Read().secondsSinceMidnight) + "\r\n");
  // The time-out runs from the first PING left unanswered: a later one sent on schedule
  // must not restart it, or a client that answers nothing would never be dropped.
  if (client.pongReceived) client.pingSentAt = server.now;
  client.pongReceived = false;
  client.nextPingAt = server.now + server.settings.pinginterval;
}

// Drops a client that has not registered in time after its accept; true when it did.
// Answering PINGs does not extend the time, so silent connections cannot hold the slots.
bool RegistrationTimedOut(Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  const std::int64_t limit = server.settings.registertimeout;
  if (limit == 0 || client.regState == RegState::kRegistered ||
      client.signOnTime + limit >= server.now) {
    return false;
  }
  RecordRefusal(server, n, "registration-timeout");
  DisconnectClient(server, n, "Registration timeout");
  return true;
}

}  // namespace

std::string PingToken(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  int decimals = kPingDigits - 1;
  if (seconds >= 1) {
    for (double v = std::floor(seconds); v >= 10; v /= 10) --decimals;
  } else if (seconds > 0) {
    // Below one second the zeros after the point are not significant digits: one more
    // decimal for each power of ten above the value.
    ++decimals;
    for (double power : kPowersBelowOne) decimals += seconds < power ? 1 : 0;
  }
  decimals = std::clamp(decimals, 0, kMaxPingDecimals);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  std::string token = text;
  if (token.find('.') != std::string::npos) {
    token.erase(token.find_last_not_of('0') + 1);
    if (token.back() == '.') token.pop_back();
  }
  return token;
}

void ServiceClient(Server& server, int n) {
  if (!IsConnection(server, n)) return;
  // A client ended earlier in this pass (a KILL, say) has nothing left to do.
  if (server.clients[n].linkClosed) return;
  Receive(server, n);
  // A newcomer is judged once its first receive has told its address, before any of its
  // lines runs and before the AUTH notices: one refused hears the closing line alone.
  if (server.clients[n].regState == RegState::kNew && !AdmitNewcomer(server, n)) return;
  // A held OPER is decided before the dispatcher takes the line: it stays first in the
  // buffer and the flood count stands, as if the client had sent nothing yet.
  if (!HoldOperLine(server, n)) DispatchLine(server, n);
  if (server.clients[n].linkClosed) return;
  if (PingTimedOut(server, n)) return;
  if (RegistrationTimedOut(server, n)) return;
  SendPingIfDue(server, n);
  // A registered client, as most are on most passes, has no step left.
  if (server.clients[n].regState != RegState::kRegistered) {
    RegistrationStep(server, n);
    CountIfLingering(server, n);
  }
}

}  // namespace kelpvane
