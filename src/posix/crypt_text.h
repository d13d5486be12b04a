#pragma once
// One crypt(3) call with its scratch space wiped afterwards, for the password check and
// for --hash-password.

#include <string>

namespace kelpvane {

// What crypt makes of `phrase` with `setting` (a hash, or a text beginning with '*' when
// it refuses the setting); empty when it gives nothing. Its scratch space, which holds
// traces of the phrase, is wiped with explicit_bzero (which the compiler keeps before
// the free) on every way out.
std::string CryptText(const std::string& phrase, const char* setting);

}  // namespace kelpvane
