/*
 * Asks for an integer on an output stream and reads answers one line at a time, asking again until
 * one lies within bounds. prompt_int falls back to def when input ends, while try_prompt_int
 * reports it, and the console overloads pass kitconsole::input() and standard output to the stream
 * versions.
 */
#include "prompt_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "kitconsole/console.h"

namespace demos {
namespace {

// strtol semantics: leading white space, optional sign, trailing characters
// ignored; false when no digits were read or the value leaves int's range.
bool parse_int(const std::string& line, int* value) {
  const char* begin = line.c_str();
  char* end = nullptr;
  // strtol sets errno only on overflow, so it is cleared first or an old ERANGE would reject a
  // good number.
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  // Where long is 64-bit, "3000000000" fits long but fails the INT_MAX check.
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

bool try_prompt_int(std::istream& in, std::ostream& out, const std::string& text, int min, int max, int def,
                    int* value) {
  for (;;) {
    out << text << " [" << min << " - " << max << "]" << std::endl;
    std::string line;
    if (!std::getline(in, line)) {
      // Clearing the end and fail flags lets a later prompt on the same stream read again.
      in.clear();
      return false;
    }
    // Input with CRLF line ends leaves a carriage return, so "5\r" parses as 5 and a lone "\r"
    // counts as empty, giving def.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      *value = def;
      return true;
    }
    int v = 0;
    if (parse_int(line, &v) && v >= min && v <= max) {
      *value = v;
      return true;
    }
    out << "Input out of range, please try again." << std::endl;
  }
}

int prompt_int(std::istream& in, std::ostream& out, const std::string& text, int min, int max, int def) {
  int value = def;
  return try_prompt_int(in, out, text, min, max, def, &value) ? value : def;
}

int prompt_int(const std::string& text, int min, int max, int def) {
  return prompt_int(kitconsole::input(), std::cout, text, min, max, def);
}

bool try_prompt_int(const std::string& text, int min, int max, int def, int* value) {
  return try_prompt_int(kitconsole::input(), std::cout, text, min, max, def, value);
}

void report_input_ended() {
  std::cerr << "Console input ended before an answer; nothing was started." << std::endl;
}

}  // namespace demos
