// Cutting echoed and relayed texts to the room of a 512-byte line.

#include "irc/line_room.h"

#include "state/connection_table.h"

namespace kelpvane {

std::size_t RoomAfter(std::size_t used) {
  return used >= kLineLimit ? 0 : kLineLimit - used;
}

std::string_view CutToRoom(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t cut = room;
  // A continuation byte (10xxxxxx) would leave half a character behind.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace kelpvane
