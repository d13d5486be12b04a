// Placeholders for operations not written yet; each goes when its real one arrives.
#include "channels/channel_table.h"
#include "commands/dispatcher.h"
#include "core/server.h"

namespace kelpvane {

void HandleJoin(Server&, int) {}
void HandlePart(Server&, int) {}
void HandleNames(Server&, int) {}
void HandleTopic(Server&, int) {}
void AddMember(Server&, int, int) {}
void PartChannel(Server&, int, int) {}
void SendNamesReply(Server&, int, int) {}
void SendTopicReply(Server&, int, int) {}
void HandleChannelMode(Server&, int, const std::string&) {}
void ChangeChannelModes(Server&, int, int, std::string) {}
void HandleKick(Server&, int) {}
void HandleMode(Server&, int) {}
void HandleUserMode(Server&, int, const std::string&) {}
void HandleMessage(Server&, int) {}
void SystemCommand(Server&, int, std::string_view) {}

}  // namespace kelpvane
