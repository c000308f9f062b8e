// Screenshots are encoded for speed and written off the simulation thread, and
// stay what they were: PNGs that pngcheck passes, the panel pixel for pixel.
#include <numeric>
#include <thread>

#include "tools/boardsim/picture_writer.hpp"
#include "tools/picture.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

Result pngcheck(const std::vector<std::string>& files, const Scratch& dir) {
  std::vector<std::string> argv = {"pngcheck", "-q"};
  argv.insert(argv.end(), files.begin(), files.end());
  return run(argv, dir.path());
}

TEST(FastPng, EveryColourReadsBackAndPassesPngcheck) {
  Scratch dir;
  picture::Image all(256, 256);
  std::iota(all.pixels.begin(), all.pixels.end(), u16{0});
  const std::string path = (dir / "all.png").string();
  ASSERT_FALSE(picture::write_png(path, all));
  const std::optional<picture::Image> back = picture::read_png(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, all.pixels);
  const Result check = pngcheck({path}, dir);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(PictureWriter, OutcomesComeBackInOrderOnTheCallersThread) {
  Scratch dir;
  // More pictures than may wait at once; every third into a folder that does not exist.
  constexpr unsigned n = 3 * boardsim::PictureWriter::max_waiting;
  auto bad = [](unsigned k) { return k % 3 == 2; };
  auto name = [&](unsigned k) { return std::string(bad(k) ? "missing/" : "") + "p" + std::to_string(k) + ".png"; };
  std::vector<unsigned> order;
  boardsim::PictureWriter pictures;
  for (unsigned k = 0; k < n; ++k) {
    pictures.write((dir / name(k)).string(), picture::Image(4, 4, static_cast<u16>(k)),
                   [&, k, caller = std::this_thread::get_id()](const boardsim::Error& error) {
                     EXPECT_EQ(std::this_thread::get_id(), caller) << k;
                     EXPECT_EQ(error.has_value(), bad(k)) << k;
                     order.push_back(k);
                   });
  }
  pictures.finish();
  std::vector<unsigned> all(n);
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(order, all);
  std::vector<std::string> written;
  for (unsigned k = 0; k < n; ++k) {
    if (bad(k)) continue;
    written.push_back(name(k));
    const std::optional<picture::Image> back = picture::read_png((dir / name(k)).string());
    ASSERT_TRUE(back) << name(k);
    EXPECT_EQ(back->pixels, std::vector<u16>(16, static_cast<u16>(k))) << name(k);
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(dir.names(), written) << "no temporary file left behind";
}

TEST(Screenshots, TheDemoScenarioWritesPngcheckCleanPicturesOfThePanel) {
  Scratch dir;
  std::filesystem::create_directory(dir / "out");
  const Result r =
      run(command(kBoardsim, {"run", "--scenario", kSource + "/tools/boardsim/demo.scenario", "--quiet"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Result check = pngcheck({"out/start_screen.png", "out/picture.png"}, dir);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const std::optional<picture::Image> shot = picture::read_png((dir / "out/start_screen.png").string());
  const std::optional<picture::Image> doc = picture::read_png(kSource + "/docs/start_screen.png");
  ASSERT_TRUE(shot && doc);
  EXPECT_EQ(picture::compare(*doc, *shot).count, 0u);
}

}  // namespace
}  // namespace tools_test
