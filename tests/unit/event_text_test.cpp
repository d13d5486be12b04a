// The event log's line text: values bare or quoted, and no byte a client chose able to
// end the line or forge a field.

#include "base/event_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpvane {
namespace {

TEST(EventText, ValuesAreBareOnlyWhenNothingCouldBeMisread) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"alice", "alice"},
      {"192.0.2.7", "192.0.2.7"},
      {"[m]|_-^{}:#!@", "[m]|_-^{}:#!@"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {" ", "\" \""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\\", "\"\\\\\""},
      {"line\r\nforged=1", "\"line??forged=1\""},
      {std::string("nul\0byte", 8), "\"nul?byte\""},
      {"\x1b[2Jbell\x07", "\"?[2Jbell?\""},
      {"del\x7f", "\"del?\""},
      {"tab\there", "\"tab?here\""},
      // Bytes above 127 are kept, as the console keeps them, but never bare.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(EventValue(c.value), c.written);
  }
}

TEST(EventText, AWordAndItsFieldsSeparatedBySingleSpaces) {
  EXPECT_EQ(EventText("start", {}), "start");
  EXPECT_EQ(EventText("connect", {{"slot", "3"}, {"addr", "10.0.0.1"}, {"via", "tls"}}),
            "connect slot=3 addr=10.0.0.1 via=tls");
  EXPECT_EQ(EventText("quit", {{"slot", "1"}, {"nick", ""}, {"reason", ":gone away"}}),
            "quit slot=1 nick=\"\" reason=\":gone away\"");
  // A value that holds "key=value" cannot pass for a field of its own.
  EXPECT_EQ(EventText("oper-failed", {{"name", "x addr=1.2.3.4"}, {"addr", "10.0.0.9"}}),
            "oper-failed name=\"x addr=1.2.3.4\" addr=10.0.0.9");
}

}  // namespace
}  // namespace kelpvane
