/*
 * Writes event lines by appending to one string; EventValue and EventText share AppendValue, so a
 * value looks the same alone and inside a line.
 */
#include "base/event_text.h"

namespace kelpvane {
namespace {

bool IsControl(unsigned char byte) {
  return byte < 32 || byte == 127;
}

bool WrittenBare(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Bytes from 128 up also force quotes, though AppendValue then copies them unchanged.
    if (byte <= 32 || byte >= 127 || c == '"' || c == '\\') return false;
  }
  return true;
}

void AppendValue(std::string& out, std::string_view value) {
  if (WrittenBare(value)) {
    out.append(value);
    return;
  }
  out.push_back('"');
  for (char c : value) {
    // For example, a"b is written as "a\"b".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(IsControl(static_cast<unsigned char>(c)) ? '?' : c);
  }
  out.push_back('"');
}

}  // namespace

std::string EventValue(std::string_view value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

// The word and the keys are appended unescaped, so they must hold no spaces or control bytes.
std::string EventText(std::string_view word, std::initializer_list<EventField> fields) {
  std::string out(word);
  for (const EventField& field : fields) {
    out.push_back(' ');
    out.append(field.key);
    out.push_back('=');
    AppendValue(out, field.value);
  }
  return out;
}

}  // namespace kelpvane
