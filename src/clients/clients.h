#pragma once
// The operations on the connection table's slots: clearing them, receiving into them,
// nicks and user modes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace kelpvane {

struct ClientRecord;
struct Server;

// Clears who the client was: registration, names, modes, channels, status, away text.
void ClearIdentity(ClientRecord& client);
// Drops the unread input and the skipping of an over-long line, so that a slot's old
// link's input never reaches its next client.
void ClearReceiveState(ClientRecord& client);
// Clears the client part of slot n (identity, linkClosed, peer address); handle, link
// state, buffer and times stay.
void ResetSlot(Server& server, int n);

// Up to 1024 received bytes of slot n (possibly none) into the start of `buffer`; the
// count. Notes the peer address.
std::size_t ReceiveInto(Server& server, int n, std::span<char> buffer);
// The same, as a text.
std::string ReceiveChunk(Server& server, int n);

// The kept nick characters, cut to NICKLEN; a single space for a reserved name.
std::string CleanNick(const ServerSettings& settings, std::string_view requested,
                      std::string_view moreChars = {});
// The characters the standard dialect allows in a nick beyond the configured ones: the
// rest of those clients expect ({}\ and ^ `). CASEMAPPING=ascii folds none of them.
inline constexpr std::string_view kStandardNickChars = "{}\\^`";
// The connection whose nick equals `name` (ASCII case-insensitive), or 0.
int FindNick(const Server& server, std::string_view name);

// Adds the letters `target` lacks and announces them; setter 0 is the server.
void AddUserModes(Server& server, int target, int setter, std::string_view letters);

}  // namespace kelpvane
