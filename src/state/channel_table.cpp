#include "state/channel_table.h"

#include <cstddef>

namespace kelpvane {

namespace {

bool Inside(const ChannelTable& table, int c) {
  return c >= 1 && static_cast<std::size_t>(c) < table.slots.size();
}

}  // namespace

// A number outside the table reaches the unused slot 0, which no lookup ever finds, so
// a stray number cannot touch a real channel.
ChannelRecord& ChannelTable::operator[](int c) {
  return slots[Inside(*this, c) ? static_cast<std::size_t>(c) : 0];
}
const ChannelRecord& ChannelTable::operator[](int c) const {
  return slots[Inside(*this, c) ? static_cast<std::size_t>(c) : 0];
}

}  // namespace kelpvane
