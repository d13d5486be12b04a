// The field rules of the operator credentials file.

#include "commands/oper_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpvane {
namespace {

TEST(OperFile, FieldsOfTheText) {
  using Fields = std::vector<std::string>;
  struct Case {
    std::string text;
    Fields fields;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\r\n\r\n  \r\n", {}},
      {"root,secret,ao\r\n", {"root", "secret", "ao"}},
      {"root,secret,ao", {"root", "secret", "ao"}},
      // Every kind of line end separates fields, and none merges two lines.
      {"root\nsecret\no\n", {"root", "secret", "o"}},
      {"root\rsecret\ro\r", {"root", "secret", "o"}},
      {"root\r\nsecret\r\no", {"root", "secret", "o"}},
      {"a,b,c\nd,e,f\r\ng,h,i\r", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      // Spaces and empty lines before a field are skipped; trailing spaces are not kept.
      {"  root ,  secret  ,\to\r\n", {"root", "secret", "\to"}},
      {"\r\n\n\r  root\n\n\n  secret\r\n\r\n o", {"root", "secret", "o"}},
      {"in side,pass word,o", {"in side", "pass word", "o"}},
      // A comma opens a field, even an empty one before the next comma or at the end of
      // the text; a comma that ends a line adds no field.
      {"a,,c", {"a", "", "c"}},
      {"a,b,", {"a", "b", ""}},
      {"a,b,\r\nd", {"a", "b", "d"}},
      {"a, \nb", {"a", "b"}},
      {"a,\n\n  b", {"a", "b"}},
      // Quotes hold commas, spaces and line ends; what follows the closing quote up to
      // the separator is dropped.
      {"\"a, b\",\" pw \",o", {"a, b", " pw ", "o"}},
      {"\"two\r\nlines\",x", {"two\r\nlines", "x"}},
      {"\"q\" tail,x", {"q", "x"}},
      {"  \"\",x", {"", "x"}},
      {"\"open to the end, still", {"open to the end, still"}},
      {"mid\"quote,x", {"mid\"quote", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ReadOperFields(c.text), c.fields);
  }
}

TEST(OperFile, EntriesAreThreeFieldsAndAnIncompleteLastOneIsDropped) {
  std::vector<OperEntry> entries =
      ReadOperEntries("alice,one,o\r\nbob\r\ntwo\r\nao\r\n\"carol, c\",\"pw 3\",q\r\nlast,pw");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "alice");
  EXPECT_EQ(entries[1].name, "bob");
  EXPECT_EQ(entries[1].password, "two");
  EXPECT_EQ(entries[1].modes, "ao");
  EXPECT_EQ(entries[2].name, "carol, c");
  EXPECT_EQ(entries[2].password, "pw 3");
  EXPECT_EQ(entries[2].modes, "q");
  // One entry a line with a comma after each field still gives whole entries.
  entries = ReadOperEntries("root,secret,ao,\nhelper,foobar,o,\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "helper");
  EXPECT_EQ(entries[1].password, "foobar");
  EXPECT_EQ(entries[1].modes, "o");
  EXPECT_TRUE(ReadOperEntries("a,b").empty());
  EXPECT_EQ(ReadOperEntries("a,b,c,d,e").size(), 1u);
}

}  // namespace
}  // namespace kelpvane
