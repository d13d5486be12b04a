#pragma once
// kelpvane --hash-password: a crypt(3) hash for the password field of conf/opers.ini.

#include <string>

namespace kelpvane {

// A new hash of `password` with fresh random salt: yescrypt ("$y$"), or SHA-512 ("$6$")
// where libcrypt has no yescrypt. Empty when neither can be made.
std::string MakePasswordHash(const std::string& password);

// Reads one password from standard input (without echo, and asked twice, on a
// terminal; one line from a pipe) and prints its hash and a newline. Returns the exit
// code: 0, or 1 with a message on standard error. The terminal's echo is restored on
// every way out, a signal's included.
int RunHashPassword();

}  // namespace kelpvane
