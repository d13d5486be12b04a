#pragma once
// The operator credentials file: its fields and the entries they form.

#include <string>
#include <string_view>
#include <vector>

namespace kelpvane {

struct OperEntry {
  std::string name;      // compared without ASCII case
  std::string password;  // a plain password or a crypt(3) hash
  std::string modes;     // the user mode letters the entry grants
};

// The fields of the file's text in order. A comma or a line end (CR LF, LF or a lone
// CR) ends a field; spaces and line ends before a field are skipped, also right after
// a comma (so a comma that ends a line adds no empty field); a field that
// starts with a double quote runs to the next one and may hold commas, spaces and line
// ends (the quotes are not part of it, anything between the closing quote and the next
// separator is dropped); an unquoted field loses its trailing spaces.
std::vector<std::string> ReadOperFields(std::string_view text);

// Every three consecutive fields as one entry; an incomplete entry at the end is left out.
std::vector<OperEntry> ReadOperEntries(std::string_view text);

}  // namespace kelpvane
