#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "clients/clients.h"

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

}  // namespace
}  // namespace kelpvane
