#pragma once
// The process's start: its standard descriptors and its command line.

#include <optional>
#include <string>

namespace kelpvane {

// Opens each of the standard descriptors 0..2 that is closed on the null device, so no
// socket or file the server opens later lands on one of them.
void OpenMissingStandardDescriptors();

// The command-line text: the arguments after the program name joined with spaces.
std::string JoinArguments(int argc, const char* const* argv);

// The exit code of a command line with an unknown option.
inline constexpr int kUsageExit = 2;

// The usage text that --help prints.
std::string UsageText();

// The first argument that begins with "--" and is not one of the options, or nothing.
// Other arguments are the command-line text, of which only "/50" is read.
std::optional<std::string> UnknownOption(int argc, const char* const* argv);

// The text to print and exit with for --help or --version; nothing for a normal start.
std::optional<std::string> InformationRequested(int argc, const char* const* argv);

// True when the command line asks for a password hash instead of a server.
bool HashPasswordRequested(int argc, const char* const* argv);

// True when the command line asks for a check of the configuration instead of a server.
bool CheckRequested(int argc, const char* const* argv);

}  // namespace kelpvane
