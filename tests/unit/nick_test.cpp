#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "clients/clients.h"
#include "loop/service_client.h"

namespace kelpvane {
namespace {

TEST(CleanNick, KeepsNickCharactersInTheirCaseAndRefusesServiceNames) {
  const ServerSettings settings;
  const std::string forty(40, 'a');
  struct Case {
    std::string requested, expected;
  } cases[] = {
      {"Bob!", "Bob"},
      {"b%d!nick", "bdnick"},
      {"!!!", ""},
      {"", ""},
      {"9lives", "9lives"},  // a nick may begin with a digit
      {"-dash_[x]|", "-dash_[x]|"},
      {"{curly}", "curly"},  // braces are not nick characters
      {"Al\x01"
       "ice\r",
       "Alice"},
      {"NickServ", " "},
      {"system", " "},
      {"OPERSERV", " "},
      {"chan!serv", " "},  // the reserved test looks at the kept characters
      {"memoserv2", "memoserv2"},
      {forty, std::string(32, 'a')},
      // The reserved test comes before the cut, so a long name that starts with a
      // service name is only cut.
      {"nickserv" + std::string(32, 'x'), "nickserv" + std::string(24, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanNick(settings, c.requested), c.expected) << c.requested;
  }
}

// Seven significant digits; below one second the zeros behind the point do not count.
TEST(PingToken, SevenSignificantDigitsWithoutTrailingZeros) {
  struct Case {
    double seconds;
    std::string expected;
  } cases[] = {
      {45296.72, "45296.72"},   {57207.0, "57207"},           {57207.5, "57207.5"},
      {12.3456789, "12.34568"}, {86399.99, "86399.99"},       {0.0, "0"},
      {5.25, "5.25"},           {9999.99999, "10000"},        {123456.7, "123456.7"},
      {0.1234567, "0.1234567"}, {0.012345678, "0.01234568"},  {0.5, "0.5"},
      {0.0999999999, "0.1"},    {0.000001234, "0.000001234"}, {1e-9, "0.000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(PingToken(c.seconds), c.expected) << c.seconds;
}

}  // namespace
}  // namespace kelpvane
