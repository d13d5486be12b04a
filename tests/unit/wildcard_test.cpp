#include <gtest/gtest.h>

#include <string>

#include "channels/channels.h"

namespace kelpvane {
namespace {

struct MatchCase {
  std::string text, mask;
  int expected;
};

// A mask is matched against the whole text: "*" is any run, every other character
// only itself.
TEST(WildcardMatch, MatchesTheWholeText) {
  const MatchCase cases[] = {
      {"nick!user@host", "*!*@*", 1},
      {"nick!user@host", "*@other", 0},
      {"nick!user@host", "n*k!*", 1},
      {"nick!user@host", "x*", 0},
      {"nick!user@host", "?ick*", 0},  // "?" is an ordinary character
      {"?ick!user@host", "?ick*", 1},
      // Decided differently from a prefix match: a used-up mask no longer matches a
      // longer text, nor a used-up text a longer mask.
      {"nick!user@host", "nick", 0},
      {"nick!user@host", "nick!user@hostname", 0},
      {"nick!user@host", "nick!user@host", 1},
      // A "*" tries later occurrences too, so a deeper host is no longer missed.
      {"nick!user@a.b.example", "*!*@*.example", 1},
      {"nick!user@host", "*", 1},
      {"", "*", 1},
      {"", "", 1},
      {"a", "", 0},
      {"", "a", 0},
      {"abc", "a**c", 1},
      {"abcbd", "a*b*d", 1},
      {"abcbc", "a*bd", 0},
      {"mississippi", "m*iss*ppi", 1},
      {"mississippi", "m*iss*ppx", 0},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.mask), c.expected) << c.text << " / " << c.mask;
  }
}

TEST(WildcardMatch, ManyStarsAgainstALongTextGiveTheRightAnswer) {
  const std::string as(5000, 'a');
  EXPECT_EQ(WildcardMatch(as, "*a*a*a*a*b"), 0);
  EXPECT_EQ(WildcardMatch(as + "b", "*a*a*a*a*b"), 1);
  EXPECT_EQ(WildcardMatch(as, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*"), 1);
  EXPECT_EQ(WildcardMatch(as, std::string(60, '*') + "b"), 0);
}

TEST(CompleteBanMask, AddsTheMissingParts) {
  struct Case {
    std::string mask, expected;
  } cases[] = {
      {"m", "m!*@*"},     {"u@h", "*!u@h"}, {"n!u", "n!u@*"},
      {"n!u@h", "n!u@h"}, {"*", "*!*@*"},   {"*!*@*.example", "*!*@*.example"},
      {"", "!*@*"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompleteBanMask(c.mask), c.expected) << c.mask;
}

}  // namespace
}  // namespace kelpvane
