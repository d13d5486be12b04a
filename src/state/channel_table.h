#pragma once
// The channel table: channel slots numbered 1..count (maxchannels, 30 when absent; a
// slot is free while its name is empty), as records, sized at start-up. Membership is kept on both
// sides: here and in each client's channelList. The operations and the channel commands live in
// channels/.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"

namespace kelpvane {

struct ChannelRecord {
  std::string name;     // as created, after CleanChannelName; empty = free slot
  std::string members;  // one char per connection number, in joining order
  std::string modes;    // letters without sign, in the order set
  int limit = 0;        // shown while l is set, never enforced
  std::int64_t createdAt = 0;
  std::string topic;
  std::string topicSetter;
  std::int64_t topicSetAt = 0;
  std::array<std::string, kMaxBans + 1> bans;  // slots 1..30, as typed
};

struct ChannelTable {
  // Slot 0 unused; kDefaultChannels slots until SizeTables sizes the table.
  std::vector<ChannelRecord> slots = std::vector<ChannelRecord>(kDefaultChannels + 1);
  // Bumped each time a channel is made or destroyed: a count of the channels in use
  // stays true while it is unchanged, so a pass need not walk the slots to learn it.
  std::uint64_t changes = 0;

  // The number of slots, 1..kSlotCeiling.
  int Count() const { return static_cast<int>(slots.size()) - 1; }
  // Channel c (1..Count()); any other number gives the unused slot 0.
  ChannelRecord& operator[](int c);
  const ChannelRecord& operator[](int c) const;
};

}  // namespace kelpvane
