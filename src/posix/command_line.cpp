/*
 * Prepares the standard descriptors and interprets the program's arguments. The queries scan argv
 * from index 1, keep no state and print nothing, so the caller decides what to output and when to
 * exit. UnknownOption checks arguments against one table, while the other queries compare with
 * their own literals.
 */
#include "posix/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/settings.h"

namespace kelpvane {

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD changes nothing and fails with EBADF when the number is not open, so open
    // descriptors are left as they are.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is this one.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // The number differs when a lower one could not be filled: if opening for 0 failed, the open
    // for 1 may return 0, which would leave standard input write-only.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

namespace {

// An option handled elsewhere must be listed here too, or UnknownOption reports it as unknown.
constexpr std::string_view kOptions[] = {"--help", "--version", "--hash-password", "--check"};

}  // namespace

std::optional<std::string> UnknownOption(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // A search limited to position 0 is a prefix test, so "/50" and "a--b" are passed over while a
    // bare "--" goes on to the table and is reported.
    if (argument.rfind("--", 0) != 0) continue;
    bool known = false;
    for (std::string_view option : kOptions) known = known || argument == option;
    if (!known) return std::string(argument);
  }
  return std::nullopt;
}

// The earlier argument wins when both are given: "--help --version" yields the usage text.
std::optional<std::string> InformationRequested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--version") return ServerSettings{}.version + "\n";
    if (argument == "--help") return UsageText();
  }
  return std::nullopt;
}

std::string UsageText() {
  return "Usage: kelpvane [/50] [--help] [--version] [--hash-password] [--check]\n"
         "Runs the IRC server with the settings in conf/ircd.ini of the working\n"
         "directory, the message of the day in conf/motd.txt and the operators in\n"
         "conf/opers.ini (both created when missing).\n"
         "  /50              use a 50-row console screen (also inside a longer word)\n"
         "  --help           show this text and exit\n"
         "  --version        show the version and exit\n"
         "  --hash-password  read a password (without echo on a terminal, or one\n"
         "                   line from a pipe), print its hash for conf/opers.ini\n"
         "                   and exit\n"
         "  --check          read conf/ircd.ini as a start would, print the settings\n"
         "                   and exit 0 when they can work, or 1 with the reason;\n"
         "                   opens no socket and creates no file, so a port that\n"
         "                   another program holds is found only by a real start\n"
         "Any other argument that begins with two dashes is refused (exit 2).\n";
}

namespace {

// Matches a whole argument, so "--check=1" does not count as "--check".
bool HasArgument(int argc, const char* const* argv, std::string_view word) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == word) return true;
  }
  return false;
}

}  // namespace

bool HashPasswordRequested(int argc, const char* const* argv) {
  return HasArgument(argc, argv, "--hash-password");
}

bool CheckRequested(int argc, const char* const* argv) {
  return HasArgument(argc, argv, "--check");
}

}  // namespace kelpvane
