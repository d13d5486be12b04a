#pragma once
// The capabilities a client of the standard dialect can ask for with CAP REQ, as bits of
// ClientRecord::caps. A client that never sent CAP holds none, and sees every line as a
// client of the classic dialect would.

#include <cstdint>

namespace kelpvane {

using CapSet = std::uint16_t;

inline constexpr CapSet kCapAwayNotify = 1U << 0;
inline constexpr CapSet kCapCapNotify = 1U << 1;
inline constexpr CapSet kCapEchoMessage = 1U << 2;
inline constexpr CapSet kCapMultiPrefix = 1U << 3;
inline constexpr CapSet kCapServerTime = 1U << 4;
inline constexpr CapSet kCapUserhostInNames = 1U << 5;

}  // namespace kelpvane
