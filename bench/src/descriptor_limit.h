#pragma once

#include <string>

// Makes room for at least needed open descriptors: raises the soft RLIMIT_NOFILE up to the
// hard one when it is lower. False, with the reason in error, when even the hard limit
// is too low; a note says when the soft limit was raised.
bool EnsureDescriptors(int needed, std::string& error);
