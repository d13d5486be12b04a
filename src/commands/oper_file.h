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
// CR) ends a field, and spaces before a field are skipped. A line end (or the end of
// the text) right after a comma, spaces between allowed, ends an empty field when that
// field is an entry's third, its mode letters (`root,secret,` leaves root without
// letters); before any other field, line ends are skipped like spaces, so a comma that
// ends a line after a whole entry (`root,secret,ao,`) adds nothing. So with every entry's
// three fields on a line of its own, with or without a comma at its end, the entries are
// exactly its lines, and no comma at a line's end makes one entry's name another
// entry's letters (a line of two fields still runs on into the next line, as entries
// spread over lines do). Two commas in a row leave
// an empty field between them. A field that starts with a double quote runs to the next
// one and may hold commas, spaces and line ends (the quotes are not part of it, anything
// between the closing quote and the next separator is dropped); an unquoted field loses
// its trailing spaces.
std::vector<std::string> ReadOperFields(std::string_view text);

// Every three consecutive fields as one entry; an incomplete entry at the end is left out.
std::vector<OperEntry> ReadOperEntries(std::string_view text);

}  // namespace kelpvane
