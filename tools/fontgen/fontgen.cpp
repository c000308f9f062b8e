// fontgen: checks a font's art file, writes the glyph table the firmware links
// and a preview picture of the glyphs and of sample texts.
//
// Exit status: 0 done; 1 bad usage or input (nothing written); 4 an output
// could not be written (none of the outputs replaced).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/boardsim/outputs.hpp"
#include "tools/boardsim/text.hpp"
#include "tools/fontgen/font_art.hpp"
#include "tools/fontgen/preview.hpp"
#include "tools/version.hpp"

namespace {

using boardsim::Error;

constexpr std::size_t max_art_bytes = 1 << 20;  // an art file is a few kilobytes
constexpr u64 max_preview_pixels = u64{1} << 24;
constexpr int done = 0, bad_input = 1, output_failed = 4;

int fail(const std::string& line, int status = bad_input) {
  std::fprintf(stderr, "fontgen: %s\n", line.c_str());
  return status;
}

// The name goes into a // comment of the generated source: one printable line.
bool comment_safe(const std::string& s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return !s.empty() && s.back() != '\\';
}

struct Args {
  std::string art_path, cpp_path, png_path, art_name;
  std::string scale_text = "4";
  std::vector<std::string> texts;
};

// The command line into `a`; an exit status when there is nothing more to do
// (--help, --version, a usage error).
std::optional<int> parse_command_line(int argc, char** argv, Args& a) {
  CLI::App app{
      "Checks a 10 x 15 font drawn as ASCII art and generates its glyph table and a preview.\n"
      "  fontgen tools/fontgen/arial_10x15.txt --cpp src/assets/zr_font_arial_10x15.cpp\n"
      "  fontgen tools/fontgen/arial_10x15.txt --preview out/font.png --sample \"Hello\" --scale 6",
      "fontgen"};
  app.footer("Exit status: 0 done; 1 bad usage or input, nothing written; 4 an output could not be written.");
  app.add_option("art", a.art_path,
                 "The art file (its format is described at its top). Example: "
                 "tools/fontgen/arial_10x15.txt")
      ->required();
  app.add_option("--cpp", a.cpp_path,
                 "Write the glyph table's C++ source here. Example: --cpp "
                 "src/assets/zr_font_arial_10x15.cpp");
  app.add_option("--art-name", a.art_name,
                 "The art file's name in the source's header comment, one printable line "
                 "(default: the path as given). Example: --art-name arial_10x15.txt");
  app.add_option("--preview", a.png_path,
                 "Write a PNG of all glyphs and the sample texts, 1:1 and enlarged. Example: "
                 "--preview out/font.png");
  app.add_option("--scale", a.scale_text,
                 "Enlargement of the preview's lower half, 1 to 16 (default 4). Example: --scale 8");
  app.add_option("--sample", a.texts,
                 "A sample text for the preview, repeatable (default: the demo's title and "
                 "prompt). Example: --sample \"please press Button...\"");
  app.set_version_flag("--version", tools::version_line("fontgen"), "Print the version and exit. Example: --version");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help or --version, printed
  } catch (const CLI::ParseError& e) {
    return fail(boardsim::usage_line(e.what(), "fontgen"));
  }
  return std::nullopt;
}

struct Output {
  std::string option;
  std::string path;
  std::string temporary;
};

// The outputs asked for, each checked before the art is read: not the art
// file, not one path twice, not a folder or a device, its folder writable.
Error check_outputs(const Args& a, std::vector<Output>& outputs) {
  if (!a.cpp_path.empty()) outputs.push_back({"--cpp", a.cpp_path, {}});
  if (!a.png_path.empty()) outputs.push_back({"--preview", a.png_path, {}});
  boardsim::Outputs checked;
  checked.add_input(a.art_path, "the art file");
  for (const Output& o : outputs) {
    if (auto error = checked.add_file(o.path, o.option)) return error;
  }
  return std::nullopt;
}

