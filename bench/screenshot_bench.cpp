// What a screenshot costs. Encoding: the demo's two screens (docs/*.png: the
// start screen and the picture after a press) written as PNGs at the fast
// setting that screenshots and frames use, at libpng's defaults (what they
// used before) and at the smallest setting of committed pictures. And the
// time a screenshot takes from the simulation thread: written there, or handed
// to the PictureWriter that writes it meanwhile. Run the release build:
//   build/host-release/bench/zr_screenshot_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "tools/boardsim/picture_writer.hpp"
#include "tools/picture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr picture::PngCompression kLibpngDefaults{6, true};

struct Screen {
  const char* name;
  const char* file;
};
constexpr Screen kScreens[] = {{"start_screen", "docs/start_screen.png"}, {"picture", "docs/picture_screen.png"}};

const picture::Image& screen(benchmark::State& state) {
  static const picture::Image none;
  static const auto images = [] {
    std::vector<std::optional<picture::Image>> all;
    for (const Screen& s : kScreens) all.push_back(picture::read_png(std::string(ZR_SOURCE_DIR) + "/" + s.file));
    return all;
  }();
  const auto& image = images[static_cast<std::size_t>(state.range(0))];
  if (!image) state.SkipWithError("cannot read the screen's PNG");
  return image ? *image : none;
}

std::string out_path() { return (fs::temp_directory_path() / "zr_screenshot_bench.png").string(); }

void encode(benchmark::State& state, picture::PngCompression compression) {
  const picture::Image& image = screen(state);
  const std::string path = out_path();
  for (auto _ : state) {
    if (auto error = picture::write_png(path, image, compression)) state.SkipWithError(error->c_str());
  }
  state.SetLabel(kScreens[state.range(0)].name);
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  fs::remove(path);
}

void BM_EncodeFast(benchmark::State& state) { encode(state, picture::fast_png); }
void BM_EncodeLibpngDefaults(benchmark::State& state) { encode(state, kLibpngDefaults); }
void BM_EncodeSmallest(benchmark::State& state) { encode(state, picture::smallest_png); }
BENCHMARK(BM_EncodeFast)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibpngDefaults)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSmallest)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The simulation thread's share: a copy of the panel, then the PNG written in
// place as before, or handed over (the writer idle, as between two screenshots).
void BM_ShotWrittenInPlace(benchmark::State& state) {
  const picture::Image& image = screen(state);
  const std::string path = out_path();
  for (auto _ : state) {
    if (auto error =
            boardsim::write_atomically(path, [&](const std::string& t) { return picture::write_png(t, image); })) {
      state.SkipWithError(error->c_str());
    }
  }
  state.SetLabel(kScreens[state.range(0)].name);
  fs::remove(path);
}
void BM_ShotHandedOver(benchmark::State& state) {
  const picture::Image& image = screen(state);
  const std::string path = out_path();
  boardsim::PictureWriter pictures;
  for (auto _ : state) {
    pictures.write(path, image, [&state](const boardsim::Error& error) {
      if (error) state.SkipWithError(error->c_str());
    });
    state.PauseTiming();
    pictures.finish();
    state.ResumeTiming();
  }
  state.SetLabel(kScreens[state.range(0)].name);
  fs::remove(path);
}
BENCHMARK(BM_ShotWrittenInPlace)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
// Timed for the handover alone; a fixed count, since the untimed writing takes a hundred times longer.
BENCHMARK(BM_ShotHandedOver)->DenseRange(0, 1)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
