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
      // A comma opens a field, even an empty one before the next comma. Before an
      // entry's third field a line end or the end of the text right after a comma ends
      // that field empty; before any other field the line ends are skipped.
      {"a,,c", {"a", "", "c"}},
      {"a,b,", {"a", "b", ""}},
      {"a,b,  ", {"a", "b", ""}},
      {"a,b,\r\nd", {"a", "b", "", "d"}},
      {"a,b, \rd", {"a", "b", "", "d"}},
      {"a,b,\n\n\nd", {"a", "b", "", "d"}},
      {"a,b,c,\nd", {"a", "b", "c", "d"}},
      {"a,b,c, \r\n\r\nd", {"a", "b", "c", "d"}},
      {"a,b,c,", {"a", "b", "c"}},
      {"a, \nb", {"a", "b"}},
      {"a,\n\n  b", {"a", "b"}},
      {"a,", {"a"}},
      {"a,b,c,,d", {"a", "b", "c", "", "d"}},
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

using Entries = std::vector<OperEntry>;

std::string EntriesText(const Entries& entries) {
  std::string text;
  for (const OperEntry& e : entries) text += "[" + e.name + "|" + e.password + "|" + e.modes + "]";
  return text;
}

TEST(OperFile, EntriesTheAuthorMeant) {
  struct Case {
    std::string text;
    Entries entries;
  };
  const std::vector<Case> cases = {
      // A comma after each field of a one-line entry.
      {"root,secret,ao,\nhelper,foobar,o,\n",
       {{"root", "secret", "ao"}, {"helper", "foobar", "o"}}},
      // An entry whose letters are left empty, then another: the next name stays a name.
      {"first,fpw,\nsecond,spw,o\n", {{"first", "fpw", ""}, {"second", "spw", "o"}}},
      {"first,fpw, \r\nsecond,spw,o", {{"first", "fpw", ""}, {"second", "spw", "o"}}},
      // Both kinds in one file, and every kind of line end.
      {"a,pa,\rb,pb,o,\r\nc,pc,q\nd,pd,,\n",
       {{"a", "pa", ""}, {"b", "pb", "o"}, {"c", "pc", "q"}, {"d", "pd", ""}}},
      // Entries spread over lines, with or without commas at the line ends.
      {"root\nsecret\nao\nhelper,\nfoobar\no\n",
       {{"root", "secret", "ao"}, {"helper", "foobar", "o"}}},
      // A comma that ends the password's line leaves the letters empty: the letters on
      // the next line start an entry of their own, never used while incomplete.
      {"helper,\nfoobar,\no\n", {{"helper", "foobar", ""}}},
      {"root,\r\n  secret\r\n\r\n  ao\r\nnext,pw,o",
       {{"root", "secret", "ao"}, {"next", "pw", "o"}}},
      // Quoted fields with commas, the letters of the last one left empty.
      {"\"bo,ss\",\"pw,1\",\"a,o\",\n\"x,y\",\"p\",\n",
       {{"bo,ss", "pw,1", "a,o"}, {"x,y", "p", ""}}},
      // Blank lines between and around entries.
      {"\n\r\n  \nroot,pw,o\n\n\n  \r\nhelper,pw2,a\n\n",
       {{"root", "pw", "o"}, {"helper", "pw2", "a"}}},
      // The third field left empty at the end of the file, with and without spaces.
      {"root,pw,o\nlast,lpw,", {{"root", "pw", "o"}, {"last", "lpw", ""}}},
      {"root,pw,o\nlast,lpw,   ", {{"root", "pw", "o"}, {"last", "lpw", ""}}},
      // A comma after the last entry, with or without a line end.
      {"root,pw,o,", {{"root", "pw", "o"}}},
      {"root,pw,o,\r\n", {{"root", "pw", "o"}}},
      // An incomplete final entry is still left out.
      {"root,pw,o,\nhalf,", {{"root", "pw", "o"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(EntriesText(ReadOperEntries(c.text)), EntriesText(c.entries));
  }
}

// Files of entries, each on a line of its own, with the fields' spelling, the commas
// after an entry, the line ends and the blank lines between entries all varied: the
// reader gives exactly the entries written, so no comma at a line's end can make one
// entry's name another entry's letters.
TEST(OperFile, OneEntryALineReadsAsWrittenWhateverItsEnding) {
  struct Spelling {
    std::string written;
    std::string value;
  };
  const std::vector<Spelling> names = {{"root", "root"},
                                       {"Helper", "Helper"},
                                       {"in side", "in side"},
                                       {"\"bo,ss\"", "bo,ss"},
                                       {"  padded  ", "padded"},
                                       {"", ""},
                                       {"\"\"", ""}};
  const std::vector<Spelling> passwords = {{"secret", "secret"},
                                           {"$y$j9T$salt$hash", "$y$j9T$salt$hash"},
                                           {"\"pw,1\"", "pw,1"},
                                           {" sp ", "sp"},
                                           {"", ""}};
  const std::vector<Spelling> letters = {{"ao", "ao"}, {"o", "o"},   {"", ""},
                                         {"\"\"", ""}, {" q ", "q"}, {"\"a,o\"", "a,o"}};
  // With empty letters "," gives "name,pw,,": the letters and a comma after them.
  const std::vector<std::string> endings = {"", ",", " , "};
  const std::vector<std::string> lineEnds = {"\r\n", "\n", "\r"};
  const std::vector<std::string> between = {"", "", "\n", "  \r\n"};

  // A fixed sequence of choices: the same files on every run.
  unsigned state = 12345;
  auto pick = [&state](std::size_t count) {
    state = state * 1103515245u + 12345u;
    return static_cast<std::size_t>((state >> 16) % count);
  };
  for (int file = 0; file < 2000; ++file) {
    std::string text;
    Entries written;
    std::size_t count = 1 + pick(5);
    for (std::size_t i = 0; i < count; ++i) {
      const Spelling& name = names[pick(names.size())];
      const Spelling& password = passwords[pick(passwords.size())];
      const Spelling& modes = letters[pick(letters.size())];
      const std::string& ending = endings[pick(endings.size())];
      text += between[pick(between.size())] + name.written + "," + password.written + "," +
              modes.written + ending;
      // The last line may stop without its line end.
      if (i + 1 < count || pick(2) == 0) text += lineEnds[pick(lineEnds.size())];
      written.push_back({name.value, password.value, modes.value});
    }
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(EntriesText(ReadOperEntries(text)), EntriesText(written));
  }
}

}  // namespace
}  // namespace kelpvane
