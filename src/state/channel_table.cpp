#include "state/channel_table.h"

namespace kelpvane {

// A number outside 1..30 reaches the unused slot 0, which no lookup ever finds, so a
// stray number cannot touch a real channel.
ChannelRecord& ChannelTable::operator[](int c) {
  return slots[static_cast<std::size_t>(IsChannel(c) ? c : 0)];
}
const ChannelRecord& ChannelTable::operator[](int c) const {
  return slots[static_cast<std::size_t>(IsChannel(c) ? c : 0)];
}

}  // namespace kelpvane
