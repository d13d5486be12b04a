// The warning about an operator file that others may read while it holds passwords
// that are not hashes: shared by the start-up and `kelpvane --check`.

#include <algorithm>
#include <string>
#include <vector>

#include "base/conf_files.h"
#include "commands/oper_file.h"
#include "loop/configuration.h"

namespace kelpvane {

namespace {

// A hash field begins with "$" (yescrypt, SHA-512, bcrypt); anything else is compared as
// the password itself.
bool HoldsPlainPassword(const std::string& text) {
  std::vector<OperEntry> entries = ReadOperEntries(text);
  return std::any_of(entries.begin(), entries.end(), [](const OperEntry& entry) {
    return entry.password.empty() || entry.password[0] != '$';
  });
}

}  // namespace

void WarnOfReadablePlainPasswords(Files& files, TextConsole& console) {
  if (!files.ReadableByOthers(kOpersPath)) return;
  std::string text;
  if (!files.ReadFile(kOpersPath, text) || !HoldsPlainPassword(text)) return;
  console.WriteLine(std::string("Warning: ") + kOpersPath +
                    " holds plain-text passwords and other users may read it; run chmod 600 " +
                    kOpersPath + ".");
}

}  // namespace kelpvane
