// boardsim: runs the demo firmware on the board model in virtual time.
//
//   boardsim --run-for 2000 --screenshot out/start_screen.png --vcd out/pins.vcd
//   boardsim --press 500:300 --press 1500 --bounce --screenshot out/picture.png
//
// Prints each hardware-rule breach as it happens and a summary at the end;
// exits with 2 when the firmware broke a rule the board treats as an error.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/native_runner.hpp"
#include "sim/pins.hpp"
#include "sim/vcd.hpp"
#include "src/stm32_zr_lcd_480x272.hpp"
#include "tools/picture.hpp"

namespace {

struct Press {
  u64 at_ms;
  u64 for_ms;
};

// "AT" or "AT:DURATION", both in milliseconds of virtual time.
std::string parse_press(const std::string& text, Press& out) {
  const auto colon = text.find(':');
  try {
    std::size_t used = 0;
    const std::string at = text.substr(0, colon);
    out.at_ms = std::stoull(at, &used);
    if (used != at.size()) throw std::invalid_argument(at);
    out.for_ms = 200;
    if (colon != std::string::npos) {
      const std::string len = text.substr(colon + 1);
      out.for_ms = std::stoull(len, &used);
      if (used != len.size() || out.for_ms == 0) throw std::invalid_argument(len);
    }
  } catch (const std::exception&) {
    return "press '" + text + "': expected AT or AT:DURATION in whole milliseconds, DURATION above 0";
  }
  return {};
}

// The LED's blink period from its edges: two changes make one period.
void print_blink_period(const std::vector<sim::Edge>& edges) {
  if (edges.size() < 3) return;
  const double first = static_cast<double>(edges.front().at), last = static_cast<double>(edges.back().at);
  const double period_ms = 2 * (last - first) / static_cast<double>(edges.size() - 1) / sim::ps_per_ms;
  std::printf("blink period %.3f ms on average, first change at %.3f ms\n", period_ms, first / sim::ps_per_ms);
}

bool write_picture(const std::string& path, const picture::Image& image) {
  const std::filesystem::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
  }
  if (auto error = picture::write_png(path, image)) {
    std::fprintf(stderr, "boardsim: %s\n", error->c_str());
    return false;
  }
  std::printf("screenshot   %s (%ux%u)\n", path.c_str(), image.width, image.height);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the demo firmware on the model of the STM32F746 board, in virtual time."};
  u64 run_for_ms = 2000;
  std::string screenshot;
  unsigned scale = 1;
  std::string vcd;
  std::vector<std::string> press_texts;
  bool bounce = false;
  app.add_option("--run-for", run_for_ms, "Virtual time to run, in milliseconds")->check(CLI::Range(u64{1}, u64{3'600'000}));
  app.add_option("--screenshot", screenshot, "Write the visible frame buffer as a PNG at the end");
  app.add_option("--scale", scale, "Enlarge the screenshot by this factor")->check(CLI::Range(1u, 8u));
  app.add_option("--vcd", vcd, "Write a VCD trace of the LED, the button and the panel enable lines");
  app.add_option("--press", press_texts, "Hold the button at AT ms for DURATION ms (default 200); repeatable")
      ->type_name("AT[:DURATION]");
  app.add_flag("--bounce", bounce, "Let the button's contacts bounce at each edge");
  CLI11_PARSE(app, argc, argv);

  std::vector<Press> presses;
  for (const std::string& t : press_texts) {
    Press p{};
    if (const std::string error = parse_press(t, p); !error.empty()) {
      std::fprintf(stderr, "boardsim: %s\n", error.c_str());
      return 1;
    }
    presses.push_back(p);
  }

  sim::Board board;
  board.diagnostics().on_report = [](const sim::Diagnostic& d) { std::fprintf(stderr, "%s\n", sim::to_string(d).c_str()); };
  if (bounce) board.pins().set_bounce(sim::Pins::default_bounce, 1);
  for (const Press& p : presses) board.pins().press(sim::milliseconds(p.at_ms), sim::milliseconds(p.for_ms));
  std::optional<sim::Vcd> trace;
  if (!vcd.empty()) trace.emplace(board);

  const auto wall_start = std::chrono::steady_clock::now();
  const sim::RunOutcome outcome = sim::run_firmware(board, sim::milliseconds(run_for_ms));
  const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  std::printf("run ended    %s at %.3f ms of virtual time (%.3f s on this machine)\n", outcome.reason.c_str(),
              static_cast<double>(outcome.time) / sim::ps_per_ms, wall);
  std::printf("core cycles  %llu at %u Hz\n", static_cast<unsigned long long>(board.cycles()), board.hclk_hz());

  std::printf("LED          %zu changes, %s at the end\n", board.pins().led_changes(), board.pins().led_lit() ? "lit" : "dark");
  print_blink_period(board.pins().led_edges());

  bool ok = true;
  if (trace) {
    if (auto error = trace->write(vcd)) {
      std::fprintf(stderr, "boardsim: %s\n", error->c_str());
      ok = false;
    } else {
      std::printf("pin trace    %s (%zu changes)\n", vcd.c_str(), trace->changes());
    }
  }
  if (!screenshot.empty()) {
    ok = write_picture(screenshot, picture::enlarged(picture::panel(board), scale));
  }
  const std::size_t errors = board.diagnostics().count(sim::Severity::error);
  const std::size_t warnings = board.diagnostics().count(sim::Severity::warning);
  std::printf("diagnostics  %zu errors, %zu warnings\n", errors, warnings);
  if (!ok) return 1;
  return errors != 0 ? 2 : 0;
}
