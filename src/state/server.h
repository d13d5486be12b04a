#pragma once
// Server: every table of one run and the platform services it reaches the world
// through. No globals: a test can run many servers in one process. This is the record
// alone; the operations over it live in the folders above.

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/address_block.h"
#include "base/cloak_key.h"
#include "base/settings.h"
#include "ports/clock.h"
#include "ports/event_log.h"
#include "ports/files.h"
#include "ports/secrets.h"
#include "ports/service_manager.h"
#include "ports/socket_service.h"
#include "ports/text_console.h"
#include "ports/waiter.h"
#include "state/channel_table.h"
#include "state/connection_table.h"
#include "state/slot_schedule.h"

namespace kelpvane {

// A ban from the admin console: newcomers from the block are refused until it expires.
struct AddressBan {
  AddressBlock block;
  std::int64_t expiresAt = 0;  // a time stamp; 0: until it is lifted
};

// An address whose last OPER check failed: its OPERs are refused unchecked for a while.
struct OperFailure {
  std::string address;
  std::int64_t failedAt = 0;  // the `now` of the failure
};

// What keeps OPER guessing from stalling the loop on slow password hashes.
struct OperThrottle {
  std::vector<OperFailure> failures;  // oldest first, at most one per slot
  bool checked = false;               // a check has run since the start
  std::int64_t checkEndedAt = 0;      // milliseconds since midnight, when the last one ended
  std::vector<int> waiting;           // slots holding an OPER line back, the longest first
  bool lineHeld = false;              // set during a pass that held an OPER line back
};

// What the service manager was last told, so that it hears of each change once.
struct ServiceReport {
  bool ready = false;             // READY sent: a listener has been open
  std::int64_t nextStatusAt = 0;  // the `now` from which the next STATUS may go
  int clients = -1;               // the counts of the last STATUS; -1 before the first
  int channels = -1;
  int channelsInUse = -1;            // as last counted; -1 before the first count
  std::uint64_t countedChanges = 0;  // the channel table's changes at that count
};

struct Server {
  Server(SocketService& socketService, TextConsole& textConsole, Clock& localClock,
         Files& confFiles, Secrets& secretSource, Waiter& passWaiter, EventLog& eventLog,
         ServiceManager& manager)
      : sockets(socketService),
        console(textConsole),
        clock(localClock),
        files(confFiles),
        secrets(secretSource),
        waiter(passWaiter),
        events(eventLog),
        serviceManager(manager) {}

  ServerSettings settings;
  ConnectionTable clients;
  ChannelTable channels;
  AddressRecordTable addressRecords{};

  // The line being handled: one set for the whole server.
  std::string commandWord;
  std::string argumentText;
  std::array<std::string, kParamCount + 1> params;  // entries 1..20

  // The main loop's values.
  int scanLimit = 1;
  int onlineCount = 0;
  int peakUsers = 0;  // the most registered users seen at once since start (265/266)
  std::int64_t now = 0;
  std::string lastClockText;
  bool quitRequested = false;
  bool quitBySignal = false;  // SIGTERM: the default farewell message, no question
  // Set by the platform's signal handlers: 0, SIGINT or SIGTERM. Read once a pass.
  volatile std::sig_atomic_t* shutdownSignal = nullptr;
  // Counted up by the platform's signal handlers, once for each request for a reload (a
  // SIGHUP without a terminal); the loop takes the requests up to the count it sees.
  volatile std::sig_atomic_t* reloadRequests = nullptr;
  std::sig_atomic_t reloadRequestsTaken = 0;
  // The reload of the configuration, made ready by the start-up: a SIGHUP and the
  // console's rehash run it (the console lies below the loop that holds it). Empty
  // before the start-up: a request then changes nothing.
  std::function<void()> reload;
  // A digest of the TLS certificate file in service, so that a reload can tell a new one.
  std::size_t tlsCertificateDigest = 0;
  // Set during a pass when it did work that may let the next pass do more; the
  // loop sleeps only after a pass that left it false.
  bool passWasBusy = false;

  OperThrottle operThrottle;
  ServiceReport serviceReport;
  SlotSchedule schedule;

  // The console's bans, as conf/bans.txt keeps them; expired ones go at the next write.
  std::vector<AddressBan> addressBans;

  // The admin console's typed command line.
  std::string consoleLine;

  CloakKey cloakKey{};

  SocketService& sockets;
  TextConsole& console;
  Clock& clock;
  Files& files;
  Secrets& secrets;
  Waiter& waiter;
  EventLog& events;
  ServiceManager& serviceManager;
};

// The client slots in use: the setting, never more than the table has.
inline int SlotCount(const Server& server) {
  return std::min(server.settings.maxConnections, server.clients.Count());
}

// True for a connection number of the table, 1..its count.
inline bool IsConnection(const Server& server, int n) {
  return n >= 1 && n <= server.clients.Count();
}

// True for a channel number of the table, 1..its count.
inline bool IsChannel(const Server& server, int c) {
  return c >= 1 && c <= server.channels.Count();
}

// Sizes both tables (and each client's member status by channel) as the settings say,
// maxclients and maxchannels; at start-up, before any slot is used. Clamped to
// 1..kSlotCeiling, which the settings' ranges hold them to anyway.
void SizeTables(Server& server);

}  // namespace kelpvane
