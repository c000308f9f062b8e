// fontgen: checks a font's art file, writes the glyph table the firmware links
// and a preview picture of the glyphs and of sample texts.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/fontgen/font_art.hpp"
#include "tools/fontgen/preview.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Checks a 10 x 15 font drawn as ASCII art and generates its glyph table and a preview."};
  std::string art_path, cpp_path, png_path, art_name;
  unsigned scale = 4;
  std::vector<std::string> texts;
  app.add_option("art", art_path, "the art file (format at its top)")->required()->check(CLI::ExistingFile);
  app.add_option("--cpp", cpp_path, "write the glyph table's C++ source here");
  app.add_option("--art-name", art_name, "the art file's name in the source's header comment (default: as given)");
  app.add_option("--preview", png_path, "write a PNG of all glyphs and the sample texts, 1:1 and enlarged");
  app.add_option("--scale", scale, "enlargement of the preview's lower half")->check(CLI::Range(1u, 16u));
  app.add_option("--sample", texts, "a sample text for the preview (default: the demo's title and prompt)");
  CLI11_PARSE(app, argc, argv);

  std::ifstream in(art_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << art_path << ": cannot read\n";
    return 1;
  }
  const fontgen::ParseResult parsed = fontgen::parse_art(text.str());
  if (!parsed.ok()) {
    std::cerr << art_path << ": " << parsed.error << '\n';
    return 1;
  }

  if (!cpp_path.empty()) {
    std::ofstream out(cpp_path, std::ios::binary);
    out << fontgen::emit_arial_10x15_cpp(parsed.font, art_name.empty() ? art_path : art_name);
    if (!out) {
      std::cerr << cpp_path << ": cannot write\n";
      return 1;
    }
  }
  if (!png_path.empty()) {
    std::vector<fontgen::Sample> samples;
    for (const std::string& t : texts) samples.push_back({t, 0x0000, 0xFFFF});
    if (samples.empty()) samples = fontgen::demo_samples();
    if (const auto error = picture::write_png(png_path, fontgen::preview(parsed.font, samples, scale))) {
      std::cerr << *error << '\n';
      return 1;
    }
  }
  std::cout << art_path << ": " << parsed.font.layout.count << " glyphs\n";
  return 0;
}
