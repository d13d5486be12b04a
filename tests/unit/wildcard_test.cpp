#include <gtest/gtest.h>

#include <string>

#include "channels/channels.h"

namespace kelpvane {
namespace {

struct MatchCase {
  std::string text, mask;
  bool expected;
};

// A mask is matched against the whole text: "*" is any run, every other character
// only itself.
TEST(WildcardMatch, MatchesTheWholeText) {
  const MatchCase cases[] = {
      {"nick!user@host", "*!*@*", true},
      {"nick!user@host", "*@other", false},
      {"nick!user@host", "n*k!*", true},
      {"nick!user@host", "x*", false},
      {"nick!user@host", "?ick*", false},  // "?" is an ordinary character
      {"?ick!user@host", "?ick*", true},
      // Decided differently from a prefix match: a used-up mask no longer matches a
      // longer text, nor a used-up text a longer mask.
      {"nick!user@host", "nick", false},
      {"nick!user@host", "nick!user@hostname", false},
      {"nick!user@host", "nick!user@host", true},
      // A "*" tries later occurrences too, so a deeper host is no longer missed.
      {"nick!user@a.b.example", "*!*@*.example", true},
      {"nick!user@host", "*", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "a", false},
      {"abc", "a**c", true},
      {"abcbd", "a*b*d", true},
      {"abcbc", "a*bd", false},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.mask), c.expected) << c.text << " / " << c.mask;
  }
}

TEST(WildcardMatch, ManyStarsAgainstALongTextGiveTheRightAnswer) {
  const std::string as(5000, 'a');
  EXPECT_FALSE(WildcardMatch(as, "*a*a*a*a*b"));
  EXPECT_TRUE(WildcardMatch(as + "b", "*a*a*a*a*b"));
  EXPECT_TRUE(WildcardMatch(as, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*"));
  EXPECT_FALSE(WildcardMatch(as, std::string(60, '*') + "b"));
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
