#pragma once
// conf/bans.txt: the console's bans over restarts. One ban a line, "MASK EXPIRY" and
// LF: the block as BlockText writes it, and the second (since 1970 UTC, as the
// server's `now` counts) at which it ends, 0 for a ban until it is lifted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ports/files.h"
#include "ports/text_console.h"

namespace kelpvane {

struct AddressBan;

// The file's text for `bans`, in their order.
std::string BansFileText(const std::vector<AddressBan>& bans);

enum class BansFileState { kMissing, kUnreadable, kRead };

// Reads conf/bans.txt into `bans` (emptied first): the bans still in force at `now`, in
// the file's order; a block on several lines keeps its first place and the expiry of
// the last of them still in force. Lines end in LF or CR LF; empty ones are skipped,
// and every other line that is not a block, one space and a non-negative whole number
// is reported on `console` and skipped. Creates and writes nothing.
BansFileState LoadBansFile(Files& files, TextConsole& console, std::int64_t now,
                           std::vector<AddressBan>& bans);

// The line that sums up a reading: "Bans: conf/bans.txt, 2 in force." and the like.
std::string BansFileSummary(BansFileState state, std::size_t inForce);

}  // namespace kelpvane
