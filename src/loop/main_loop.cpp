// The main loop: one pass polls every slot of the scanned range, lets the console
// work, keeps a listener open and serves the connected slots once each.

#include "loop/main_loop.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>

#include "base/lists.h"
#include "base/text.h"
#include "clients/clients.h"
#include "clients/slot_schedule.h"
#include "commands/disconnect.h"
#include "commands/oper_throttle.h"
#include "console/console.h"
#include "loop/service_client.h"
#include "loop/service_report.h"
#include "net/address_time.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

namespace {

constexpr char kVerticalLine = '\xB3';  // drawn by the console as a box-drawing line

// What one pass learns from its polls.
struct PassTally {
  int highestUsed = 0;
  int waitingCount = 0;
  int firstFree = 0;
  std::string readyList;  // one char per connected slot, its code the slot number
};

void RaiseHighestUsed(PassTally& tally, int n) {
  tally.highestUsed = std::max(tally.highestUsed, n);
}

void NoteFree(PassTally& tally, int n) {
  if (tally.firstFree == 0) tally.firstFree = n;
}

std::string StatusText(const Server& server, const std::string& timeOfDay) {
  return NumberText(server.onlineCount) + " clients online " + kVerticalLine + " " + timeOfDay +
         " ";
}

// The banner and the status, together one screen row; drawn when the second changed.
void DrawStatusBar(Server& server, const std::string& timeOfDay) {
  if (timeOfDay != server.lastClockText) {
    std::string status = StatusText(server, timeOfDay);
    std::string bar(kBannerText);
    const std::size_t width = kScreenColumns;
    bar.resize(width - std::min(status.size(), width), ' ');
    server.console.DrawBar(bar + status);
  }
  server.lastClockText = timeOfDay;
}

// A SIGINT or SIGTERM that arrived since the last pass asks for the shutdown.
void TakeShutdownSignal(Server& server) {
  if (server.shutdownSignal == nullptr || *server.shutdownSignal == 0) return;
  server.quitBySignal = *server.shutdownSignal == SIGTERM;
  server.quitRequested = true;
}

// SIGHUPs without a terminal that arrived since the last pass, each asking for a reload.
// Taken up to the count seen, so one that comes meanwhile waits for the next pass; any
// number taken together is one reload, which reads the files as they are now.
void TakeReloadRequests(Server& server) {
  if (server.reloadRequests == nullptr) return;
  std::sig_atomic_t requested = *server.reloadRequests;
  if (requested == server.reloadRequestsTaken) return;
  server.reloadRequestsTaken = requested;
  if (server.reload) server.reload();
}

// Lines a client sent before closing its side are still handled: while the buffer
// holds a complete line, a slot closed by its peer is served as connected.
bool HoldsLinesAfterPeerClose(const ClientRecord& client, LinkState state) {
  return state == LinkState::kClosedByPeer && !client.linkClosed &&
         client.recvBuffer.find('\r') != std::string::npos;
}

void PollListening(Server& server, PassTally& tally, int n) {
  ++tally.waitingCount;
  FlushSocket(server, server.clients[n].socketHandle);
  RaiseHighestUsed(tally, n);
}

void PollClosed(Server& server, PassTally& tally, int n, LinkState state) {
  ClientRecord& client = server.clients[n];
  RaiseHighestUsed(tally, n);
  if (client.linkState != state && !client.linkClosed) {
    client.linkClosed = true;
    DisconnectClient(server, n, "Connection reset by peer. [" + server.settings.version + "]");
  }
  ClearReceiveState(client);
  ResetSlot(server, n);
  ReArmListener(server, client.socketHandle);
  NoteFree(tally, n);
  FlushSocket(server, client.socketHandle);
  CloseSocket(server, client.socketHandle);
  // The number is the service's to hand out again; this slot no longer holds it.
  client.socketHandle = 0;
}

// Opens a listener into every slot whose handle polls as no socket.
void FillListeners(Server& server) {
  for (int j = 1; j <= SlotCount(server); ++j) {
    ClientRecord& client = server.clients[j];
    if (PollLinkState(server, client.socketHandle) != LinkState::kNoSocket) continue;
    client.socketHandle = OpenListener(server, server.settings.port);
    client.linkState = LinkState::kListening;
    ClearReceiveState(client);
    ResetSlot(server, j);
  }
}

// The address comes from the accept: the client's own record has none until it is
// first received from.
void RecordConnect(Server& server, int n) {
  ClientRecord& client = server.clients[n];
  client.connectRecorded = true;
  if (!server.events.Wanted() || client.socketHandle < 0 || client.socketHandle > kHandleCeiling)
    return;
  const AddressRecord& record = server.addressRecords[client.socketHandle];
  const bool tls = server.settings.tlsport != 0 && record.localPort == server.settings.tlsport;
  server.events.Log("connect", {{"slot", std::to_string(n)},
                                {"addr", AddressText(record.address)},
                                {"via", tls ? "tls" : "plain"}});
}

void AcceptClient(Server& server, int n) {
  ResetSlot(server, n);
  FillListeners(server);
  RecordConnect(server, n);
  ClientRecord& client = server.clients[n];
  client.signOnTime = CurrentTimeStamp(server);
  client.pongReceived = true;
  client.nextPingAt = server.now + server.settings.pinginterval;
  client.pingSentAt = server.now;
  client.floodCount = 0;
}

void PollConnected(Server& server, PassTally& tally, int n) {
  ++server.onlineCount;
  if (server.clients[n].linkState == LinkState::kListening) AcceptClient(server, n);
  tally.readyList.push_back(NumberChar(n));
  RaiseHighestUsed(tally, n);
}

// The slot's handle holds no live socket. A slot that had one until now is disconnected
// once (after a close by the peer the slot is already empty, and that changes nothing);
// either way the slot is free.
void PollNoSocket(Server& server, PassTally& tally, int n) {
  ClientRecord& client = server.clients[n];
  if (client.linkState != LinkState::kNoSocket && !client.linkClosed) {
    client.linkClosed = true;
    DisconnectClient(server, n, "Client exited. [" + server.settings.version + "]");
  }
  NoteFree(tally, n);
}

// A change of state may let the next pass do more, so it must not wait. A failed
// listener polling as no socket is no news: its retry waits for the next second.
void NoteChange(Server& server, const ClientRecord& client, LinkState state) {
  if (state == client.linkState) return;
  if (state == LinkState::kNoSocket && client.socketHandle == -1) return;
  server.passWasBusy = true;
}

void PollSlot(Server& server, PassTally& tally, int n) {
  ClientRecord& client = server.clients[n];
  LinkState state = PollLinkState(server, client.socketHandle);
  server.schedule.visited.push_back(n);
  server.schedule.polledConnected[static_cast<std::size_t>(n)] = state == LinkState::kConnected;
  if (HoldsLinesAfterPeerClose(client, state)) state = LinkState::kConnected;
  NoteChange(server, client, state);
  switch (state) {
    case LinkState::kListening:
      PollListening(server, tally, n);
      break;
    case LinkState::kClosedByPeer:
    case LinkState::kReset:
      PollClosed(server, tally, n, state);
      break;
    case LinkState::kNoSocket:
      PollNoSocket(server, tally, n);
      break;
    case LinkState::kConnected:
    case LinkState::kNeverPolled:  // no poll answers it
      PollConnected(server, tally, n);
      break;
  }
  client.linkState = state;
}

// Every slot of the scanned range that is awake, in number order. When the service
// cannot tell which handles have news, every slot is. A sleeper counts as its poll
// would have: connected or listening, and in use.
bool PollSlots(Server& server, PassTally& tally) {
  SlotSchedule& schedule = server.schedule;
  schedule.news.clear();
  schedule.visited.clear();
  const bool sparse = server.sockets.TakeNews(schedule.news);
  if (sparse) {
    WakeSlotsOfHandles(server, schedule.news);
    WakeDueSlots(server);
  } else {
    WakeAllSlots(server);
  }
  const int limit = server.scanLimit;
  for (int n = NextAwakeSlot(server, 1, limit); n <= limit; n = NextAwakeSlot(server, n + 1, limit))
    PollSlot(server, tally, n);
  server.onlineCount += schedule.sleepingClients;
  tally.waitingCount += schedule.sleepingListeners;
  RaiseHighestUsed(tally, HighestSleeper(server));
  return sparse;
}

// A registered client that the pass left with nothing to do: no line buffered, its
// flood count at 0, its socket connected as the poll found it.
bool HasNothingToDo(const Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  return client.linkState == LinkState::kConnected &&
         server.schedule.polledConnected[static_cast<std::size_t>(n)] && !client.linkClosed &&
         client.regState == RegState::kRegistered && client.floodCount == 0 &&
         client.recvBuffer.find('\r') == std::string::npos;
}

// The last `now` at which the keep-alive has nothing to do for the client: its PING is
// due once `now` passes nextPingAt, an unanswered one times out once it passes
// pingSentAt + pingtimeout.
std::int64_t QuietUntil(const Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  std::int64_t until = client.nextPingAt;
  if (!client.pongReceived)
    until = std::min(until, client.pingSentAt + server.settings.pingtimeout);
  return until;
}

// After a pass that knew the news: the slots it looked at that have nothing to do until
// news or their time sleep through the passes that follow.
void SettleSleepers(Server& server) {
  for (int n : server.schedule.visited) {
    const ClientRecord& client = server.clients[n];
    if (client.linkState == LinkState::kListening && !client.linkClosed) {
      SleepListener(server, n);
    } else if (HasNothingToDo(server, n)) {
      SleepClient(server, n, QuietUntil(server, n));
    }
  }
}

void UpdateScanLimit(Server& server, const PassTally& tally) {
  int limit = std::min(tally.highestUsed + 1, SlotCount(server));
  if (limit != server.scanLimit) server.passWasBusy = true;
  server.scanLimit = limit;
}

// Keeps one socket listening for the next client, in the lowest free slot.
void OpenListenerIfNone(Server& server, const PassTally& tally) {
  if (tally.waitingCount != 0 || tally.firstFree == 0) return;
  ClientRecord& client = server.clients[tally.firstFree];
  // A new client later in the pass refilled the slot with a listener (FillListeners),
  // which may since have taken a newcomer: the slot is no longer free, and ending its
  // handle would close that newcomer unserved.
  if (client.linkState == LinkState::kListening) return;
  CloseLink(server, client.socketHandle);
  ClearReceiveState(client);
  ReleaseSocket(server, client.socketHandle);
  client.socketHandle = OpenListener(server, server.settings.port);
  client.linkState = LinkState::kListening;
  client.regState = RegState::kNew;
}

void ServeReadyClients(Server& server, const PassTally& tally) {
  for (char n : tally.readyList) ServiceClient(server, EntryNumber(n));
}

// A complete line in some buffer of the scanned range: the next pass has work. A
// sleeper holds none.
bool AnyLineWaiting(const Server& server) {
  const int limit = server.scanLimit;
  for (int n = NextAwakeSlot(server, 1, limit); n <= limit;
       n = NextAwakeSlot(server, n + 1, limit)) {
    if (server.clients[n].recvBuffer.find('\r') != std::string::npos) return true;
  }
  return false;
}

// Milliseconds from `seconds` to the next full or half second of the clock, 1 to 500:
// the status bar's clock changes at the full second, the rounded `now` that the ping
// timers read at the half.
int MillisecondsToNextHalfSecond(double seconds) {
  double left = (std::floor(seconds * 2.0) + 1.0 - seconds * 2.0) * 500.0;
  return std::clamp(static_cast<int>(std::ceil(left)), 1, 500);
}

}  // namespace

