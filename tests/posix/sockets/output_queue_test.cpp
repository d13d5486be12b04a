// One socket's output queue: every byte queued comes out once and in order, however the
// writes that take it are cut, also across the compaction of a long-lived queue.

#include "posix/sockets/output_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace kelpvane {
namespace {

// Bytes whose value tells their place: a byte repeated or skipped anywhere shows.
std::string Pattern(std::size_t from, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = from + i;
    bytes[i] = static_cast<char>((at ^ (at >> 8) ^ (at >> 16)) & 0xff);
  }
  return bytes;
}

// Compaction starts once more than this much has been written and it is most of the queue.
constexpr std::size_t kCompactAfter = 65536;

TEST(OutputQueueTest, EveryByteComesOutOnceInOrderAcrossCompaction) {
  struct Case {
    const char* name;
    std::size_t queued;               // appended up front
    std::vector<std::size_t> writes;  // what each write takes; the last repeats
    std::size_t appendedPerWrite;     // appended after each write, as a busy peer gets
  };
  std::vector<Case> cases = {
      {"exactly at the threshold, then one byte more", 131000, {kCompactAfter, 1, 7}, 0},
      {"just above the threshold at once", 131000, {kCompactAfter + 1, 4096}, 0},
      {"written part not yet most of the queue", 300000, {kCompactAfter + 1, 100000, 7}, 0},
      {"small writes across the threshold", 131000, {1000, 999, 13}, 0},
      {"a queue fed while it drains", 70000, {1500}, 1000},
      {"everything at once after a compaction", 140000, {kCompactAfter + 10, 1000000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputQueue queue;
    queue.Append(Pattern(0, c.queued));
    std::size_t appended = c.queued;
    std::string out;
    for (std::size_t turn = 0; !queue.Empty() && turn < 50000; ++turn) {
      std::size_t take = c.writes[std::min(turn, c.writes.size() - 1)];
      std::string_view pending = queue.Pending();
      out.append(pending.substr(0, take));
      queue.Drop(take);
      // Fed only while the total stays bounded, so the queue does empty.
      if (c.appendedPerWrite > 0 && appended < 400000) {
        queue.Append(Pattern(appended, c.appendedPerWrite));
        appended += c.appendedPerWrite;
      }
      ASSERT_EQ(queue.Size(), appended - out.size()) << "after write " << turn;
      // A byte repeated or lost shows at the front of what is left.
      std::size_t front = std::min<std::size_t>(queue.Size(), 64);
      ASSERT_TRUE(queue.Pending().substr(0, front) == Pattern(out.size(), front))
          << "the pending bytes after write " << turn << " (" << out.size() << " written)";
    }
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(out.size(), appended);
    EXPECT_TRUE(out == Pattern(0, appended));
  }
}

TEST(OutputQueueTest, ClearForgetsEverythingAndTheQueueCanBeUsedAgain) {
  OutputQueue queue;
  queue.Append(Pattern(0, 100000));
  queue.Drop(1000);  // some written, not enough to compact
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  EXPECT_TRUE(queue.Pending().empty());
  queue.Append("abc");
  queue.Drop(1);
  EXPECT_EQ(queue.Pending(), "bc");
}

// A JOIN to a channel of 250 queues a line from every member on every connection at
// once; the storage of such a burst must not stay with each queue once it is written,
// while the few hundred bytes of everyday lines keep theirs rather than churn the heap.
TEST(OutputQueueTest, AnEmptiedQueueGivesBackTheStorageOfABurstOnly) {
  struct Case {
    const char* name;
    std::size_t queued;
    std::vector<std::size_t> writes;
    bool keepsStorage;
  };
  const std::size_t kept = OutputQueue::kKeptCapacity;
  std::vector<Case> cases = {
      {"a burst written at once", 12000, {12000}, false},
      {"a burst written in pieces", 12000, {5000, 5000, 2000}, false},
      {"a burst past the compaction", 200000, {kCompactAfter + 1, 200000}, false},
      {"everyday lines", 300, {300}, true},
      {"just at what is kept", kept, {kept}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputQueue queue;
    queue.Append(Pattern(0, c.queued));
    std::size_t heldFull = queue.Held();
    for (std::size_t take : c.writes) {
      // Storage is given back only once everything is written, never from under bytes.
      ASSERT_FALSE(queue.Empty());
      queue.Drop(take);
    }
    ASSERT_TRUE(queue.Empty());
    if (c.keepsStorage) {
      EXPECT_EQ(queue.Held(), heldFull);
    } else {
      EXPECT_LE(queue.Held(), kept);
    }
    queue.Append("abc");  // and the queue is as usable as a new one
    EXPECT_EQ(queue.Pending(), "abc");
  }
}

}  // namespace
}  // namespace kelpvane
