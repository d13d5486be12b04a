#pragma once
// The channel commands: JOIN, PART, NAMES, TOPIC, the channel form of MODE, and KICK,
// with the replies that other commands send too.

#include <string>

namespace kelpvane {

struct Server;

void HandleJoin(Server& server, int n);
void HandlePart(Server& server, int n);
void HandleNames(Server& server, int n);
void HandleTopic(Server& server, int n);
void SendNamesReply(Server& server, int n, int c);
// The 366 that ends a NAMES reply for `name`.
void SendEndOfNames(Server& server, int n, const std::string& name);
void SendTopicReply(Server& server, int n, int c);

// MODE with a target that begins with "#"; `target` already split off.
void HandleChannelMode(Server& server, int n, const std::string& target);
void HandleKick(Server& server, int n);

// The longest kick reason the standard dialect relays (KICKLEN). With the longest nick,
// host and channel name the default settings allow, the rest of a KICK line takes about
// 200 bytes, so 255 bytes of reason still fit in 512; the line room cut stays behind it.
inline constexpr int kKickReasonLength = 255;

}  // namespace kelpvane
