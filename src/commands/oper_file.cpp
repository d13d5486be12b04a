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

// Steps over the separator at `at` (a comma or a line end); `afterComma` tells which.
std::size_t SkipSeparator(std::string_view text, std::size_t at, bool& afterComma) {
  if (at >= text.size()) return at;
  afterComma = text[at] == ',';
  return afterComma ? at + 1 : SkipLineEnd(text, at);
}

}  // namespace

std::vector<std::string> ReadOperFields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  // A comma opens a field, even an empty one before the next comma or at the end of
  // the file. Line ends before a field are skipped like spaces, also right after a
  // comma: a comma ending a line is not an empty field that would shift every later
  // entry by one (and make the next operator's name a password, its password letters).
  bool afterComma = false;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || IsLineEnd(text[at]))) {
      at = text[at] == ' ' ? at + 1 : SkipLineEnd(text, at);
    }
    if (at >= text.size() && !afterComma) break;
    std::string field;
    if (at < text.size() && text[at] == '"') {
      std::size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) close = text.size();
      field = std::string(text.substr(at + 1, close - at - 1));
      at = close;
      while (at < text.size() && text[at] != ',' && !IsLineEnd(text[at])) ++at;
    } else {
      std::size_t end = at;
      while (end < text.size() && text[end] != ',' && !IsLineEnd(text[end])) ++end;
      std::size_t last = end;
      while (last > at && text[last - 1] == ' ') --last;
      field = std::string(text.substr(at, last - at));
      at = end;
    }
    fields.push_back(std::move(field));
    if (at >= text.size()) break;
    at = SkipSeparator(text, at, afterComma);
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
