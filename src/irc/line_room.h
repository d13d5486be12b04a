#pragma once
// Keeping a standard-dialect line within 512 bytes: a text that the server echoes or relays
// is cut to the room the rest of its line leaves.

#include <cstddef>
#include <string_view>

namespace kelpvane {

// The bytes left for one text in a line whose other parts take `used` bytes, CR LF aside;
// 0 when they already fill the line.
std::size_t RoomAfter(std::size_t used);
// `text` cut to at most `room` bytes, never inside a UTF-8 character.
std::string_view CutToRoom(std::string_view text, std::size_t room);

}  // namespace kelpvane
