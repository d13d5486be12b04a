/*
 * Exercises the helpers that cut a command's text into words and look up a nick. SplitParams moves
 * words from the front of the text into server.params, counted from entry 1, and leaves the
 * remainder in the text. StripColon and LastParam differ in which colon they remove, and FindNick
 * gives a slot number, with 0 for no match.
 */
#include "irc/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/clients.h"
#include "support/server_fixture.h"

namespace kelpvane {
namespace {

using ParamsTest = testing::ServerTest;

TEST_F(ParamsTest, SplitParamsTakesSingleSpaceSeparatedWords) {
  struct Case {
    std::string text;
    int count;
    std::vector<std::string> words;  // entries 1.. that must be filled
    std::string rest;
  } cases[] = {
      {"a b c d", 2, {"a", "b"}, "c d"},
      {"a  b", 3, {"a", "", "b"}, ""},
      {"", 1, {""}, ""},
      {"#chan :hello there", 1, {"#chan"}, ":hello there"},
      {"one", 3, {"one", "", ""}, ""},
      {"a b ", 2, {"a", "b"}, ""},
      {" lead", 1, {""}, "lead"},
      {"w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21",
       25,
       {"w1",  "w2",  "w3",  "w4",  "w5",  "w6",  "w7",  "w8",  "w9",  "w10",
        "w11", "w12", "w13", "w14", "w15", "w16", "w17", "w18", "w19", "w20"},
       "w21"},
  };
  for (const Case& c : cases) {
    for (std::string& p : server.params) p = "stale";
    // SplitParams writes no entry for a word that is missing, so the expected entries are cleared
    // first. Otherwise "one" with count 3 would show "stale" in entries 2 and 3.
    for (std::size_t k = 1; k <= c.words.size(); ++k) server.params[k].clear();
    std::string text = c.text;
    SplitParams(server, text, c.count);
    for (std::size_t k = 0; k < c.words.size(); ++k) {
      EXPECT_EQ(server.params[k + 1], c.words[k]) << c.text << " entry " << k + 1;
    }
    // The count is a ceiling: asked for 25 words, SplitParams stops after the twentieth and leaves
    // "w21" in the text.
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST_F(ParamsTest, SplitParamsLeavesEntriesAboveTheLastWordAlone) {
  server.params[2] = "kept";
  std::string text = "only";
  SplitParams(server, text, 3);
  EXPECT_EQ(server.params[1], "only");
  EXPECT_EQ(server.params[2], "kept");
}

TEST(StripColon, RemovesTheFirstColonWhereverItStands) {
  EXPECT_EQ(StripColon(":hello :world"), "hello :world");
  EXPECT_EQ(StripColon("x:y"), "xy");
  EXPECT_EQ(StripColon("none"), "none");
  EXPECT_EQ(StripColon(":"), "");
  EXPECT_EQ(StripColon("::Gone"), ":Gone");
  EXPECT_EQ(StripColon(""), "");
}

TEST(LastParam, RemovesOnlyTheColonThatOpensTheText) {
  EXPECT_EQ(LastParam(":hello :world"), "hello :world");
  EXPECT_EQ(LastParam("x:y"), "x:y");
  EXPECT_EQ(LastParam("two words"), "two words");
  EXPECT_EQ(LastParam(":"), "");
  EXPECT_EQ(LastParam("::Gone"), ":Gone");
  EXPECT_EQ(LastParam(""), "");
}

TEST_F(ParamsTest, FindNickFoldsAsciiLettersOnlyAndIgnoresEmptyNames) {
  tablesWrittenByHand = true;
  server.clients[3].nick = "alice";
  server.clients[7].nick = "[bob]";
  server.clients[9].nick = "Alice";  // a later slot never wins over an earlier one
  EXPECT_EQ(FindNick(server, "ALICE"), 3);
  EXPECT_EQ(FindNick(server, "alice"), 3);
  EXPECT_EQ(FindNick(server, "[BOB]"), 7);
  // Brackets and braces are different characters here, so "{bob}" does not find "[bob]".
  EXPECT_EQ(FindNick(server, "{bob}"), 0);
  EXPECT_EQ(FindNick(server, ""), 0);  // free slots have empty nicks
  EXPECT_EQ(FindNick(server, "carol"), 0);
  server.clients[30].nick = "last";
  EXPECT_EQ(FindNick(server, "LAST"), 30);
}

}  // namespace
}  // namespace kelpvane
