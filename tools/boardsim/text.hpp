// Reading numbers and echoing what the user typed, for every front end of boardsim.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.hpp"

namespace boardsim {

// The longest run, and so the largest time or duration anywhere: one hour of virtual time.
inline constexpr u64 max_ms = 3'600'000;

// Reads a whole decimal number, digits only: no sign, no leading zero (so 010
// cannot be taken for octal), no 0x. Returns why it cannot, or nothing.
std::optional<std::string> parse_decimal(std::string_view text, u64 max, u64& out);

// `text` with every byte outside printable ASCII written as \xNN.
std::string printable(std::string_view text);
// printable(text) in single quotes.
std::string quote(std::string_view text);

// The first line of a command-line parser's error, printable, and where help
// is: "MESSAGE; see COMMAND --help".
std::string usage_line(std::string_view message, const std::string& command);

}  // namespace boardsim
