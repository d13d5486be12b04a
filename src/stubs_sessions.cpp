// Placeholders for operations not written yet; each goes when its real one arrives.
#include "channels/channel_table.h"
#include "clients/connection_table.h"
#include "commands/dispatcher.h"
#include "commands/replies.h"
#include "core/server.h"

namespace kelpvane {

// Finds channel records by number and answers the session, command and reply calls with constants.
// Only the ChannelTable operators reach stored data; the rest read and change nothing, so the
// Server is the same after the call as before it. The functions that return an int answer 0, and
// those that return text give an empty string. None of them calls another, so they need no order
// among themselves.
void ServiceClient(Server&, int) {}
std::string CleanNick(const ServerSettings&, std::string_view) { return {}; }
void SetNick(Server&, int, const std::string&) {}
void AddUserModes(Server&, int, int, std::string_view) {}
std::string MakeCloakedHost(const CloakKey&, std::string_view) { return {}; }
void RegistrationStep(Server&, int) {}
void HandleNick(Server&, int) {}
void HandleUser(Server&, int) {}
void DisconnectClient(Server&, int, std::string) {}
void DropMembership(Server&, int, int) {}
void HandleQuit(Server&, int) {}

// at() checks the index: with 10 channels the table has entries 0..10, so 0 and 10 pass, while 11
// and -1 throw std::out_of_range.
ChannelRecord& ChannelTable::operator[](int c) { return slots.at(static_cast<std::size_t>(c)); }
const ChannelRecord& ChannelTable::operator[](int c) const {
  return slots.at(static_cast<std::size_t>(c));
}
// 0 lies outside the numbers IsChannel accepts (1..count), so it cannot be taken for a channel;
// CreateChannel answers the same.
int FindChannel(const Server&, std::string_view) { return 0; }
int CreateChannel(Server&, const std::string&) { return 0; }
void DestroyChannel(Server&, int) {}
void SendToChannel(Server&, int, int, std::string_view) {}
int ChannelHasAnyMode(const Server&, int, std::string_view) { return 0; }
int MemberHasAnyStatus(const Server&, int, int, std::string_view) { return 0; }
int UserHasAnyMode(const Server&, int, std::string_view) { return 0; }
std::string StatusSymbol(const Server&, int, int) { return {}; }
void AddStatusLetter(Server&, int, int, char) {}
void RemoveStatusLetter(Server&, int, int, char) {}
std::string CleanChannelName(const ServerSettings&, std::string_view) { return {}; }
int WildcardMatch(std::string_view, std::string_view) { return 0; }
std::string CompleteBanMask(std::string_view) { return {}; }
int IsBanned(const Server&, int, int) { return 0; }

void DispatchLine(Server&, int) {}
void SplitParams(Server&, std::string&, int) {}
std::string StripColon(std::string_view) { return {}; }
// 0 is no connection number to IsConnection, but entry 0 exists in a sized table: used as an index
// without that check, it would pass at() and reach a record.
int FindNick(const Server&, std::string_view) { return 0; }
void HandlePing(Server&, int) {}
void HandlePong(Server&, int) {}
void HandleVersion(Server&, int) {}
void HandleInfo(Server&, int) {}
void HandleMotd(Server&, int) {}
void HandleWho(Server&, int) {}
void HandleIson(Server&, int) {}
void HandleWhois(Server&, int) {}
void SendMotd(Server&, int) {}
void SendInfo(Server&, int) {}
void SendWhoisReply(Server&, int, int) {}

std::string ErrorText(int, std::string_view) { return {}; }
void SendErrorReply(Server&, int, int, std::string_view) {}
std::string UserPrefix(const Server&, int) { return {}; }
std::string SystemPrefix(const Server&) { return {}; }
std::string NumericHead(const Server&, std::string_view, int) { return {}; }

}  // namespace kelpvane
