// Addresses as the server reads and writes them: IPv6 text in and out, the host form,
// the /64 the limits count by, and the bind list.

#include "base/ip_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelpvane {
namespace {

// Text in, RFC 5952 text out (nothing: refused).
TEST(IpAddressText, ReadsIPv6AndWritesTheCanonicalText) {
  struct Case {
    const char* text;
    std::optional<std::string> canonical;
  };
  const Case cases[] = {
      {"::1", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:DB8::0001", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
      // One zero group is not shortened; of two equal runs the first is.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1::", "1::"},
      {"fe80::1:2:3:4", "fe80::1:2:3:4"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      // IPv4-mapped: the IPv4 address, as a dotted quad.
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::FFFF:c000:0207", "192.0.2.7"},
      {"192.0.2.7", "192.0.2.7"},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1::2::3", std::nullopt},
      {":::1", std::nullopt},
      {":1::", std::nullopt},
      {"1::2:", std::nullopt},
      {"12345::", std::nullopt},
      {"g::1", std::nullopt},
      {"1:2:3:4:5:6:7:8::", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"::1%lo", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<IpAddress> address = ParseIpAddress(c.text);
    // Must hold before the optionals are dereferenced; a mismatch ends the test at this case.
    ASSERT_EQ(address.has_value(), c.canonical.has_value());
    if (address) {
      EXPECT_EQ(IpAddressText(*address), *c.canonical);
    }
  }
}

TEST(IpAddressText, TheMappedAndThePlainIPv4FormOfOnePeerAreOneAddress) {
  // Ten zero bytes, two of FF and then the four IPv4 bytes: this spells ::ffff:10.0.0.9.
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xFF;
  mapped[12] = 10;
  mapped[15] = 9;
  // The mapped form is turned into plain IPv4 when the address is built, so comparing and asking
  // for the family need no special case for it.
  EXPECT_EQ(IPv6Address(mapped), IpAddress(std::array<std::uint8_t, 4>{10, 0, 0, 9}));
  EXPECT_FALSE(IPv6Address(mapped).IsIPv6());
  // A default-built address means that none is known, which must stay distinct from "::", an
  // address that was really given.
  EXPECT_TRUE(IpAddress{}.IsUnknown());
  EXPECT_FALSE(ParseIpAddress("::")->IsUnknown()) << "the IPv6 any address is an address";
}

// In an IRC line a parameter that begins with a colon is read as the last one, spaces included.
// The 0 put in front avoids that and leaves the address the same, since "0::1" and "::1" are
// equal. Other texts, the empty one included, are unchanged.
TEST(HostForm, AHostNeverBeginsWithAColon) {
  EXPECT_EQ(HostForm("::1"), "0::1");
  EXPECT_EQ(HostForm("::ffff:1:2"), "0::ffff:1:2");
  EXPECT_EQ(HostForm("2001:db8::1"), "2001:db8::1");
  EXPECT_EQ(HostForm("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(HostForm(""), "");
}

TEST(SameLimitUnit, AnIPv6PeerCountsByItsSlash64) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Two IPv6 addresses match when their first four groups do: 2001:db8::1 and 2001:db8:0:1::1
  // differ in the fourth. An empty text matches only another empty one here.
  const Case cases[] = {
      {"2001:db8::1", "2001:db8::2", true},
      {"2001:db8::1", "2001:db8::ffff:ffff:ffff:ffff", true},
      {"2001:db8::1", "2001:db8:0:1::1", false},
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},  // IPv4 counts each address
      {"::1", "::2", true},
      {"::1", "127.0.0.1", false},
      {"", "", true},
      {"", "::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(SameLimitUnit(c.a, c.b), c.same);
    // Asked again with the arguments swapped, as the answer must not depend on their order.
    EXPECT_EQ(SameLimitUnit(c.b, c.a), c.same);
  }
}

TEST(ParseAddressList, TheBindListAndItsFirstBadEntry) {
  std::string bad;
  std::optional<std::vector<IpAddress>> list = ParseAddressList(" 127.0.0.1 , ::1", bad);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(IpAddressText((*list)[0]), "127.0.0.1");
  EXPECT_EQ(IpAddressText((*list)[1]), "::1");
  // An empty text is an empty list, not an error.
  EXPECT_TRUE(ParseAddressList("", bad)->empty());
  EXPECT_FALSE(ParseAddressList("::1, 10.0.0.0/8", bad).has_value()) << "a block is no address";
  EXPECT_EQ(bad, "10.0.0.0/8");
  // The empty entry between the commas is refused, and `bad` becomes empty in place of the block
  // from the failure before.
  EXPECT_FALSE(ParseAddressList("::1,,127.0.0.1", bad).has_value());
  EXPECT_EQ(bad, "");
  // A host name is refused like any other text that is not an address.
  EXPECT_FALSE(ParseAddressList("localhost", bad).has_value());
  EXPECT_EQ(bad, "localhost");
}

}  // namespace
}  // namespace kelpvane
