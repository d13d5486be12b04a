#pragma once
// The key behind every cloaked host of one run: drawn once at start-up, never shown.

#include <array>
#include <cstdint>

namespace kelpvane {

using CloakKey = std::array<std::uint8_t, 16>;

}  // namespace kelpvane
