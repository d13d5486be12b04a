// IPv4 and IPv6 addresses and CIDR blocks as limits, exemptions and bans read them.

#include "base/address_block.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelpvane {
namespace {

TEST(ParseAddressBlock, ReadsAddressesAndBlocksAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::optional<std::string> readBack;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"192.168.17.200/20", "192.168.16.0/20"},
      {"1.2.3.4/32", "1.2.3.4"},
      {"1.2.3.4/0", "0.0.0.0/0"},
      {"1.2.3.4/33", std::nullopt},
      {"1.2.3.4/", std::nullopt},
      {"1.2.3.4/-1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"10.0.0.01", std::nullopt},
      {"10.0.0.0/08", "10.0.0.0/8"},
      {" 1.2.3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"::1", "::/64"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<AddressBlock> block = ParseAddressBlock(c.text);
    // Both sides must agree before either optional is dereferenced below. A failed ASSERT leaves
    // the whole test, so the cases after it do not run.
    ASSERT_EQ(block.has_value(), c.readBack.has_value());
    if (block) {
      EXPECT_EQ(BlockText(*block), *c.readBack);
    }
  }
}

TEST(BlockContains, MatchesExactlyTheAddressesOfTheBlock) {
  AddressBlock block = *ParseAddressBlock("10.20.0.0/15");
  EXPECT_TRUE(BlockContains(block, *ParseIPv4("10.20.0.0")));
  EXPECT_TRUE(BlockContains(block, *ParseIPv4("10.21.255.255")));
  EXPECT_FALSE(BlockContains(block, *ParseIPv4("10.22.0.0")));
  EXPECT_FALSE(BlockContains(block, *ParseIPv4("10.19.255.255")));
  // A lone IPv4 address is a block of just itself, unlike a lone IPv6 address, which stands for
  // its /64.
  AddressBlock single = *ParseAddressBlock("127.0.0.3");
  EXPECT_TRUE(BlockContains(single, *ParseIPv4("127.0.0.3")));
  EXPECT_FALSE(BlockContains(single, *ParseIPv4("127.0.0.4")));
  // A length of 0 leaves no bit to compare, so any IPv4 address matches.
  EXPECT_TRUE(BlockContains(*ParseAddressBlock("0.0.0.0/0"), *ParseIPv4("203.0.113.9")));
}

// Lengths that end inside a group are masked bit by bit: under /31 the last bit of the second
// group is cleared, so db9 becomes db8. An IPv4-mapped text is held to at most 32 bits, which is
// why its /64 is refused. Unlike the IPv4 "/08", the length "/0128" is refused.
TEST(ParseAddressBlock, ReadsIPv6BlocksALoneAddressAsItsSlash64) {
  struct Case {
    std::string text;
    std::optional<std::string> readBack;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"2001:db8::7", "2001:db8::/64"},
      {"2001:db8:0:1:2:3:4:5/128", "2001:db8:0:1:2:3:4:5/128"},
      {"2001:db8:abcd:12ff::/48", "2001:db8:abcd::/48"},
      {"2001:db8::/33", "2001:db8::/33"},
      {"2001:db9::/31", "2001:db8::/31"},
      {"::/0", "::/0"},
      {"fe80::1:2/10", "fe80::/10"},
      {"2001:db8::/129", std::nullopt},
      {"2001:db8::/0128", std::nullopt},
      // An IPv4-mapped address is the IPv4 address, and its length counts IPv4 bits.
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"::ffff:10.1.2.3/8", "10.0.0.0/8"},
      {"::ffff:10.1.2.3/64", std::nullopt},
      {"2001:db8::7/", std::nullopt},
      {"[2001:db8::7]", std::nullopt},
      {"2001:db8::7%eth0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<AddressBlock> block = ParseAddressBlock(c.text);
    ASSERT_EQ(block.has_value(), c.readBack.has_value());
    if (block) {
      EXPECT_EQ(BlockText(*block), *c.readBack);
    }
  }
}

TEST(BlockContains, AnIPv6BlockHoldsItsPrefixAndNoIPv4Address) {
  struct Case {
    const char* block;
    const char* address;
    bool contained;
  };
  // The /33 cases turn on the top bit of the third group: 8000 has it set and 7fff does not,
  // though the first 32 bits are the same.
  const Case cases[] = {
      {"2001:db8::1", "2001:db8::ffff:1", true},  // the same /64
      {"2001:db8::1", "2001:db8:0:1::1", false},  // the next /64
      {"2001:db8::1/128", "2001:db8::1", true},
      {"2001:db8::1/128", "2001:db8::2", false},
      {"2001:db8::/32", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:db8::/32", "2001:db9::", false},
      {"2001:db8:8000::/33", "2001:db8:7fff::1", false},
      {"2001:db8:8000::/33", "2001:db8:8000::1", true},
      {"::/0", "::1", true},
      {"::/0", "127.0.0.1", false},  // a block holds addresses of its own family
      {"0.0.0.0/0", "::1", false},
      {"10.0.0.0/8", "::ffff:10.9.9.9", true},  // mapped: the IPv4 address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.address);
    std::optional<AddressBlock> block = ParseAddressBlock(c.block);
    std::optional<IpAddress> address = ParseIpAddress(c.address);
    // Both texts must parse before they are dereferenced, so a typing error in the table fails
    // here and does not pass for a wrong answer from `BlockContains`.
    ASSERT_TRUE(block && address);
    EXPECT_EQ(BlockContains(*block, *address), c.contained);
  }
}

// The first argument is the holder. Swapping the /32 and the /48 turns the answer round although
// their first 32 bits agree, because the /48 covers only part of the /32. Even ::/0 does not hold
// an IPv4 block.
TEST(BlockHolds, AWiderBlockHoldsANarrowerOneOfItsFamily) {
  EXPECT_TRUE(
      BlockHolds(*ParseAddressBlock("2001:db8::/32"), *ParseAddressBlock("2001:db8:1::/48")));
  EXPECT_FALSE(
      BlockHolds(*ParseAddressBlock("2001:db8:1::/48"), *ParseAddressBlock("2001:db8::/32")));
  EXPECT_FALSE(BlockHolds(*ParseAddressBlock("::/0"), *ParseAddressBlock("10.0.0.0/8")));
  EXPECT_TRUE(BlockHolds(*ParseAddressBlock("10.0.0.0/8"), *ParseAddressBlock("10.1.0.0/16")));
}

TEST(ParseBlockList, CommaSeparatedWithSpacesAndTheFirstBadEntryNamed) {
  std::string bad;
  std::optional<std::vector<AddressBlock>> list = ParseBlockList(" 10.0.0.1 ,192.168.0.0/16", bad);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE(AnyBlockContains(*list, *ParseIPv4("192.168.44.1")));
  EXPECT_FALSE(AnyBlockContains(*list, *ParseIPv4("10.0.0.2")));
  // A list of nothing but spaces is a valid empty list, not a failure, so the result can be
  // dereferenced at once.
  EXPECT_TRUE(ParseBlockList("   ", bad)->empty());
  // Two entries are bad here; the first is the one reported, without the space in front of it.
  EXPECT_FALSE(ParseBlockList("10.0.0.1, nonsense, 10.0.0.300", bad).has_value());
  EXPECT_EQ(bad, "nonsense");
  // The comma at the end makes an empty last entry, and that is refused. `bad` is then empty too,
  // replacing "nonsense", so a caller has to tell failure by the missing result and not by the
  // text in `bad`.
  EXPECT_FALSE(ParseBlockList("10.0.0.1,", bad).has_value());
  EXPECT_EQ(bad, "");
}

}  // namespace
}  // namespace kelpvane