// The art, bounded: an art file is a few kilobytes.
Error read_art(const std::string& path, std::string& text) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return boardsim::quote(path) + ": cannot open (" + std::strerror(errno) + ")";
  text.assign(max_art_bytes + 1, '\0');
  const std::size_t n = std::fread(text.data(), 1, text.size(), in);
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (read_failed) return boardsim::quote(path) + ": cannot read; give an art file";
  if (n > max_art_bytes) return boardsim::quote(path) + ": larger than 1 MiB; an art file is a few kilobytes";
  text.resize(n);
  return std::nullopt;
}

// The preview of the font with the sample texts (the demo's by default), bounded in size.
Error make_preview(const fontgen::Font& font, const Args& a, unsigned scale, picture::Image& picture) {
  std::vector<fontgen::Sample> samples;
  for (const std::string& t : a.texts) samples.push_back({t, 0x0000, 0xFFFF});
  if (samples.empty()) samples = fontgen::demo_samples();
  const fontgen::Size size = fontgen::preview_size(font, samples, scale);
  if (size.width * size.height > max_preview_pixels || size.width > 65535 || size.height > 65535) {
    return "the preview would be " + std::to_string(size.width) + " x " + std::to_string(size.height) +
           " pixels, more than " + std::to_string(max_preview_pixels) + "; shorten the --sample texts or lower --scale";
  }
  picture = fontgen::preview(font, samples, scale);
  return std::nullopt;
}

// Every output written beside its place, then all renamed: all or none.
int write_outputs(std::vector<Output>& outputs, const std::string& source, const picture::Image& picture) {
  auto discard = [&] {
    for (const Output& o : outputs) {
      if (!o.temporary.empty()) boardsim::discard(o.temporary);
    }
  };
  for (Output& o : outputs) {
    const bool cpp = o.option == "--cpp";
    const boardsim::Error error = boardsim::write_beside(
        o.path,
        [&](const std::string& t) { return cpp ? boardsim::write_text(t, source) : picture::write_png(t, picture); },
        o.temporary);
    if (error) {
      discard();
      return fail(o.option + " " + boardsim::quote(o.path) + ": " + *error + "; nothing written", output_failed);
    }
  }
  for (Output& o : outputs) {
    if (auto error = boardsim::commit(o.temporary, o.path)) {
      o.temporary.clear();
      discard();
      return fail(o.option + ": " + *error, output_failed);
    }
    o.temporary.clear();
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  boardsim::remove_temporaries_on_signals();
  Args a;
  if (const std::optional<int> status = parse_command_line(argc, argv, a)) return *status;
  u64 scale = 0;
  if (auto error = boardsim::parse_decimal(a.scale_text, 16, scale); error || scale == 0) {
    return fail("--scale " + (error ? *error : std::string("'0' is too small")) + "; give 1 to 16");
  }
  if (a.art_name.empty()) a.art_name = a.art_path;
  if (!comment_safe(a.art_name)) {
    return fail("--art-name " + boardsim::quote(a.art_name) +
                " must be one printable line (no control characters, no trailing backslash): it goes into a comment");
  }
  std::vector<Output> outputs;
  if (auto error = check_outputs(a, outputs)) return fail(*error);

  std::string text;
  if (auto error = read_art(a.art_path, text)) return fail(*error);
  const fontgen::ParseResult parsed = fontgen::parse_art(text);
  if (!parsed.ok()) return fail(boardsim::printable(a.art_path) + ": " + parsed.error);

  // Every output made in memory first.
  std::string source;
  picture::Image picture;
  if (!a.cpp_path.empty()) source = fontgen::emit_arial_10x15_cpp(parsed.font, a.art_name);
  if (!a.png_path.empty()) {
    if (auto error = make_preview(parsed.font, a, static_cast<unsigned>(scale), picture)) return fail(*error);
  }
  const int status = write_outputs(outputs, source, picture);
  if (status == done) std::printf("%s: %u glyphs\n", boardsim::printable(a.art_path).c_str(), parsed.font.layout.count);
  return status;
}
