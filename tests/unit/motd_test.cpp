// The message-of-the-day cache: lines end at CR (an LF right after it is skipped),
// empty lines become a space, and every run of line ends becomes one CR.

#include "base/motd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpvane {
namespace {

struct MotdCase {
  const char* name;
  std::string file;
  std::string cache;
};

TEST(CacheMotd, LineRules) {
  const std::vector<MotdCase> cases = {
      {"CR LF with an empty line", "a\r\n\r\nb\r\n", "a\r \rb\r"},
      {"LF only: empty lines vanish", "a\n\nb\n", "a\rb\r"},
      {"lone CR", "a\r\rb\r", "a\r \rb\r"},
      {"no end on the last line", "a\r\nb", "a\rb\r"},
      {"empty file", "", ""},
      {"one empty line", "\r\n", " \r"},
      {"LF inside a CR line", "a\nb\r\nc\r\n", "a\rb\rc\r"},
      {"CR after a kept LF does not end the line", "\n\r\n\r\n", "\r"},
      {"LF CR LF", "x\n\r\ny", "x\ry\r"},
      {"spaces kept", "  hello  \r\n", "  hello  \r"},
      {"other bytes kept",
       "\x02"
       "bold\x02\t\r\n",
       "\x02"
       "bold\x02\t\r"},
  };
  for (const MotdCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CacheMotd(c.file), c.cache);
  }
}

TEST(CacheMotd, ExampleSizes) {
  EXPECT_EQ(CacheMotd("a\r\n\r\nb\r\n").size(), 6u);
  EXPECT_EQ(CacheMotd("a\n\nb\n").size(), 4u);
}

TEST(CacheMotd, HoldsNoLfAndNoTwoCrsInARow) {
  const std::string file = "\n\n\r\r\n\n\rx\n\r\r\n\ny\r\r\r\n\n";
  std::string cache = CacheMotd(file);
  EXPECT_EQ(cache.find('\n'), std::string::npos);
  EXPECT_EQ(cache.find("\r\r"), std::string::npos);
  ASSERT_FALSE(cache.empty());
  EXPECT_EQ(cache.back(), '\r');
}

}  // namespace
}  // namespace kelpvane
