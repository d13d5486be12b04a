/*
 * Checks the string helpers by exact results; TakeWord and RemoveLetter also edit their argument,
 * so both the return value and what is left are compared.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace kelpvane {
namespace {

TEST(ReplaceAll, CollapsesRunsAndRescansFromTheStart) {
  // Each replacement can form a new match with what follows: "aaa" becomes "aa", then "a", where a
  // single forward pass would stop at "aa".
  struct Case {
    std::string text, search, replacement, expected;
  } cases[] = {
      {"a\r\r\r\rb\r\rc", "\r\r", "\r", "a\rb\rc"},
      {"x\ny\n", "\n", "\r", "x\ry\r"},
      {"aaa", "aa", "a", "a"},
      {"abab", "ab", "b", "bb"},
      {"none", "zz", "", "none"},
      {"", "\r\r", "\r", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.search, c.replacement), c.expected) << c.text;
  }
}

TEST(Text, WithoutTrailingSpacesKeepsLeadingAndInnerOnes) {
  EXPECT_EQ(WithoutTrailingSpaces(" a  b  "), " a  b");
  EXPECT_EQ(WithoutTrailingSpaces("   "), "");
  EXPECT_EQ(WithoutTrailingSpaces(""), "");
}

TEST(TakeWord, OneSpaceEndsAWordSoARunLeavesEmptyWords) {
  std::string words = "ab  c ";
  EXPECT_EQ(TakeWord(words), "ab");
  EXPECT_EQ(words, " c ");
  // The second space of the run is now in front, so the word before it is empty and only that
  // space is consumed.
  EXPECT_EQ(TakeWord(words), "");
  EXPECT_EQ(words, "c ");
  EXPECT_EQ(TakeWord(words), "c");
  EXPECT_EQ(words, "");
  words = "last";
  EXPECT_EQ(TakeWord(words), "last");
  EXPECT_EQ(words, "");
}

TEST(RemoveLetter, TakesOutTheFirstOfThatLetterOnly) {
  struct Case {
    std::string letters;
    char letter;
    std::string left;
    bool removed;
  } cases[] = {
      {"ntl", 't', "nl", true}, {"ovo", 'o', "vo", true},  // a repeated letter loses its first only
      {"nt", 'l', "nt", false}, {"", 'o', "", false},
      {"Oo", 'o', "O", true},  // letters are told apart by case
  };
  for (Case& c : cases) {
    // The message is built before the call, so a failure shows the letters as they were before
    // removal.
    SCOPED_TRACE(c.letters + " - " + c.letter);
    EXPECT_EQ(RemoveLetter(c.letters, c.letter), c.removed);
    EXPECT_EQ(c.letters, c.left);
  }
}

TEST(Text, NumbersCarryASpaceForTheirSign) {
  // Zero counts as non-negative and gets the space too.
  EXPECT_EQ(NumberText(30), " 30");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-1), "-1");
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
  // Brackets and braces stay distinct, unlike in IRC's rfc1459 case mapping.
  EXPECT_EQ(ToLower("AbC[]{}\xC4"), "abc[]{}\xC4");
  EXPECT_EQ(ToUpper("privmsg #X"), "PRIVMSG #X");
}

TEST(Text, ConsoleSafeMasksControlBytes) {
  EXPECT_EQ(ConsoleSafe("a\x1b[2Jb\x7f\n"), "a?[2Jb??");
}

}  // namespace
}  // namespace kelpvane
