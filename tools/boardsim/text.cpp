#include "tools/boardsim/text.hpp"

#include <cstdio>

namespace boardsim {

std::optional<std::string> parse_decimal(std::string_view text, u64 max, u64& out) {
  if (text.empty()) return "a number is missing";
  for (const char c : text) {
    if (c < '0' || c > '9') return quote(text) + " is not a whole decimal number (digits 0-9 only, no sign)";
  }
  if (text.size() > 1 && text.front() == '0') {
    return quote(text) + " has a leading zero: numbers are decimal, write " +
           std::string(text.substr(
               text.find_first_not_of('0') == std::string_view::npos ? text.size() - 1 : text.find_first_not_of('0')));
  }
  u64 value = 0;
  for (const char c : text) {
    const u64 digit = static_cast<u64>(c - '0');
    if (digit > max || value > (max - digit) / 10) return quote(text) + " is too large: at most " + std::to_string(max);
    value = value * 10 + digit;
  }
  out = value;
  return std::nullopt;
}

std::string quote(std::string_view text) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + s.
  std::string s(1, '\'');
  s += printable(text);
  s += '\'';
  return s;
}

std::string usage_line(std::string_view message, const std::string& command) {
  return printable(message.substr(0, message.find('\n'))) + "; see " + command + " --help";
}

std::string printable(std::string_view text) {
  std::string s;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      s += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s;
}

}  // namespace boardsim
