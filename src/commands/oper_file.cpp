// The field rules of conf/opers.ini. Kept apart from OPER so that they can be checked
// on plain text, without a server or a file.

#include "commands/oper_file.h"

#include <cstddef>

namespace kelpvane {
namespace {

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Steps over the line end at `at`: CR LF counts as one, as does a lone CR or LF.
std::size_t SkipLineEnd(std::string_view text, std::size_t at) {
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
  return at + 1;
}

std::size_t SkipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  return at;
}

std::size_t SkipSpacesAndLineEnds(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || IsLineEnd(text[at]))) {
    at = text[at] == ' ' ? at + 1 : SkipLineEnd(text, at);
  }
  return at;
}

// The third field of every entry holds its mode letters.
bool IsModesField(std::size_t index) {
  return index % 3 == 2;
}

// Reads the field that starts at `at` into `field`; returns where its separator (a
// comma or a line end) stands, or the end of the text.
std::size_t ReadField(std::string_view text, std::size_t at, std::string& field) {
  if (text[at] == '"') {
    std::size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos) close = text.size();
    field = std::string(text.substr(at + 1, close - at - 1));
    at = close;
    while (at < text.size() && text[at] != ',' && !IsLineEnd(text[at])) ++at;
    return at;
  }
  std::size_t end = at;
  while (end < text.size() && text[end] != ',' && !IsLineEnd(text[end])) ++end;
  std::size_t last = end;
  while (last > at && text[last - 1] == ' ') --last;
  field = std::string(text.substr(at, last - at));
  return end;
}

}  // namespace

std::vector<std::string> ReadOperFields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  bool afterComma = false;
  while (true) {
    at = SkipSpaces(text, at);
    // A comma before the line end opens an entry's mode letters, left empty. Before any
    // other field a line end is skipped like a space: a comma that ends a line after a
    // whole entry, or after its name, adds nothing, so no entry's name can become
    // another entry's letters.
    if (afterComma && IsModesField(fields.size()) && (at >= text.size() || IsLineEnd(text[at]))) {
      fields.emplace_back();
      if (at >= text.size()) break;
      at = SkipLineEnd(text, at);
      afterComma = false;
      continue;
    }
    at = SkipSpacesAndLineEnds(text, at);
    if (at >= text.size()) break;
    std::string field;
    at = ReadField(text, at, field);
    fields.push_back(std::move(field));
    if (at >= text.size()) break;
    afterComma = text[at] == ',';
    at = afterComma ? at + 1 : SkipLineEnd(text, at);
  }
  return fields;
}

std::vector<OperEntry> ReadOperEntries(std::string_view text) {
  std::vector<std::string> fields = ReadOperFields(text);
  std::vector<OperEntry> entries;
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
    entries.push_back({std::move(fields[i]), std::move(fields[i + 1]), std::move(fields[i + 2])});
  }
  return entries;
}

}  // namespace kelpvane
