#pragma once
// The channel table: 30 channel slots numbered 1..30 (a slot is free while its name
// is empty), as records. Membership is kept on both sides: here and in each client's
// channelList. The operations and the channel commands live in channels/.

#include <array>
#include <cstdint>
#include <string>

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
  std::array<ChannelRecord, kMaxChannels + 1> slots;  // slot 0 unused

  // Channel c (1..30); any other number gives the unused slot 0.
  ChannelRecord& operator[](int c);
  const ChannelRecord& operator[](int c) const;
};

// True for a channel number 1..30.
inline bool IsChannel(int c) {
  return c >= 1 && c <= kMaxChannels;
}

}  // namespace kelpvane
