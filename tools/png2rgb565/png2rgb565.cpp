// png2rgb565: converts a PNG into the C++ source of an RGB565 picture for the
// firmware: a constant pixel table <name>_Table, row-major, top row first, and
// the ZR_Image record <name> that points at it.
//
//   png2rgb565 picture.png --name breakingbad --include src/assets/breakingbad.hpp -o breakingbad.cpp
//
// Accepts RGB and RGBA PNGs of 8 bits a channel up to the screen's 480 x 272;
// palette and grey images are expanded to RGB, 16-bit channels keep their high
// byte, alpha is ignored. Each channel keeps its top bits (red 5, green 6,
// blue 5). The output appears whole or not at all: it is written to a
// temporary file beside it and renamed. It may not be the input, a folder or
// a device, and its folder must exist.
//
// Exit codes: 0 written; 1 command-line error; 2 input unreadable or not a
// PNG; 3 image larger than the screen; 4 name not usable as a C++ identifier;
// 5 output cannot be written there, or its writing failed.
#include <CLI/CLI.hpp>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/types.hpp"
#include "tools/boardsim/outputs.hpp"
#include "tools/boardsim/text.hpp"
#include "tools/version.hpp"

namespace {

enum Exit : int { ok = 0, usage = 1, bad_input = 2, too_large = 3, bad_name = 4, cannot_write = 5 };

constexpr unsigned screen_width = 480, screen_height = 272;

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<u16> pixels;
};

struct Failure {
  Exit code;
  std::string message;
};

// ---------------------------------------------------------------- the name

std::optional<std::string> name_problem(const std::string& name) {
  static const std::set<std::string> keywords = {
      "alignas",     "alignof",   "and",        "and_eq",    "asm",      "auto",         "bitand",
      "bitor",       "bool",      "break",      "case",      "catch",    "char",         "char8_t",
      "char16_t",    "char32_t",  "class",      "compl",     "concept",  "const",        "consteval",
      "constexpr",   "constinit", "const_cast", "continue",  "co_await", "co_return",    "co_yield",
      "decltype",    "default",   "delete",     "do",        "double",   "dynamic_cast", "else",
      "enum",        "explicit",  "export",     "extern",    "false",    "float",        "for",
      "friend",      "goto",      "if",         "inline",    "int",      "long",         "mutable",
      "namespace",   "new",       "noexcept",   "not",       "not_eq",   "nullptr",      "operator",
      "or",          "or_eq",     "private",    "protected", "public",   "register",     "reinterpret_cast",
      "requires",    "return",    "short",      "signed",    "sizeof",   "static",       "static_assert",
      "static_cast", "struct",    "switch",     "template",  "this",     "thread_local", "throw",
      "true",        "try",       "typedef",    "typeid",    "typename", "union",        "unsigned",
      "using",       "virtual",   "void",       "volatile",  "wchar_t",  "while",        "xor",
      "xor_eq"};
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !letter(name[0])) return "must start with a letter or '_'";
  for (char c : name) {
    if (!letter(c) && !digit(c)) return "may hold only letters, digits and '_'";
  }
  if (keywords.contains(name)) return "is a C++ keyword";
  if (name.find("__") != std::string::npos || (name[0] == '_' && name.size() > 1 && name[1] >= 'A' && name[1] <= 'Z')) {
    return "is reserved for the compiler ('__' or '_' and a capital)";
  }
  return std::nullopt;
}

// An --include becomes the line #include "HEADER": one line of printable
// ASCII that cannot close the quotes or escape out of them.
bool include_safe(const std::string& header) {
  for (const char c : header) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || c == '"' || c == '\\') return false;
  }
  return !header.empty();
}

// ---------------------------------------------------------------- reading

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void on_png_error(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

std::optional<Failure> read_picture(const std::string& path, Picture& out) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return Failure{bad_input, path + ": cannot open for reading"};
  png_byte signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, f.get()) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
    return Failure{bad_input, path + ": not a PNG file"};
  }
  std::string error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Failure{bad_input, path + ": out of memory"};
  }
  std::vector<u8> rgb;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Failure{bad_input, path + ": broken PNG: " + error};
  }
  png_init_io(png, f.get());
  png_set_sig_bytes(png, sizeof signature);
  png_read_info(png, info);
  const unsigned width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (width > screen_width || height > screen_height) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Failure{too_large, path + ": " + std::to_string(width) + " x " + std::to_string(height) +
                                  " is larger than the screen's " + std::to_string(screen_width) + " x " +
                                  std::to_string(screen_height)};
  }
  // Everything becomes 8-bit RGB: palettes and grey expanded, 16 bits cut to their high byte, alpha dropped.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  (void)png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Failure{bad_input, path + ": pixel format cannot be converted to 8-bit RGB"};
  }
  rgb.resize(std::size_t{width} * height * 3);
  rows.resize(height);
  for (unsigned y = 0; y < height; ++y) rows[y] = &rgb[std::size_t{y} * width * 3];
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const u8 r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    out.pixels[i] = static_cast<u16>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- writing

