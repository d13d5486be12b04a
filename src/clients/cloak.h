#pragma once
// The keyed hash behind the cloaked host.

#include <cstdint>
#include <string_view>

#include "base/cloak_key.h"

namespace kelpvane {

// SipHash-2-4 of `message` under the 16-byte `key` (key bytes taken little-endian).
std::uint64_t SipHash24(const CloakKey& key, std::string_view message);

}  // namespace kelpvane
