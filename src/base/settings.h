#pragma once
// ServerSettings: the built-in limits and texts and the values of conf/ircd.ini.
// Filled at start-up; a reload replaces the values of the keys that may change live.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/address_block.h"
#include "base/version.h"

namespace kelpvane {

// The most addresses `bind` may name.
inline constexpr int kMostBindAddresses = 8;

// The connection and channel slots when maxclients and maxchannels are absent.
inline constexpr int kDefaultConnections = 30;
inline constexpr int kDefaultChannels = 30;
// The most slots either setting allows: member and channel lists hold one byte per slot
// number, and 0 means none, so 255 is the highest number a list can hold.
inline constexpr int kSlotCeiling = 255;
inline constexpr int kMaxBans = 30;
inline constexpr int kParamCount = 20;
// Seconds a connection (or a TLS handshake) may stay unregistered before it counts
// against maxunregperaddress: long enough for any client that registers at once.
inline constexpr int kRegistrationGraceSeconds = 2;

// Which dialect of the protocol the server speaks: the classic one, byte for byte as the
// server always has, or the standard one that current clients expect.
enum class Dialect { kClassic, kStandard };

struct ServerSettings {
  std::string version = "Kelpvane-" KELPVANE_VERSION_NUMBER "-testing";
  std::string nickChars = "abcdefghijklmnopqrstuvwxyz1234567890-_[]|";
  std::string channelChars = "#abcdefghijklmnopqrstuvwxyz1234567890-_[]";
  int maxConnections = kDefaultConnections;  // maxclients: the connection slots
  int maxChannels = kDefaultChannels;        // maxchannels: the channel slots
  int flood = 20;
  int nickLength = 32;  // NICKLEN
  int channelNameLength = 50;
  int topicLength = 350;  // TOPICLEN
  int awayLength = 160;   // AWAYLEN
  int timezone = 0;       // hours east of UTC
  int port = 0;           // 1..65535 once start-up has accepted it
  int maxusers = 0;       // read and kept; nothing uses it
  int tlsport = 0;        // 0: no TLS
  std::string tlscert;    // PEM files, relative to the working directory
  std::string tlskey;
  std::string hostname;
  std::string network;
  std::int64_t pinginterval = 0;  // kept wide so that start-up can refuse what
  std::int64_t pingtimeout = 0;   // does not fit 32 bits
  // A connection that has not registered this many seconds after its accept is closed;
  // 0: never.
  std::int64_t registertimeout = 60;
  // Connections from one peer address at once, and of those the ones still registering;
  // 0: no limit.
  int maxperaddress = 0;
  int maxunregperaddress = 0;
  // The event log: a file it is appended to (empty: none), and whether the console's
  // message area shows it on a terminal (0 or 1).
  std::string logfile;
  int showevents = 0;
  // "classic" or "standard", as written (any case); read into `dialect`.
  std::string protocol = "classic";
  Dialect dialect = Dialect::kClassic;
  // The server password of the standard dialect: a crypt(3) hash or a plain text, as in
  // conf/opers.ini; empty: none.
  std::string password;
  std::string exempt;                      // as written: addresses and blocks, comma-separated
  std::vector<AddressBlock> exemptBlocks;  // read from it; no limit and no ban applies to them
  // The addresses the plain and the TLS port listen on, as written, comma-separated;
  // empty: every IPv4 address. "::" is every IPv6 address and, where the system allows,
  // every IPv4 one too.
  std::string bind;
  std::vector<IpAddress> bindAddresses;  // read from it
  std::string motdText;                  // lines each ended by one CR
  std::string createdText;               // MM-DD-YYYY at HH:MM:SS
};

// Applies the lines of an ircd.ini text to `settings` (CR LF, LF and lone CR ends),
// each key as its row in base/setting_keys.h reads it. Numbers are stored rounded and
// clamped to their field's type; ValidateSettings tells whether they fit.
// Returns a warning for each line that is not read as written, in the file's order:
// `Warning: conf/ircd.ini line N: ...` for an unknown key (the line is skipped), a key
// that has no effect, and a number value that is no number, has text after its number
// or loses a fraction. Lines that begin with ";" or "#" are comments and warn of nothing.
// The warnings change nothing of what is stored.
std::vector<std::string> ParseSettings(std::string_view text, ServerSettings& settings);

// Why `settings` cannot work, naming the key and the reason; empty when they can.
// Whether the port can really be listened on is found out later, by the platform.
std::string ValidateSettings(const ServerSettings& settings);

// The refusal of a setting: "Bad setting in conf/ircd.ini: <key> <problem>."
std::string BadSetting(std::string_view key, std::string_view problem);

}  // namespace kelpvane
