#include "clients/cloak.h"

#include <gtest/gtest.h>

#include <string>

#include "base/cloak_key.h"

namespace kelpvane {
namespace {

const CloakKey kKey{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(SipHash24, ReferenceVectors) {
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  std::string eight = fifteen.substr(0, 8);
  EXPECT_EQ(SipHash24(kKey, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(SipHash24(kKey, eight), 0x93f5f5799a932462ULL);
  EXPECT_EQ(SipHash24(kKey, fifteen), 0xa129ca6149be45e5ULL);
}

bool HasCloakShape(const std::string& cloak, std::size_t characters) {
  if (cloak.size() != 2 * characters) return false;
  for (std::size_t i = 0; i < cloak.size(); i += 2) {
    // Each pair is 80..FF: a first digit 8..F and an upper-case second digit.
    if (std::string("89ABCDEF").find(cloak[i]) == std::string::npos) return false;
    if (std::string("0123456789ABCDEF").find(cloak[i + 1]) == std::string::npos) return false;
  }
  return true;
}

TEST(MakeCloakedHost, TwoUpperCaseHexDigitsFrom80ToFFPerCharacter) {
  for (std::string address : {"127.0.0.1", "10.0.0.7", "255.255.255.255", "1.2.3.4"}) {
    std::string cloak = MakeCloakedHost(kKey, address);
    EXPECT_TRUE(HasCloakShape(cloak, address.size())) << address << " -> " << cloak;
    EXPECT_EQ(MakeCloakedHost(kKey, address), cloak) << "the same key and address";
  }
  EXPECT_EQ(MakeCloakedHost(kKey, ""), "");
}

// The cloak is what other users see in place of the address, so its value is the
// behaviour: these were computed once and must never change for the same key, or a
// narrowed hash (fewer distinct pairs) would pass every shape check.
TEST(MakeCloakedHost, PinnedCloaksForAFixedKey) {
  struct Case {
    std::string address, cloak;
  } cases[] = {
      {"127.0.0.1", "D794D8A9E5CFB8E0D7"},
      {"10.0.0.7", "8EE5F3F6D39484F0"},
      {"255.255.255.255", "F1CAFCBC8B81AAEAE0DEF4A78CBDB6"},
      {"1.2.3.4", "8CF8C2FDFA8A83"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeCloakedHost(kKey, c.address), c.cloak) << c.address;
}

TEST(MakeCloakedHost, EachByteDependsOnTheWholeAddressAndTheKey) {
  // With a per-character mask, the shared "10.0.0." would cloak alike in both.
  std::string a = MakeCloakedHost(kKey, "10.0.0.7");
  std::string b = MakeCloakedHost(kKey, "10.0.0.8");
  EXPECT_NE(a.substr(0, 14), b.substr(0, 14));
  // Equal characters at different places do not give equal pairs throughout.
  std::string ones = MakeCloakedHost(kKey, "1111111111");
  bool allPairsEqual = true;
  for (std::size_t i = 2; i < ones.size(); i += 2) {
    allPairsEqual = allPairsEqual && ones.compare(i, 2, ones, 0, 2) == 0;
  }
  EXPECT_FALSE(allPairsEqual) << ones;
  CloakKey other = kKey;
  other[0] ^= 1;
  EXPECT_NE(MakeCloakedHost(other, "10.0.0.7"), a);
}

// An IPv6 address is up to 39 characters, too long for a pair each in a host: its cloak
// is 16 pairs whatever its length, the first 8 from its /64 alone.
TEST(MakeCloakedHost, AnIPv6CloakIsSixteenPairsTheFirstHalfItsSlash64) {
  for (std::string address : {"::1", "2001:db8::7", "2001:db8:1234:5678:9abc:def0:1234:5678"}) {
    std::string cloak = MakeCloakedHost(kKey, address);
    EXPECT_TRUE(HasCloakShape(cloak, kIPv6CloakPairs)) << address << " -> " << cloak;
    EXPECT_LE(cloak.size(), 63u) << "a host name label";
  }
  const std::string a = MakeCloakedHost(kKey, "2001:db8::1");
  const std::string sameNetwork = MakeCloakedHost(kKey, "2001:db8::ffff:2");
  const std::string otherNetwork = MakeCloakedHost(kKey, "2001:db8:0:1::1");
  EXPECT_EQ(a.substr(0, 16), sameNetwork.substr(0, 16)) << "one /64, one first half";
  EXPECT_NE(a.substr(16), sameNetwork.substr(16)) << "the hosts still differ";
  EXPECT_NE(a.substr(0, 16), otherNetwork.substr(0, 16));
  CloakKey other = kKey;
  other[15] ^= 1;
  EXPECT_NE(MakeCloakedHost(other, "2001:db8::1"), a);
}

TEST(MakeCloakedHost, PinnedIPv6CloaksForAFixedKey) {
  struct Case {
    std::string address, cloak;
  } cases[] = {
      {"::1", "DCDBF991D9A0EEB1B4BA8AA6C7E59DFD"},
      {"2001:db8::7", "91C8B3FFC490FBB6A8F6EBD6CE85A1F9"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeCloakedHost(kKey, c.address), c.cloak) << c.address;
}

}  // namespace
}  // namespace kelpvane
