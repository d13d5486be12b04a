#pragma once
// The files the server reads and writes under conf/, relative to the working directory.

namespace kelpvane {

// The settings, read once at the start and by `kelpvane --check`.
inline constexpr char kSettingsPath[] = "conf/ircd.ini";
// The message of the day, which the start-up creates empty when it is missing.
inline constexpr char kMotdPath[] = "conf/motd.txt";
// The operator credentials, which OPER reads each time it is used.
inline constexpr char kOpersPath[] = "conf/opers.ini";
// The console's bans, kept over restarts.
inline constexpr char kBansPath[] = "conf/bans.txt";

}  // namespace kelpvane
