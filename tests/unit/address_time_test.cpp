// Time stamps from the local date and time, and the dotted address text.

#include "net/address_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelpvane {
namespace {

struct StampCase {
  const char* date;
  double seconds;
  int timezone;
  std::int64_t stamp;
};

TEST(MakeTimeStamp, DatesTimesAndZones) {
  const std::vector<StampCase> cases = {
      {"01-01-1970", 0, 0, 0},
      {"03-01-2008", 0, 0, 1204329600},  // after a leap day
      {"03-01-2009", 0, 0, 1235865600},
      {"02-29-2008", 0, 0, 1204243200},
      {"12-31-1999", 86399, 0, 946684799},
      {"01-01-2000", 0, 0, 946684800},
      {"03-01-2000", 0, 0, 951868800},  // 2000 is a leap year
      {"12-21-2026", 57207, 1, 1797864807},
      {"12-21-2026", 57207, 0, 1797868407},
      {"12-21-2026", 57207, 10, 1797868407 - 36000},
      {"12-21-2026", 57207, -12, 1797868407 + 43200},
      {"12-21-2026", 57206.5, 0, 1797868407},  // rounded to the nearest second
      {"12-21-2026", 57207.49, 0, 1797868407},
      {"12-21-2026", 86400, 0, 1797897600},  // the midnight that ends the day
      {"01-19-2038", 11648, 0, 2147483648},  // past 32 bits, not wrapped
      {"01-01-2100", 0, 0, 4102444800},
      {"03-01-2100", 0, 0, 4107542400},   // 2100 is no leap year
      {"03-01-2400", 0, 0, 13574649600},  // 2400 is one again
      {"03-01-2401", 0, 0, 13606185600},
      {"12-31-9999", 0, 0, 253402214400},  // the last date with four digits
      {"06-15-1969", 0, 0, 165 * 86400},   // a year before 1970 counts as 1970
      {"01-01-0000", 0, 0, 0},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + std::to_string(c.seconds) + " tz " +
                 std::to_string(c.timezone));
    EXPECT_EQ(MakeTimeStamp(c.date, c.seconds, c.timezone), c.stamp);
  }
}

TEST(MakeTimeStamp, ExtremeZonesLoseNothing) {
  EXPECT_EQ(MakeTimeStamp("01-01-1970", 0, 32767), -32767LL * 3600);
  EXPECT_EQ(MakeTimeStamp("01-01-1970", 0, -32768), 32768LL * 3600);
}

struct AddressCase {
  std::array<std::uint8_t, 4> bytes;
  const char* text;
};

TEST(UtcTimeText, MillisecondsAsTheTimeTagWritesThem) {
  struct Case {
    std::int64_t milliseconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-5, "1970-01-01T00:00:00.000Z"},
      {1797854400042LL, "2026-12-21T12:00:00.042Z"},
      {951868799999LL, "2000-02-29T23:59:59.999Z"},  // a century's leap day
      {951868800000LL, "2000-03-01T00:00:00.000Z"},
      {4107542400000LL, "2100-03-01T00:00:00.000Z"},  // 2100 has no February 29
      {1735689599123LL, "2024-12-31T23:59:59.123Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(UtcTimeText(c.milliseconds), c.text) << c.milliseconds;
}

TEST(AddressText, DottedQuadFirstByteFirst) {
  const std::vector<AddressCase> cases = {
      {{192, 168, 0, 7}, "192.168.0.7"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{10, 0, 100, 1}, "10.0.100.1"},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(AddressText(c.bytes), c.text);
}

}  // namespace
}  // namespace kelpvane
