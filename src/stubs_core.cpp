// Placeholders for operations not written yet; each goes when its real one arrives.
#include "clients/connection_table.h"
#include "console/console.h"
#include "core/main_loop.h"
#include "core/server.h"
#include "core/settings.h"
#include "net/socket_ops.h"

namespace kelpvane {

// Looks client records up by number and gives fixed answers to the settings, main loop, socket and
// console calls. The lookup goes through at(), so a number past the table throws
// std::out_of_range, and so does a negative one, which the cast turns into a huge index; 0 passes
// once the table is sized. The other functions ignore their arguments and leave the Server as it
// was.
ClientRecord& ConnectionTable::operator[](int n) { return slots.at(static_cast<std::size_t>(n)); }
const ClientRecord& ConnectionTable::operator[](int n) const {
  return slots.at(static_cast<std::size_t>(n));
}
void ResetSlot(Server&, int) {}

void ParseSettings(std::string_view, ServerSettings&) {}
// 0 for every text, so "0" and "abc" read alike.
double ReadNumber(std::string_view) { return 0; }
std::string ValidateSettings(const ServerSettings&) { return {}; }
std::string CacheMotd(std::string_view) { return {}; }

int StartUp(Server&, std::string_view, const PortOpener&) { return 1; }
void RunPass(Server&) {}
void WaitIfIdle(Server&) {}
int RunMainLoop(Server&) { return 0; }
void ShutDown(Server&) {}
void FillListeners(Server&) {}

int CreateSocket(Server&) { return -1; }
void SetSocketOption(Server&, int, int, int) {}
int OpenListener(Server&, int) { return -1; }
void ReArmListener(Server&, int) {}
// -1 equals no LinkState, whose values run from 0 (kNeverPolled) to 5 (kNoSocket).
int PollLinkState(Server&, int) { return -1; }
std::string ReceiveChunk(Server&, int) { return {}; }
void SendLine(Server&, int, std::string_view) {}
void CloseSocket(Server&, int) {}
int CloseLink(Server&, int) { return 0; }
void FlushSocket(Server&, int) {}
void ReleaseSocket(Server&, int) {}
void ReleaseAllSockets(Server&) {}
std::string AddressText(const std::array<std::uint8_t, 4>&) { return {}; }
std::int64_t MakeTimeStamp(std::string_view, double, int) { return 0; }
std::int64_t CurrentTimeStamp(Server&) { return 0; }

void PollConsole(Server&) {}
void DrawPromptLine(Server&) {}

}  // namespace kelpvane
