// Reading conf/ircd.ini: keys, values, numbers, line ends, and the values refused.

#include "base/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/number.h"

namespace kelpvane {
namespace {

// The settings a file's text gives, each field as the echo or a check would read it.
struct Parsed {
  // Parse fills these fields by position, so their order must match its initializer list. Port and
  // timezone are both int, and swapping them would still compile.
  int port = 0;
  int timezone = 0;
  int flood = 20;
  int maxusers = 0;
  std::string hostname;
  std::string network;
  // The two times are 64 bits wide because the tests read back 99999999999 and INT64_MIN, which a
  // 32-bit int cannot hold.
  std::int64_t pinginterval = 0;
  std::int64_t pingtimeout = 0;
};

// Starts from new settings, so a key missing from the text shows its default. The warnings that
// ParseSettings returns are dropped, and ValidateSettings is not run, so values it would refuse,
// such as port 0, still come through.
Parsed Parse(const std::string& text) {
  ServerSettings settings;
  ParseSettings(text, settings);
  return Parsed{settings.port,     settings.timezone, settings.flood,        settings.maxusers,
                settings.hostname, settings.network,  settings.pinginterval, settings.pingtimeout};
}

// Each row checks one int, one text and one 64-bit number. Where the text does not set a field,
// the row expects 0 or an empty string, which is what new settings hold.
struct ParseCase {
  const char* name;
  std::string text;
  int port;
  std::string hostname;
  std::int64_t pinginterval;
};

// A key runs up to the first space and the rest of the line is its value, so "port=7000" is one
// long key that matches nothing. In "port  4" the value is " 4", and reading the number skips that
// space. CR LF, a lone LF and a lone CR each end a line, and the last line needs no end.
TEST(ParseSettings, KeysValuesAndLineEnds) {
  const std::vector<ParseCase> cases = {
      {"key in capitals", "PORT 7000\r\n", 7000, "", 0},
      {"no space is a key without value", "port=7000\r\n", 0, "", 0},
      {"spaces leave the hostname", "hostname my host . net\r\n", 0, "myhost.net", 0},
      {"a later line wins", "port 6667\r\nport 7000\r\n", 7000, "", 0},
      {"key alone is an empty value", "pinginterval 90\r\npinginterval\r\n", 0, "", 0},
      {"LF-only ends", "port 6668\nhostname a\npinginterval 30\n", 6668, "a", 30},
      {"lone CR ends", "port 6669\rhostname b\rpinginterval 31\r", 6669, "b", 31},
      {"mixed ends, no end on the last line", "port 1\r\n\nhostname c\r\r\npinginterval 32", 1, "c",
       32},
      {"unknown keys and comments", "; port 1\r\n#port 2\r\nports 3\r\nport  4\r\n", 4, "", 0},
      {"value keeps its case, key does not", "HostName Irc.Example\r\n", 0, "Irc.Example", 0},
      {"empty file", "", 0, "", 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = Parse(c.text);
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(parsed.hostname, c.hostname);
    EXPECT_EQ(parsed.pinginterval, c.pinginterval);
  }
}

TEST(ParseSettings, EveryKeySetsItsField) {
  // The six numbers all differ, so a key that wrote into another key's field would fail at least
  // one check.
  Parsed parsed = Parse(
      "hostname irc.test\r\nnetwork Test Net\r\nport 6667\r\ntimezone -5\r\n"
      "pinginterval 90\r\npingtimeout 120\r\nflood 7\r\nmaxusers 5\r\n");
  EXPECT_EQ(parsed.hostname, "irc.test");
  // The network name loses its inner spaces, just as the hostname does.
  EXPECT_EQ(parsed.network, "TestNet");
  EXPECT_EQ(parsed.port, 6667);
  EXPECT_EQ(parsed.timezone, -5);
  EXPECT_EQ(parsed.pinginterval, 90);
  EXPECT_EQ(parsed.pingtimeout, 120);
  EXPECT_EQ(parsed.flood, 7);
  EXPECT_EQ(parsed.maxusers, 5);
}

// The slot count is maxConnections, which the maxclients key sets. It stays at its default of 30
// whatever maxusers says.
TEST(ParseSettings, MaxusersDoesNotChangeTheSlotCount) {
  ServerSettings settings;
  ParseSettings("maxusers 5\r\n", settings);
  EXPECT_EQ(settings.maxConnections, 30);
}

// Clamping goes to the limits of the field's type, not to the range the server accepts, so the bad
// value is still there for ValidateSettings to refuse. Wrapping could hide it: cut to 32 bits,
// 4294973963 would become port 6667 and pass.
TEST(ParseSettings, NumbersBeyondTheFieldsAreClampedNotWrapped) {
  Parsed parsed = Parse(
      "port 99999999999999999999\r\ntimezone -99999999999\r\n"
      "pinginterval 99999999999\r\npingtimeout -1e400\r\n");
  EXPECT_EQ(parsed.port, 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the plain literal
  // with a minus sign would have a wider type.
  EXPECT_EQ(parsed.timezone, -2147483647 - 1);
  EXPECT_EQ(parsed.pinginterval, 99999999999);  // kept, so that it can be refused
  EXPECT_EQ(parsed.pingtimeout, -1);            // "-1e400" reads as -1
}

TEST(ReadNumber, HugeNumbersAreClampedAndTinyOnesAreZero) {
  // Four hundred nines lie beyond the largest double, about 1.8e308. The checks ask only for a
  // size past 1e300, so both infinity and the largest finite value would pass.
  const std::string huge(400, '9');
  EXPECT_GT(ReadNumber(huge), 1e300);
  EXPECT_LT(ReadNumber("-" + huge), -1e300);
  EXPECT_EQ(ReadNumber("0." + std::string(400, '0') + "1"), 0);
  EXPECT_EQ(Parse("port " + huge + "\r\n").port, 2147483647);
  // C++ leaves the conversion of a double outside an integer type's range undefined, so the value
  // has to be limited before it is converted. Here it stops at the 64-bit minimum, and port above
  // stops at the int maximum.
  EXPECT_EQ(Parse("pingtimeout -" + huge + "\r\n").pingtimeout, INT64_MIN);
}

// Settings that work, changed by one field.
ServerSettings Workable() {
  ServerSettings settings;
  // New settings have an empty hostname and port 0, and ValidateSettings refuses both, so these
  // two must be set before any other field can be tested alone.
  settings.hostname = "irc.test";
  settings.port = 6667;
  settings.pinginterval = 90;
  settings.pingtimeout = 120;
  return settings;
}

struct ValidateCase {
  const char* name;
  // A plain function pointer takes only lambdas without captures, so each row writes its values
  // out in the lambda's body.
  void (*change)(ServerSettings&);
  std::string message;  // empty: accepted
};

TEST(ValidateSettings, RefusesWhatCannotWorkNamingKeyAndReason) {
  const std::string head = "Bad setting in conf/ircd.ini: ";
  const std::vector<ValidateCase> cases = {
      {"workable", [](ServerSettings&) {}, ""},
      {"port 0", [](ServerSettings& s) { s.port = 0; },
       head + "port 0 is not a port number (1 to 65535)."},
      {"port 65536", [](ServerSettings& s) { s.port = 65536; },
       head + "port 65536 is not a port number (1 to 65535)."},
      {"port -1", [](ServerSettings& s) { s.port = -1; },
       head + "port -1 is not a port number (1 to 65535)."},
      {"port 65535", [](ServerSettings& s) { s.port = 65535; }, ""},
      {"port 1", [](ServerSettings& s) { s.port = 1; }, ""},
      {"timezone 32768", [](ServerSettings& s) { s.timezone = 32768; },
       head + "timezone 32768 does not fit a 16-bit number (-32768 to 32767)."},
      {"timezone -32768", [](ServerSettings& s) { s.timezone = -32768; }, ""},
      {"flood 0", [](ServerSettings& s) { s.flood = 0; }, head + "flood 0 is below 1."},
      {"flood -3", [](ServerSettings& s) { s.flood = -3; }, head + "flood -3 is below 1."},
      {"flood 32768", [](ServerSettings& s) { s.flood = 32768; },
       head + "flood 32768 does not fit a 16-bit number (-32768 to 32767)."},
      {"flood 1", [](ServerSettings& s) { s.flood = 1; }, ""},
      {"pinginterval -1", [](ServerSettings& s) { s.pinginterval = -1; },
       head + "pinginterval -1 is negative."},
      {"pinginterval 2^31", [](ServerSettings& s) { s.pinginterval = 2147483648; },
       head + "pinginterval 2147483648 does not fit a 32-bit number."},
      {"pinginterval 0", [](ServerSettings& s) { s.pinginterval = 0; }, ""},
      {"pingtimeout -1", [](ServerSettings& s) { s.pingtimeout = -1; },
       head + "pingtimeout -1 is negative."},
      {"pingtimeout 2^31", [](ServerSettings& s) { s.pingtimeout = 2147483648; },
       head + "pingtimeout 2147483648 does not fit a 32-bit number."},
      {"registertimeout -1", [](ServerSettings& s) { s.registertimeout = -1; },
       head + "registertimeout -1 is negative."},
      {"registertimeout 0 turns it off", [](ServerSettings& s) { s.registertimeout = 0; }, ""},
      {"maxperaddress -1", [](ServerSettings& s) { s.maxperaddress = -1; },
       head + "maxperaddress -1 is negative."},
      {"maxunregperaddress 32768", [](ServerSettings& s) { s.maxunregperaddress = 32768; },
       head + "maxunregperaddress 32768 does not fit a 16-bit number (-32768 to 32767)."},
      {"exempt with a bad entry", [](ServerSettings& s) { s.exempt = "10.0.0.1, 10.0.0.300"; },
       head + "exempt 10.0.0.300 is not an IPv4 or IPv6 address or CIDR block."},
      {"exempt with an empty entry", [](ServerSettings& s) { s.exempt = "10.0.0.1,,10.0.0.2"; },
       head + "exempt has an empty entry."},
      {"exempt list", [](ServerSettings& s) { s.exempt = " 10.0.0.1 , 192.168.0.0/16"; }, ""},
      // The bind list holds up to eight addresses: eight are taken, the ninth is one too many.
      {"bind of eight addresses",
       [](ServerSettings& s) { s.bind = "127.0.0.1,::1,::2,::3,::4,::5,::6,::7"; }, ""},
      {"bind of nine addresses",
       [](ServerSettings& s) { s.bind = "127.0.0.1,::1,::2,::3,::4,::5,::6,::7,::8"; },
       head + "bind names more than 8 addresses."},
      // A second socket on an address the list already serves: refused, naming the entry.
      {"bind of one address twice", [](ServerSettings& s) { s.bind = "::1, 127.0.0.1, 0:0::1"; },
       head + "bind lists ::1 twice."},
      {"bind of one IPv4 address twice, once mapped",
       [](ServerSettings& s) { s.bind = "::ffff:127.0.0.1,127.0.0.1"; },
       head + "bind lists 127.0.0.1 twice."},
      {"bind of 0.0.0.0 twice", [](ServerSettings& s) { s.bind = "0.0.0.0, 0.0.0.0"; },
       head + "bind lists 0.0.0.0 twice."},
      {"bind of an IPv4 address beside 0.0.0.0",
       [](ServerSettings& s) { s.bind = "0.0.0.0, 127.0.0.1"; },
       head + "bind lists 127.0.0.1, which 0.0.0.0 already covers."},
      {"bind of an IPv4 address before 0.0.0.0",
       [](ServerSettings& s) { s.bind = "::1, 127.0.0.1, 0.0.0.0"; },
       head + "bind lists 127.0.0.1, which 0.0.0.0 already covers."},
      {"bind of an IPv6 address beside ::", [](ServerSettings& s) { s.bind = "::, ::1"; },
       head + "bind lists ::1, which :: already covers."},
      {"bind of :: twice", [](ServerSettings& s) { s.bind = ":: , 0::0"; },
       head + "bind lists :: twice."},
      // "::" beside IPv4 addresses serves IPv6 alone: no clash.
      {"bind of :: beside IPv4 addresses",
       [](ServerSettings& s) { s.bind = "::, 127.0.0.1, 10.0.0.1"; }, ""},
      {"bind of :: beside 0.0.0.0", [](ServerSettings& s) { s.bind = "0.0.0.0, ::"; }, ""},
      {"bind of 0.0.0.0 beside IPv6 addresses",
       [](ServerSettings& s) { s.bind = "0.0.0.0, ::1, fe80::1"; }, ""},
      {"bind of distinct addresses",
       [](ServerSettings& s) { s.bind = "127.0.0.1, 127.0.0.2, ::1"; }, ""},
      {"maxusers is never refused", [](ServerSettings& s) { s.maxusers = 2147483647; }, ""},
      {"maxclients 0", [](ServerSettings& s) { s.maxConnections = 0; },
       head + "maxclients 0 is not 1 to 255."},
      {"maxclients 256", [](ServerSettings& s) { s.maxConnections = 256; },
       head + "maxclients 256 is not 1 to 255."},
      {"maxclients 1", [](ServerSettings& s) { s.maxConnections = 1; }, ""},
      {"maxclients 255", [](ServerSettings& s) { s.maxConnections = 255; }, ""},
      {"maxchannels -1", [](ServerSettings& s) { s.maxChannels = -1; },
       head + "maxchannels -1 is not 1 to 255."},
      {"maxchannels 256", [](ServerSettings& s) { s.maxChannels = 256; },
       head + "maxchannels 256 is not 1 to 255."},
      {"maxchannels 255", [](ServerSettings& s) { s.maxChannels = 255; }, ""},
      {"showevents 2", [](ServerSettings& s) { s.showevents = 2; },
       head + "showevents 2 is not 0 or 1."},
      {"showevents -1", [](ServerSettings& s) { s.showevents = -1; },
       head + "showevents -1 is not 0 or 1."},
      {"showevents 1", [](ServerSettings& s) { s.showevents = 1; }, ""},
      {"empty hostname", [](ServerSettings& s) { s.hostname.clear(); },
       head + "hostname is empty; the server needs a name."},
      {"tlsport equal to port", [](ServerSettings& s) { s.tlsport = s.port; },
       head + "tlsport 6667 is the plain port as well."},
      {"tlsport beside port", [](ServerSettings& s) { s.tlsport = s.port + 1; }, ""},
      {"protocol standard", [](ServerSettings& s) { s.protocol = "Standard"; }, ""},
      {"protocol unknown", [](ServerSettings& s) { s.protocol = "modern"; },
       head + "protocol \"modern\" is not classic or standard."},
      {"protocol empty", [](ServerSettings& s) { s.protocol.clear(); },
       head + "protocol \"\" is not classic or standard."},
      {"password with protocol classic", [](ServerSettings& s) { s.password = "sesame"; },
       head + "password needs protocol standard; protocol is classic."},
      {"password with protocol standard",
       [](ServerSettings& s) {
         // This row has to change two fields. Workable leaves the protocol at classic, and a
         // password alone is refused there.
         s.password = "sesame";
         s.protocol = "standard";
       },
       ""},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own settings, so one row's change cannot reach the next. The change is
    // made on the fields directly, without ParseSettings, so the dialect is not derived again and
    // the protocol rows test the check of the protocol text itself.
    ServerSettings settings = Workable();
    c.change(settings);
    EXPECT_EQ(ValidateSettings(settings), c.message);
  }
}

// ParseSettings also derives the dialect, from the protocol value that stands once the whole text
// is read. With standard on one line and classic on a later one, the result is classic. The value
// is matched in any case, like the key.
TEST(ParseSettings, TheDialectIsClassicUnlessTheFileSaysStandard) {
  const std::pair<std::string_view, Dialect> cases[] = {
      {"port 6667\r\n", Dialect::kClassic},
      {"protocol classic\r\n", Dialect::kClassic},
      {"protocol standard\r\n", Dialect::kStandard},
      {"PROTOCOL STANDARD\r\n", Dialect::kStandard},
      {"protocol standard\r\nprotocol classic\r\n", Dialect::kClassic},
  };
  for (const auto& [text, dialect] : cases) {
    SCOPED_TRACE(std::string(text));
    ServerSettings settings;
    ParseSettings(text, settings);
    EXPECT_EQ(settings.dialect, dialect);
  }
}

TEST(ParseSettings, ProtectionKeysAndTheirDefaults) {
  // Only port is given, so the checks below read the defaults of the other keys. The time limit
  // for registering is on by default, at 60, while both address limits start at 0.
  ServerSettings absent;
  ParseSettings("port 6667\r\n", absent);
  EXPECT_EQ(absent.registertimeout, 60);
  EXPECT_EQ(absent.maxperaddress, 0);
  EXPECT_EQ(absent.maxunregperaddress, 0);
  EXPECT_TRUE(absent.exemptBlocks.empty());
  EXPECT_EQ(absent.logfile, "");
  EXPECT_EQ(absent.showevents, 0);

  ServerSettings set;
  ParseSettings(
      "RegisterTimeout 30\nmaxperaddress 10\nmaxunregperaddress 5\n"
      "exempt 10.0.0.1\nexempt 127.0.0.1, 192.168.7.9/16\nlogfile log/kelp vane.log\n"
      "showevents 1\n",
      set);
  // Unlike hostname and network, logfile keeps its inner space, since a path may contain one.
  EXPECT_EQ(set.logfile, "log/kelp vane.log");
  EXPECT_EQ(set.showevents, 1);
  EXPECT_EQ(set.registertimeout, 30);
  EXPECT_EQ(set.maxperaddress, 10);
  EXPECT_EQ(set.maxunregperaddress, 5);
  // The later exempt line wins, read into blocks with their host bits cleared.
  ASSERT_EQ(set.exemptBlocks.size(), 2u);
  // A block of a single address is printed without a prefix length.
  EXPECT_EQ(BlockText(set.exemptBlocks[0]), "127.0.0.1");
  EXPECT_EQ(BlockText(set.exemptBlocks[1]), "192.168.0.0/16");
}

struct WarningCase {
  const char* name;
  std::string text;
  // The whole list is compared, so a warning that is missing, extra or out of order fails the row.
  // An empty list means the text must give no warning.
  std::vector<std::string> warnings;
};

// Builds the full text of an expected warning. Lines count from 1, and the closing full stop is
// added here, so the rows must leave it out.
std::string Warning(int line, const std::string& what) {
  return "Warning: conf/ircd.ini line " + std::to_string(line) + ": " + what + ".";
}

// Each line that is not read as written is named with its number (empty lines count,
// as an editor numbers them); what is stored stays what the reading gives.
TEST(ParseSettings, WarnsOfEachLineNotReadAsWritten) {
  // A number passes without a warning when only spaces surround it and any fraction is zero, as in
  // "6667.0". A tab does not count as a space. A quoted key or value shows control characters as
  // "?", and the number named at the end is the one stored, after rounding and clamping. For
  // maxusers the value is not judged: "MAXUSERS x" gives only the warning that the key has no
  // effect.
  const std::vector<WarningCase> cases = {
      {"clean file", "hostname h\r\nport 6667\r\nflood 20\r\nexempt 10.0.0.1\r\n", {}},
      {"comments and empty lines", "; port 1\r\n\r\n#port 2\r\n;\r\n", {}},
      {"spaces around a number", "port  6667\r\nflood 20 \r\n", {}},
      {"a sign and a whole fraction", "timezone -5\r\nflood +7\r\nport 6667.0\r\n", {}},
      {"unknown key", "port 6667\r\n\r\nprot 6668\r\n", {Warning(3, "unknown key \"prot\"")}},
      {"no space is one unknown key", "port=7000\r\n", {Warning(1, "unknown key \"port=7000\"")}},
      {"a leading space hides the key", " port 6667\r\n", {Warning(1, "unknown key \"\"")}},
      {"an unknown key made safe", "\x1b[2J 1\r\n", {Warning(1, "unknown key \"?[2J\"")}},
      {"maxusers",
       "maxusers 20\r\nport 6667\r\nMAXUSERS x\r\n",
       {Warning(1, "maxusers has no effect"), Warning(3, "maxusers has no effect")}},
      {"text that is no number",
       "port abc\r\n",
       {Warning(1, "port \"abc\" is not a number; it is read as 0")}},
      {"text after the number",
       "port 6667x\r\n",
       {Warning(1, "port \"6667x\" is not a number; it is read as 6667")}},
      {"a tab is text after the number",
       "flood 5\t\n",
       {Warning(1, "flood \"5?\" is not a number; it is read as 5")}},
      {"an exponent is text",
       "pinginterval 1e3\n",
       {Warning(1, "pinginterval \"1e3\" is not a number; it is read as 1")}},
      {"a key without a value",
       "pingtimeout\n",
       {Warning(1, "pingtimeout \"\" is not a number; it is read as 0")}},
      {"a fraction rounded away",
       "flood 2.5\n",
       {Warning(1, "flood \"2.5\" is not a whole number; it is read as 2")}},
      {"the value read is the clamped one",
       "port 99999999999x\n",
       {Warning(1, "port \"99999999999x\" is not a number; it is read as 2147483647")}},
      {"text keys are read as written", "hostname a b\nnetwork 12x\ntlscert x\n", {}},
      {"in the file's order, lone CR and LF ends",
       "prot 1\rport x\nflood 20\r\nmaxusers 1",
       {Warning(1, "unknown key \"prot\""),
        Warning(2, "port \"x\" is not a number; it is read as 0"),
        Warning(4, "maxusers has no effect")}},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings settings;
    EXPECT_EQ(ParseSettings(c.text, settings), c.warnings);
  }
}

TEST(ParseSettings, TheWarningsChangeNothingOfWhatIsStored) {
  ServerSettings settings;
  // Every line here draws a warning, yet each known key still stores a value: 6667 from "6667x", 2
  // from "2.5", and 9 for maxusers.
  ParseSettings("port 6667x\r\nflood 2.5\r\nprot 1\r\nmaxusers 9\r\n", settings);
  EXPECT_EQ(settings.port, 6667);
  EXPECT_EQ(settings.flood, 2);
  EXPECT_EQ(settings.maxusers, 9);
}

// With an empty file both the port and the hostname are unusable, but ValidateSettings returns a
// single message. The port has to be checked before the hostname for this text to come out.
TEST(ValidateSettings, AnEmptyFileIsRefusedForItsPortFirst) {
  ServerSettings settings;
  ParseSettings("", settings);
  EXPECT_EQ(ValidateSettings(settings),
            "Bad setting in conf/ircd.ini: port 0 is not a port number (1 to 65535).");
}

}  // namespace
}  // namespace kelpvane
