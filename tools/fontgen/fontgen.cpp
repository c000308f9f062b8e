// fontgen: checks a font's art file, writes the glyph table the firmware links
// and a preview picture of the glyphs and of sample texts.
//
// Exit status: 0 done; 1 bad usage or input (nothing written); 4 an output
// could not be written (none of the outputs replaced).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/boardsim/outputs.hpp"
#include "tools/boardsim/text.hpp"
#include "tools/fontgen/font_art.hpp"
#include "tools/fontgen/preview.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_art_bytes = 1 << 20;  // an art file is a few kilobytes
constexpr u64 max_preview_pixels = u64{1} << 24;
constexpr int bad_input = 1, output_failed = 4;

int fail(const std::string& line, int status = bad_input) {
  std::fprintf(stderr, "fontgen: %s\n", line.c_str());
  return status;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(fs::absolute(a), ec) == fs::weakly_canonical(fs::absolute(b), ec);
}

// The name goes into a // comment of the generated source: one printable line.
bool comment_safe(const std::string& s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return !s.empty() && s.back() != '\\';
}

struct Output {
  std::string option;
  std::string path;
  std::string temporary;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks a 10 x 15 font drawn as ASCII art and generates its glyph table and a preview.\n"
               "  fontgen tools/fontgen/arial_10x15.txt --cpp src/assets/zr_font_arial_10x15.cpp\n"
               "  fontgen tools/fontgen/arial_10x15.txt --preview out/font.png --sample \"Hello\" --scale 6"};
  app.name("fontgen");
  app.footer("Exit status: 0 done; 1 bad usage or input, nothing written; 4 an output could not be written.");
  std::string art_path, cpp_path, png_path, art_name, scale_text = "4";
  std::vector<std::string> texts;
  app.add_option("art", art_path, "The art file (its format is described at its top). Example: "
                                  "tools/fontgen/arial_10x15.txt")
      ->required();
  app.add_option("--cpp", cpp_path, "Write the glyph table's C++ source here. Example: --cpp "
                                    "src/assets/zr_font_arial_10x15.cpp");
  app.add_option("--art-name", art_name, "The art file's name in the source's header comment, one printable line "
                                         "(default: the path as given). Example: --art-name arial_10x15.txt");
  app.add_option("--preview", png_path, "Write a PNG of all glyphs and the sample texts, 1:1 and enlarged. Example: "
                                        "--preview out/font.png");
  app.add_option("--scale", scale_text, "Enlargement of the preview's lower half, 1 to 16 (default 4). Example: --scale 8");
  app.add_option("--sample", texts, "A sample text for the preview, repeatable (default: the demo's title and "
                                    "prompt). Example: --sample \"please press Button...\"");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string line = e.what();
    if (const auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    return fail(boardsim::printable(line) + "; see fontgen --help");
  }

  u64 scale = 0;
  if (auto error = boardsim::parse_decimal(scale_text, 16, scale); error || scale == 0) {
    return fail("--scale " + (error ? *error : std::string("'0' is too small")) + "; give 1 to 16");
  }
  if (art_name.empty()) art_name = art_path;
  if (!comment_safe(art_name)) {
    return fail("--art-name " + boardsim::quote(art_name) +
                " must be one printable line (no control characters, no trailing backslash): it goes into a comment");
  }

  // Every output checked before anything is read or written.
  std::vector<Output> outputs;
  if (!cpp_path.empty()) outputs.push_back({"--cpp", cpp_path, {}});
  if (!png_path.empty()) outputs.push_back({"--preview", png_path, {}});
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output& o = outputs[i];
    if (same_file(o.path, art_path)) {
      return fail(o.option + " " + boardsim::quote(o.path) + " is the art file itself; write the output elsewhere");
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (same_file(o.path, outputs[k].path)) {
        return fail(o.option + " and " + outputs[k].option + " both write " + boardsim::quote(o.path) +
                    "; give each output a path of its own");
      }
    }
    std::error_code ec;
    if (fs::is_directory(o.path, ec)) return fail(o.option + " " + boardsim::quote(o.path) + " is a folder; give a file name");
    const fs::path folder = fs::path(o.path).parent_path().empty() ? fs::path(".") : fs::path(o.path).parent_path();
    if (auto error = boardsim::writable_folder(folder, o.option)) return fail(*error);
  }

  // The art, bounded: an art file is a few kilobytes.
  std::FILE* in = std::fopen(art_path.c_str(), "rb");
  if (in == nullptr) return fail(boardsim::quote(art_path) + ": cannot open (" + std::strerror(errno) + ")");
  std::string text(max_art_bytes + 1, '\0');
  const std::size_t n = std::fread(text.data(), 1, text.size(), in);
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (read_failed) return fail(boardsim::quote(art_path) + ": cannot read; give an art file");
  if (n > max_art_bytes) return fail(boardsim::quote(art_path) + ": larger than 1 MiB; an art file is a few kilobytes");
  text.resize(n);

  const fontgen::ParseResult parsed = fontgen::parse_art(text);
  if (!parsed.ok()) return fail(boardsim::printable(art_path) + ": " + parsed.error);

  // Every output made in memory, written beside its place, then renamed: all or none.
  std::string source;
  picture::Image picture;
  if (!cpp_path.empty()) source = fontgen::emit_arial_10x15_cpp(parsed.font, art_name);
  if (!png_path.empty()) {
    std::vector<fontgen::Sample> samples;
    for (const std::string& t : texts) samples.push_back({t, 0x0000, 0xFFFF});
    if (samples.empty()) samples = fontgen::demo_samples();
    const fontgen::Size size = fontgen::preview_size(parsed.font, samples, static_cast<unsigned>(scale));
    if (size.width * size.height > max_preview_pixels || size.width > 65535 || size.height > 65535) {
      return fail("the preview would be " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                  " pixels, more than " + std::to_string(max_preview_pixels) +
                  "; shorten the --sample texts or lower --scale");
    }
    picture = fontgen::preview(parsed.font, samples, static_cast<unsigned>(scale));
  }

  auto discard = [&] {
    for (const Output& o : outputs) {
      if (!o.temporary.empty()) std::remove(o.temporary.c_str());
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
  std::printf("%s: %u glyphs\n", boardsim::printable(art_path).c_str(), parsed.font.layout.count);
  return 0;
}