void RunPass(Server& server) {
  // Each pass finds out afresh whether it is busy and whether it holds an OPER line back.
  server.passWasBusy = false;
  server.operThrottle.lineHeld = false;
  // One reading gives the bar its time and the pass its `now`, so the two agree.
  ClockReading reading = server.clock.Read();
  // Before the count starts again: the bar shows the last pass's online count in full.
  DrawStatusBar(server, reading.timeOfDay);
  PassTally tally;
  server.onlineCount = 0;
  // Before the polls: a peer accepted in them starts its ping timers from this `now`.
  server.now = MakeTimeStamp(reading.date, reading.secondsSinceMidnight, server.settings.timezone);
  // Console output pushes the prompt aside; every pass puts it back before its work.
  DrawPromptLine(server);
  // Every slot's state first: each step below acts on what the polls found.
  const bool sparse = PollSlots(server, tally);
  // At once from the highest slot the polls found in use: the console's list shows it.
  UpdateScanLimit(server, tally);
  // Before the console: once quit is asked, no more keys are read as commands.
  TakeShutdownSignal(server);
  TakeReloadRequests(server);
  // After the polls, so a command sees this pass's states; before the services, so a
  // client killed here is not served.
  PollConsole(server);
  // Only once every slot is polled is it known that none listens, and which one is free.
  OpenListenerIfNone(server, tally);
  // Last: a client that an earlier step ended (a console kill, say) is skipped.
  ServeReadyClients(server, tally);
  if (sparse) SettleSleepers(server);
  // Once the pass has opened its listener and its clients have joined and parted.
  ReportToServiceManager(server);
}

void WaitIfIdle(Server& server) {
  server.waiter.FinishPass();
  // A pass that asked to quit goes straight on to the shutdown.
  if (server.quitRequested) return;
  if (server.passWasBusy) {
    // Output is held over busy passes; once no line is left for the next pass, it goes
    // out now rather than after that pass.
    if (!AnyLineWaiting(server)) server.waiter.WriteHeldOutput();
    return;
  }
  double seconds = server.clock.Read().secondsSinceMidnight;
  int wait = MillisecondsToNextHalfSecond(seconds);
  // A held OPER line is not busy work, but it must go on when the spacing ends.
  if (server.operThrottle.lineHeld)
    wait = std::min(wait, MillisecondsToOperSpacingEnd(server, seconds));
  server.waiter.WaitForActivity(wait);
}

int RunMainLoop(Server& server) {
  while (!server.quitRequested) {
    RunPass(server);
    WaitIfIdle(server);
  }
  ShutDown(server);
  return 0;
}

}  // namespace kelpvane
