#include "tools/fontgen/font_art.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

namespace fontgen {

u16 column_bit(unsigned width, unsigned column) {
  const unsigned top = width < 9 ? 7 : 15;
  return static_cast<u16>(1u << (top - column));
}

bool Font::pixel(unsigned code, unsigned column, unsigned row) const {
  return (glyph(code)[row] & column_bit(layout.width, column)) != 0;
}

namespace {

std::string at_line(unsigned line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kHeader = "glyph";

// Reads the code of a "glyph CODE LABEL" line; false if there is none.
bool header_code(std::string_view line, unsigned& code) {
  std::string_view rest = line.substr(kHeader.size());
  if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return false;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  const char* end = rest.data() + rest.size();
  const auto [p, ec] = std::from_chars(rest.data(), end, code);
  return ec == std::errc{} && (p == end || *p == ' ' || *p == '\t');
}

// "glyph" indented or in another case: a header the author meant, not a row.
bool misplaced_header(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (line.size() - i < kHeader.size()) return false;
  bool same = true, similar = true;
  for (std::size_t k = 0; k < kHeader.size(); ++k) {
    const char c = line[i + k];
    same = same && c == kHeader[k];
    similar = similar && (c | 0x20) == kHeader[k];
  }
  return similar && !(same && i == 0);
}

// The character at line[i] in a printable form: 'X', byte 0x00, or U+00E9; `i`
// moves past it (a whole UTF-8 sequence where there is one).
std::string describe_character(std::string_view line, std::size_t& i) {
  const auto b = static_cast<unsigned char>(line[i]);
  char s[48];
  if (b >= 0x20 && b < 0x7F) {
    std::snprintf(s, sizeof s, "'%c'", b);
    ++i;
    return s;
  }
  if (b < 0x80) {
    std::snprintf(s, sizeof s, "the control byte 0x%02X", b);
    ++i;
    return s;
  }
  const unsigned length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  u32 code = length == 4 ? b & 0x07u : length == 3 ? b & 0x0Fu : b & 0x1Fu;
  bool valid = length != 0 && i + length <= line.size();
  for (unsigned k = 1; valid && k < length; ++k) {
    const auto c = static_cast<unsigned char>(line[i + k]);
    valid = (c & 0xC0) == 0x80;
    code = (code << 6) | (c & 0x3F);
  }
  if (!valid) {
    std::snprintf(s, sizeof s, "the byte 0x%02X (not ASCII, not UTF-8)", b);
    ++i;
    return s;
  }
  std::snprintf(s, sizeof s, "the character U+%04X (not ASCII)", code);
  i += length;
  return s;
}

// The art read line by line: the glyph open now, the rows read so far, and
// where each fault lies. Each step returns the fault, or nothing.
class ArtReader {
 public:
  ArtReader(const Layout& layout, Font& font) : layout_(layout), font_(font) {}

  std::optional<std::string> line(unsigned line_no, std::string_view line) {
    if (misplaced_header(line)) {
      return at_line(line_no, "a glyph header starts the line and is in lower case: write \"glyph CODE LABEL\"");
    }
    return line.starts_with(kHeader) ? header(line_no, line) : row(line_no, line);
  }

  // After the last line: the open glyph complete and every code present.
  std::optional<std::string> finish(unsigned end_line) const {
    if (auto error = close_glyph(end_line)) return error;
    if (glyphs_ < layout_.count) {
      return at_line(end_line, "file ends after " + std::to_string(glyphs_) + " glyphs; codes " +
                                   std::to_string(layout_.first_code + glyphs_) + " to " + std::to_string(last_code()) +
                                   " are missing");
    }
    return std::nullopt;
  }

 private:
  unsigned last_code() const { return layout_.first_code + layout_.count - 1; }

  // The open glyph must be complete before another one opens or the file ends.
  std::optional<std::string> close_glyph(unsigned line) const {
    if (glyphs_ == 0 || rows_in_glyph_ == layout_.height) return std::nullopt;
    return at_line(line, "glyph " + std::to_string(layout_.first_code + glyphs_ - 1) + " (line " +
                             std::to_string(header_line_) + ") has " + std::to_string(rows_in_glyph_) +
                             " rows, expected " + std::to_string(layout_.height));
  }

  // "glyph CODE LABEL": the next code in order opens.
  std::optional<std::string> header(unsigned line_no, std::string_view line) {
    unsigned code = 0;
    if (!header_code(line, code)) return at_line(line_no, "expected \"glyph CODE\" with a decimal code");
    if (auto error = close_glyph(line_no)) return error;
    if (glyphs_ == layout_.count) {
      return at_line(line_no,
                     "glyph " + std::to_string(code) + " is past the last code " + std::to_string(last_code()));
    }
    const unsigned expected = layout_.first_code + glyphs_;
    if (code != expected) {
      return at_line(line_no,
                     "glyph " + std::to_string(code) + " out of order, expected glyph " + std::to_string(expected));
    }
    ++glyphs_;
    rows_in_glyph_ = 0;
    header_line_ = line_no;
    return std::nullopt;
  }

  // A row of the open glyph: every character first (counted as characters, not bytes), then the width.
  std::optional<std::string> row(unsigned line_no, std::string_view line) {
    if (glyphs_ == 0) return at_line(line_no, "pixel row before the first \"glyph\" line");
    if (rows_in_glyph_ == layout_.height) {
      return at_line(line_no, "glyph " + std::to_string(layout_.first_code + glyphs_ - 1) + " has more than " +
                                  std::to_string(layout_.height) + " rows");
    }
    u16 bits = 0;
    unsigned col = 0;
    for (std::size_t i = 0; i < line.size(); ++col) {
      const auto b = static_cast<unsigned char>(line[i]);
      if (b != '#' && b != '.') {
        return at_line(line_no, "column " + std::to_string(col) + " holds " + describe_character(line, i) +
                                    ", expected '#' or '.'");
      }
      if (b == '#' && col < layout_.width) bits = static_cast<u16>(bits | column_bit(layout_.width, col));
      ++i;
    }
    if (col != layout_.width) {
      return at_line(line_no,
                     "row is " + std::to_string(col) + " characters wide, expected " + std::to_string(layout_.width));
    }
    font_.rows.push_back(bits);
    ++rows_in_glyph_;
    return std::nullopt;
  }

  const Layout& layout_;
  Font& font_;
  unsigned glyphs_ = 0;         // glyphs opened so far
  unsigned rows_in_glyph_ = 0;  // rows of the open glyph read so far
  unsigned header_line_ = 0;    // where the open glyph started
};

}  // namespace

ParseResult parse_art(std::string_view text, const Layout& layout) {
  ParseResult r;
  r.font.layout = layout;
  r.font.rows.reserve(std::size_t{layout.count} * layout.height);
  if (layout.width < 1 || layout.width > 16 || layout.height < 1) {
    r.error = "a glyph must be 1 to 16 pixels wide and at least 1 high";
    return r;
  }
  ArtReader reader(layout, r.font);
  unsigned line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = trim_right(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    if (line.empty() || line.front() == ';') continue;
    if (auto error = reader.line(line_no, line)) {
      r.error = *error;
      return r;
    }
  }
  if (auto error = reader.finish(line_no + 1)) r.error = *error;
  return r;
}

namespace {

std::string label(unsigned code) {
  if (code == ' ') return "space";
  if (code == '\\') return "backslash";
  return std::string("'") + static_cast<char>(code) + "'";
}

}  // namespace

std::string emit_arial_10x15_cpp(const Font& font, std::string_view art_path) {
  const Layout& l = font.layout;
  std::string out;
  out += "// Generated by fontgen from ";
  out += art_path;
  out += "; edit the art, not this file.\n";
  out +=
      "// The built-in 10 x 15 sans-serif font: one glyph of 15 rows for each code\n"
      "// from 32 (space) to 126 (tilde); column 0 is bit 15, columns 0 to 9 lie in\n"
      "// bits 15 to 6.\n"
      "#include \"src/assets/zr_font_arial_10x15.hpp\"\n"
      "\n"
      "const u16 Arial_10x15_Table[ARIAL_10X15_GLYPHS * ARIAL_10X15_ROWS] = {\n";
  for (unsigned g = 0; g < l.count; ++g) {
    const unsigned code = l.first_code + g;
    out += "    // " + std::to_string(code) + " " + label(code) + "\n";
    for (unsigned row = 0; row < l.height; ++row) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%04X", font.glyph(code)[row]);
      std::string art(l.width, '.');
      for (unsigned col = 0; col < l.width; ++col) {
        if (font.pixel(code, col, row)) art[col] = '#';
      }
      out += "    " + std::string(hex) + ",  // " + art + "\n";
    }
  }
  out +=
      "};\n"
      "\n"
      "ZR_Font Arial_10x15{Arial_10x15_Table, 10, 15};\n";
  return out;
}

}  // namespace fontgen
