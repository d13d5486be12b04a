/*
 * Runs `CleanChannelName` under default settings over a table of requested names and compares each
 * result with the exact cleaned name.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "channels/channels.h"

namespace kelpvane {
namespace {

TEST(CleanChannelName, KeepsChannelCharactersAndPutsAHashInFront) {
  const ServerSettings settings;
  // Longer than the default limit allows: both long cases come back as 50 characters, the leading
  // hash included.
  const std::string sixty(60, 'c');
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"foo", "#foo"},
      {"#Foo.Bar", "#FooBar"},
      {"a#b", "#a#b"},
      {"&x", "#x"},
      {"##x", "##x"},
      {"", "#"},
      {"!!!", "#"},
      {"#chan|x", "#chanx"},  // "|" is a nick character, not a channel one
      {"#" + sixty, "#" + std::string(49, 'c')},
      {sixty, "#" + std::string(49, 'c')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanChannelName(settings, c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kelpvane
