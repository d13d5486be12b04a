#pragma once
// The number reader of the settings file and of the console's arguments.

#include <string_view>

namespace kelpvane {

// The number at the start of `value`, as the settings file reads it: leading spaces
// skipped, sign, digits and fraction, rounded half to even; no number gives 0.
double ReadNumber(std::string_view value);

}  // namespace kelpvane