std::string module_source(const Picture& p, const std::string& name, const std::string& source,
                          const std::vector<std::string>& includes) {
  const std::string count = std::to_string(p.pixels.size());
  std::string s;
  s.reserve(p.pixels.size() * 8 + 1024);
  s += "// " + name + ": " + std::to_string(p.width) + " x " + std::to_string(p.height) +
       " pixels, RGB565 (red in bits 15-11, green 10-5, blue 4-0),\n// row-major, top row first.\n";
  s += "// Generated by png2rgb565 from " + boardsim::printable(source) + "; do not edit.\n";
  s += "#include \"src/stm32_zr_graphic2d.hpp\"\n";
  for (const std::string& h : includes) s += "#include \"" + h + "\"\n";
  s += "\nextern \"C\" {\nextern const u16 " + name + "_Table[" + count + "];\nextern ZR_Image " + name + ";\n}\n\n";
  s += "const u16 " + name + "_Table[" + count + "] = {\n";
  char value[16];
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    std::snprintf(value, sizeof value, "0x%04X,", p.pixels[i]);
    s += i % 12 == 0 ? "    " : " ";
    s += value;
    if (i % 12 == 11 || i + 1 == p.pixels.size()) s += '\n';
  }
  s += "};\n\nZR_Image " + name + "{" + name + "_Table, " + std::to_string(p.width) + ", " + std::to_string(p.height) +
       "};\n";
  return s;
}

// ---------------------------------------------------------------- the command line

struct Options {
  std::string input, output, name;
  std::vector<std::string> includes;
};

// The command line checked whole before the picture is read.
std::optional<Failure> check(const Options& o) {
  if (const auto problem = name_problem(o.name))
    return Failure{bad_name, "name " + boardsim::quote(o.name) + " " + *problem};
  for (const std::string& h : o.includes) {
    if (!include_safe(h)) {
      return Failure{usage,
                     "--include " + boardsim::quote(h) +
                         " must be one line of printable ASCII without '\"' or '\\': it becomes an #include line"};
    }
  }
  boardsim::Outputs outputs;
  outputs.add_input(o.input, "the picture");
  if (auto error = outputs.add_file(o.output, "-o")) return Failure{cannot_write, *error};
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  boardsim::remove_temporaries_on_signals();
  CLI::App app{
      "Converts a PNG (up to 480 x 272) into an RGB565 picture module for the firmware.\n"
      "  png2rgb565 src/assets/breakingbad.png --name breakingbad --include src/assets/breakingbad.hpp "
      "-o out/breakingbad.cpp",
      "png2rgb565"};
  app.footer(
      "Exit status: 0 written; 1 bad command line; 2 input unreadable or not a PNG; 3 larger than 480 x 272; "
      "4 name not a C++ identifier; 5 output cannot be written.");
  Options o;
  app.add_option("png", o.input, "the picture: RGB or RGBA, 8 bits a channel (palette, grey and 16-bit are converted)")
      ->required();
  app.add_option("-o,--output", o.output, "the C++ source to write (not the input, a folder or a device)")->required();
  app.add_option("-n,--name", o.name, "the record's name; the table is <name>_Table")->required();
  app.add_option("--include", o.includes, "a header to include that declares the record (repeatable)");
  app.set_version_flag("--version", tools::version_line("png2rgb565"), "print the version and exit");
  const auto fail = [](const Failure& f) {
    std::fprintf(stderr, "png2rgb565: %s\n", boardsim::printable(f.message).c_str());
    return f.code;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help or --version, printed
  } catch (const CLI::ParseError& e) {
    return fail({usage, boardsim::usage_line(e.what(), "png2rgb565")});
  }
  if (const auto failure = check(o)) return fail(*failure);
  Picture picture;
  if (const auto failure = read_picture(o.input, picture)) return fail(*failure);
  const std::string source = std::filesystem::path(o.input).filename().string();
  if (auto error = boardsim::write_text_atomically(o.output, module_source(picture, o.name, source, o.includes))) {
    return fail({cannot_write, "-o " + boardsim::quote(o.output) + ": " + *error});
  }
  return ok;
}
