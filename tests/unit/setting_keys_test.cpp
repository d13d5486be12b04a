// The key table of conf/ircd.ini: every key documented, and every settable field of
// ServerSettings reached by exactly one key.

#include "base/setting_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace kelpvane {
namespace {

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(SettingKeys, EveryKeyIsInTheManPageAndTheReadme) {
  const std::vector<std::string> page = FileLines(KELPVANE_MAN_PAGE);
  const std::vector<std::string> readme =
      FileLines(std::string(KELPVANE_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(SettingKeys().empty());
  for (const SettingKey& row : SettingKeys()) {
    const std::string key(row.key);
    SCOPED_TRACE(key);
    // An entry of the settings list names its key with .BI and the value's kind; a
    // mention of the key elsewhere in the page is no entry.
    EXPECT_TRUE(AnyLineStartsWith(page, ".BI " + key + " \"")) << "no entry in the man page";
    EXPECT_TRUE(AnyLineStartsWith(readme, "| `" + key + "` |")) << "no row in README.md";
  }
}

// The fields of ServerSettings that conf/ircd.ini sets, each as text so that a change
// shows. The built-in limits, the caches and exemptBlocks (read from exempt) are not here.
struct SettableField {
  const char* name;
  std::function<std::string(const ServerSettings&)> text;
};

template <typename Field>
SettableField Settable(const char* name, Field ServerSettings::*field) {
  return {name, [field](const ServerSettings& s) {
            if constexpr (std::is_same_v<Field, std::string>) {
              return s.*field;
            } else {
              return std::to_string(s.*field);
            }
          }};
}

const std::vector<SettableField>& SettableFields() {
  static const std::vector<SettableField> fields = {
      Settable("timezone", &ServerSettings::timezone),
      Settable("port", &ServerSettings::port),
      Settable("maxusers", &ServerSettings::maxusers),
      Settable("maxclients", &ServerSettings::maxConnections),
      Settable("maxchannels", &ServerSettings::maxChannels),
      Settable("tlsport", &ServerSettings::tlsport),
      Settable("flood", &ServerSettings::flood),
      Settable("tlscert", &ServerSettings::tlscert),
      Settable("tlskey", &ServerSettings::tlskey),
      Settable("hostname", &ServerSettings::hostname),
      Settable("network", &ServerSettings::network),
      Settable("pinginterval", &ServerSettings::pinginterval),
      Settable("pingtimeout", &ServerSettings::pingtimeout),
      Settable("registertimeout", &ServerSettings::registertimeout),
      Settable("maxperaddress", &ServerSettings::maxperaddress),
      Settable("maxunregperaddress", &ServerSettings::maxunregperaddress),
      Settable("protocol", &ServerSettings::protocol),
      Settable("password", &ServerSettings::password),
      Settable("exempt", &ServerSettings::exempt),
      Settable("bind", &ServerSettings::bind),
      Settable("logfile", &ServerSettings::logfile),
      Settable("showevents", &ServerSettings::showevents),
  };
  return fields;
}

// Converts to any field's type, so that the number of them an aggregate initialisation
// of ServerSettings takes is its number of fields.
struct AnyField {
  template <typename T>
  operator T() const;
};

template <typename Record, typename... Fields>
constexpr std::size_t FieldCount() {
  if constexpr (requires { Record{Fields{}..., AnyField{}}; }) {
    return FieldCount<Record, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}

// The fields no key sets: the built-in limits and texts, and what start-up derives.
constexpr std::string_view kFixedFields[] = {
    "version",           "nickChars",   "channelChars", "nickLength",
    "channelNameLength", "topicLength", "awayLength",   "exemptBlocks",
    "motdText",          "createdText", "dialect",      "bindAddresses",
};

TEST(SettingKeys, EveryFieldIsSettableOrNamedAsFixed) {
  // A new field of ServerSettings fails here until it is listed above or in
  // SettableFields, and so reached by a key of its own.
  EXPECT_EQ(FieldCount<ServerSettings>(), SettableFields().size() + std::size(kFixedFields));
}

TEST(SettingKeys, EverySettableFieldIsReachedByExactlyOneKey) {
  const ServerSettings defaults;
  std::multiset<std::string> reached;
  for (const SettingKey& row : SettingKeys()) {
    SCOPED_TRACE(std::string(row.key));
    ServerSettings settings;
    // No default is this value, whether read as a number or as text.
    ApplySettingValue(row, "12345", settings);
    std::vector<std::string> changed;
    for (const SettableField& field : SettableFields()) {
      if (field.text(settings) != field.text(defaults)) changed.push_back(field.name);
    }
    ASSERT_EQ(changed.size(), 1u) << "a key must set exactly one field";
    reached.insert(changed.front());
  }
  for (const SettableField& field : SettableFields()) {
    EXPECT_EQ(reached.count(field.name), 1u) << field.name << " is set by that many keys";
  }
}

TEST(SettingKeys, ReadersMatchTheirFieldsAndRangesOnlyNumbers) {
  for (const SettingKey& row : SettingKeys()) {
    SCOPED_TRACE(std::string(row.key));
    const bool text = std::holds_alternative<std::string ServerSettings::*>(row.field);
    EXPECT_EQ(text, row.reader != SettingReader::kNumber);
    if (text) {
      for (const SettingRange& range : row.ranges) EXPECT_TRUE(range.reason.empty());
    }
  }
}

TEST(SettingKeys, KeysAreLowerCaseAndFoundInAnyCase) {
  std::set<std::string_view> seen;
  for (const SettingKey& row : SettingKeys()) {
    SCOPED_TRACE(std::string(row.key));
    EXPECT_TRUE(seen.insert(row.key).second) << "listed twice";
    std::string upper(row.key);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(FindSettingKey(upper), &row);
  }
  EXPECT_EQ(FindSettingKey("ports"), nullptr);
}

}  // namespace
}  // namespace kelpvane
