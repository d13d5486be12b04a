/*
 * Writes result lines to standard output, flushing each so a reader on a pipe sees it at once.
 */
#include "figures.h"

#include <cstdio>

void PrintFigure(const std::string& name, double value, const std::string& unit, int decimals) {
  // A value of 41.6 in "us" with 0 decimals ends as "42 us".
  std::printf("%s %.*f %s\n", name.c_str(), decimals, value, unit.c_str());
  std::fflush(stdout);
}

void PrintFailure(const std::string& name, const std::string& unit, const std::string& reason) {
  std::printf("%s FAIL %s %s\n", name.c_str(), unit.c_str(), reason.c_str());
  std::fflush(stdout);
}

void PrintNote(const std::string& text) {
  std::printf("# %s\n", text.c_str());
  std::fflush(stdout);
}
