// The PING token: the time of day in seconds, as the client must echo it back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loop/service_client.h"

namespace kelpvane {
namespace {

struct TokenCase {
  double seconds;
  std::string expected;
};

void ExpectTokens(const std::vector<TokenCase>& cases) {
  for (const TokenCase& c : cases) {
    EXPECT_EQ(PingToken(c.seconds), c.expected) << ::testing::PrintToString(c.seconds);
  }
}

// Seven significant digits; below one second the zeros behind the point do not count.
TEST(PingToken, SevenSignificantDigitsWithoutTrailingZeros) {
  ExpectTokens({
      {45296.72, "45296.72"},
      {57207.0, "57207"},
      {57207.5, "57207.5"},
      {12.3456789, "12.34568"},
      {86399.99, "86399.99"},
      {0.0, "0"},
      {5.25, "5.25"},
      {9999.99999, "10000"},
      {123456.7, "123456.7"},
      {0.1234567, "0.1234567"},
      {0.012345678, "0.01234568"},
      {0.5, "0.5"},
      {0.0999999999, "0.1"},
      {0.000001234, "0.000001234"},
      {1e-9, "0.000000001"},
  });
}

// Each power of ten moves one digit from behind the point to before it: the count of
// digits before the point must change exactly there, not one power later.
TEST(PingToken, ThePowersOfTenTakeOneDecimalEach) {
  ExpectTokens({
      // Around 10: six decimals below it, five from it on.
      {9.87654321, "9.876543"},
      {9.9999996, "10"},  // rounded up over the boundary: no point left
      {10.0, "10"},
      {10.123456789, "10.12346"},
      {10.000012345, "10.00001"},
      // Around 100: five, then four.
      {99.87654321, "99.87654"},
      {100.0, "100"},
      {100.123456789, "100.1235"},
      {100.00012345, "100.0001"},
      // Around 1000: four, then three.
      {999.87654321, "999.8765"},
      {1000.0, "1000"},
      {1000.123456789, "1000.123"},
      {1000.0012345, "1000.001"},
      // Around 10000: three, then two.
      {9999.87654321, "9999.877"},
      {10000.0, "10000"},
      {10000.123456789, "10000.12"},
      {10000.0123456, "10000.01"},
  });
}

}  // namespace
}  // namespace kelpvane
