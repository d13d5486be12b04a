// Reading conf/ircd.ini: keys, values, numbers, line ends, and the values refused.

#include "base/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelpvane {
namespace {

// The settings a file's text gives, each field as the echo or a check would read it.
struct Parsed {
  int port = 0;
  int timezone = 0;
  int flood = 20;
  int maxusers = 0;
  std::string hostname;
  std::string network;
  std::int64_t pinginterval = 0;
  std::int64_t pingtimeout = 0;
};

Parsed Parse(const std::string& text) {
  ServerSettings settings;
  ParseSettings(text, settings);
  return Parsed{settings.port,     settings.timezone, settings.flood,        settings.maxusers,
                settings.hostname, settings.network,  settings.pinginterval, settings.pingtimeout};
}

struct ParseCase {
  const char* name;
  std::string text;
  int port;
  std::string hostname;
  std::int64_t pinginterval;
};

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
  Parsed parsed = Parse(
      "hostname irc.test\r\nnetwork Test Net\r\nport 6667\r\ntimezone -5\r\n"
      "pinginterval 90\r\npingtimeout 120\r\nflood 7\r\nmaxusers 5\r\n");
  EXPECT_EQ(parsed.hostname, "irc.test");
  EXPECT_EQ(parsed.network, "TestNet");
  EXPECT_EQ(parsed.port, 6667);
  EXPECT_EQ(parsed.timezone, -5);
  EXPECT_EQ(parsed.pinginterval, 90);
  EXPECT_EQ(parsed.pingtimeout, 120);
  EXPECT_EQ(parsed.flood, 7);
  EXPECT_EQ(parsed.maxusers, 5);
}

TEST(ParseSettings, MaxusersDoesNotChangeTheSlotCount) {
  ServerSettings settings;
  ParseSettings("maxusers 5\r\n", settings);
  EXPECT_EQ(settings.maxConnections, 30);
}

TEST(ParseSettings, NumbersBeyondTheFieldsAreClampedNotWrapped) {
  Parsed parsed = Parse(
      "port 99999999999999999999\r\ntimezone -99999999999\r\n"
      "pinginterval 99999999999\r\npingtimeout -1e400\r\n");
  EXPECT_EQ(parsed.port, 2147483647);
  EXPECT_EQ(parsed.timezone, -2147483647 - 1);
  EXPECT_EQ(parsed.pinginterval, 99999999999);  // kept, so that it can be refused
  EXPECT_EQ(parsed.pingtimeout, -1);            // "-1e400" reads as -1
}

struct NumberCase {
  const char* text;
  double value;
};

TEST(ReadNumber, ReadsUpToTheFirstCharacterThatCannotContinue) {
  const std::vector<NumberCase> cases = {
      {"2.5", 2},    {"3.5", 4},       {"-2.5", -2},    {"-3.5", -4}, {"0.5", 0}, {"1.5", 2},
      {"2.51", 3},   {"2.49", 2},      {"6667x", 6667}, {"x", 0},     {"", 0},    {"   42", 42},
      {"+7", 7},     {"-7", -7},       {"- 7", 0},      {"7.", 7},    {".7", 1},  {"1e3", 1},
      {"12 34", 12}, {"0x10", 0},      {"007", 7},      {"1.2.3", 1}, {"\t5", 0}, {"-", 0},
      {".", 0},      {"65535", 65535}, {"-0", 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string("value \"") + c.text + "\"");
    EXPECT_EQ(ReadNumber(c.text), c.value);
  }
}

TEST(ReadNumber, HugeNumbersAreClampedAndTinyOnesAreZero) {
  const std::string huge(400, '9');
  EXPECT_GT(ReadNumber(huge), 1e300);
  EXPECT_LT(ReadNumber("-" + huge), -1e300);
  EXPECT_EQ(ReadNumber("0." + std::string(400, '0') + "1"), 0);
  EXPECT_EQ(Parse("port " + huge + "\r\n").port, 2147483647);
  EXPECT_EQ(Parse("pingtimeout -" + huge + "\r\n").pingtimeout, INT64_MIN);
}

// Settings that work, changed by one field.
ServerSettings Workable() {
  ServerSettings settings;
  settings.hostname = "irc.test";
  settings.port = 6667;
  settings.pinginterval = 90;
  settings.pingtimeout = 120;
  return settings;
}

struct ValidateCase {
  const char* name;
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
       head + "exempt 10.0.0.300 is not an IPv4 address or CIDR block."},
      {"exempt with an empty entry", [](ServerSettings& s) { s.exempt = "10.0.0.1,,10.0.0.2"; },
       head + "exempt has an empty entry."},
      {"exempt list", [](ServerSettings& s) { s.exempt = " 10.0.0.1 , 192.168.0.0/16"; }, ""},
      {"maxusers is never refused", [](ServerSettings& s) { s.maxusers = 2147483647; }, ""},
      {"showevents 2", [](ServerSettings& s) { s.showevents = 2; },
       head + "showevents 2 is not 0 or 1."},
      {"showevents -1", [](ServerSettings& s) { s.showevents = -1; },
       head + "showevents -1 is not 0 or 1."},
      {"showevents 1", [](ServerSettings& s) { s.showevents = 1; }, ""},
      {"empty hostname", [](ServerSettings& s) { s.hostname.clear(); },
       head + "hostname is empty; the server needs a name."},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings settings = Workable();
    c.change(settings);
    EXPECT_EQ(ValidateSettings(settings), c.message);
  }
}

TEST(ParseSettings, ProtectionKeysAndTheirDefaults) {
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
  EXPECT_EQ(set.logfile, "log/kelp vane.log");
  EXPECT_EQ(set.showevents, 1);
  EXPECT_EQ(set.registertimeout, 30);
  EXPECT_EQ(set.maxperaddress, 10);
  EXPECT_EQ(set.maxunregperaddress, 5);
  // The later exempt line wins, read into blocks with their host bits cleared.
  ASSERT_EQ(set.exemptBlocks.size(), 2u);
  EXPECT_EQ(BlockText(set.exemptBlocks[0]), "127.0.0.1");
  EXPECT_EQ(BlockText(set.exemptBlocks[1]), "192.168.0.0/16");
}

TEST(ValidateSettings, AnEmptyFileIsRefusedForItsPortFirst) {
  ServerSettings settings;
  ParseSettings("", settings);
  EXPECT_EQ(ValidateSettings(settings),
            "Bad setting in conf/ircd.ini: port 0 is not a port number (1 to 65535).");
}

}  // namespace
}  // namespace kelpvane
