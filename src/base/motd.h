#pragma once
// The message of the day as it is kept in memory and sent.

#include <string>
#include <string_view>

namespace kelpvane {

// The message-of-the-day cache made from the file's bytes: each line ended by one CR,
// empty lines as a single space, every run of CRs and LFs turned into one CR.
std::string CacheMotd(std::string_view fileText);

}  // namespace kelpvane
