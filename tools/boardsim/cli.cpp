#include "tools/boardsim/cli.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/watchdog.hpp"
#include "tools/boardsim/exit_codes.hpp"
#include "tools/boardsim/parts.hpp"
#include "tools/boardsim/plan.hpp"
#include "tools/boardsim/run.hpp"
#include "tools/boardsim/text.hpp"
#include "tools/boardsim/window.hpp"

namespace boardsim {

namespace {

constexpr const char* kExitCodes =
    "Exit status, a sum of: 1 bad usage or input, or a snapshot that differs from its reference; "
    "2 a hardware rule broken (not with --warn-only); 4 an output not written; "
    "8 the firmware stopped (main returned, a fault handler, a stall, a reset, the wall-clock bound).";

void add_run_options(CLI::App& app, RunOptions& o, bool check) {
  app.add_option("--run-for", o.run_for,
                 "Virtual time to run, in whole milliseconds (default 2000, at most 3600000; or the scenario's end "
                 "line). Example: --run-for 3000")
      ->type_name("MS");
  app.add_option("--press", o.presses,
                 "Press the button at AT ms and hold it DURATION ms (default 200); repeatable. Presses may not "
                 "overlap. Example: --press 1500:1000")
      ->type_name("AT[:DURATION]");
  app.add_flag("--bounce", o.bounce,
               "Let the button's contacts chatter for up to 3 ms at each edge (presses and gaps then last at least "
               "4 ms). Example: --press 500 --bounce");
  app.add_option("--scenario", o.scenario,
                 "Read events from FILE: one \"AT EVENT\" a line (press, release, screenshot PATH, expect REF.png, "
                 "frames-start DIR FPS, frames-stop, end). Example: --scenario tools/boardsim/demo.scenario")
      ->type_name("FILE");
  app.add_option("--screenshot", o.screenshots,
                 "Write the panel as a PNG at AT ms; repeatable. The folder must exist. Example: --screenshot "
                 "1000:out/start_screen.png")
      ->type_name("AT:PATH");
  app.add_option("--scale", o.scale, "Enlarge screenshots and frames N times, 1 to 8 (default 1). Example: --scale 2")
      ->type_name("N");
  app.add_option("--frames", o.frames,
                 "Write the panel as numbered PNGs (frame_000000.png, ...) into the existing folder DIR, from 0 ms to "
                 "the end, with --fps. Example: --frames out/frames --fps 10")
      ->type_name("DIR");
  app.add_option("--fps", o.fps, "Frames per second for --frames, 1 to 100. Example: --fps 25")->type_name("N");
  app.add_option("--vcd", o.vcd,
                 "Write a VCD trace of the LED, button, display-enable and backlight pins. Example: --vcd out/pins.vcd")
      ->type_name("PATH");
  app.add_option("--json", o.json, "Write the run summary as JSON (schema in docs/boardsim.md). Example: --json "
                                   "out/summary.json")
      ->type_name("PATH");
  auto* expect = app.add_option("--expect", o.expects,
                                "Compare the panel at AT ms with the PNG REF; on a mismatch write REF's name with "
                                ".diff.png beside it; repeatable. Example: --expect 1000:tests/ref/start_screen.png")
                     ->type_name("AT:REF.png");
  if (!check) expect->description(expect->get_description() + " (run compares too; check requires one)");
  app.add_option("--fault", o.faults,
                 "Inject a fault of the board's parts: " + fault_names() +
                     "; repeatable. Example: --fault crystal")
      ->type_name("NAME");
  app.add_flag("--warn-only", o.warn_only,
               "Print broken hardware rules but do not fail the run for them (exit bit 2 stays clear). Example: "
               "--warn-only");
  app.add_flag("--quiet", o.quiet, "Print no summary, diagnostics or progress; errors still go to stderr. Example: --quiet");
  app.add_option("--wall-limit", o.wall_limit,
                 "Stop the run after this many seconds of wall time, 1 to 86400 (default 60): a firmware caught in a "
                 "loop never hangs the caller. Example: --wall-limit 10")
      ->type_name("S");
  app.add_option("--elf", o.elf,
                 "Run this ARM image (demo_firmware.elf) on the emulated Cortex-M7 core instead of the firmware "
                 "compiled for the host; same models, same outputs. Example: --elf build/arm/demo_firmware.elf")
      ->type_name("PATH");
}

// The firmware compiled for this program, or the ARM image on the emulated core.
struct Firmware {
  std::unique_ptr<sim::Runner> emulator;

  // Empty, or the loader's one-line error.
  std::string load(const std::string& elf) {
    if (elf.empty()) return {};
    try {
      emulator = load_emulator(elf);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  Runner runner() {
    if (!emulator) {
      return [](sim::Board& board, sim::Picos until, const sim::RunLimits& limits) {
        return sim::run_firmware(board, until, limits);
      };
    }
    return [this](sim::Board& board, sim::Picos until, const sim::RunLimits& limits) {
      const sim::Watchdog watchdog(board, limits);
      return emulator->run(board, until);
    };
  }
};

// The first line of a CLI11 error, with how to get help.
int usage_error(const std::string& message, const std::string& sub) {
  std::string line = message;
  if (const auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  std::fprintf(stderr, "boardsim%s: %s; see boardsim%s --help\n", sub.empty() ? "" : (" " + sub).c_str(),
               printable(line).c_str(), sub.empty() ? "" : (" " + sub).c_str());
  return exit_code::input;
}

}  // namespace

int main_with(int argc, char** argv) {
  // With no subcommand boardsim runs: "boardsim --run-for 100" is "boardsim run --run-for 100".
  std::vector<char*> args(argv, argv + argc);
  static char run_word[] = "run";
  const bool help = argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  const bool named = argc >= 2 && (std::strcmp(argv[1], "run") == 0 || std::strcmp(argv[1], "check") == 0 ||
                                   std::strcmp(argv[1], "window") == 0);
  if (!help && !named) args.insert(args.begin() + 1, run_word);

  CLI::App app{"Runs the demo firmware on a model of the STM32F746 board, in virtual time.\n"
               "  boardsim run --scenario tools/boardsim/demo.scenario --vcd out/pins.vcd --json out/summary.json\n"
               "  boardsim check --scenario tools/boardsim/demo.scenario --expect 1000:ref/start_screen.png\n"
               "  boardsim window --scale 2\n"
               "With no subcommand boardsim runs as `run`."};
  app.name("boardsim");
  app.footer(kExitCodes);
  app.require_subcommand(1, 1);

  RunOptions run_options, check_options;
  CLI::App* run = app.add_subcommand("run", "Run headless: screenshots, frames, a pin trace and a summary.");
  add_run_options(*run, run_options, false);
  run->footer(kExitCodes);
  CLI::App* check = app.add_subcommand(
      "check", "Run and compare panel snapshots with reference PNGs; exit 1 and a difference image on a mismatch.");
  add_run_options(*check, check_options, true);
  check->footer(kExitCodes);

  std::string scale = "2", run_for, shots = ".";
  std::vector<std::string> window_faults;
  bool window_quiet = false;
  std::string window_elf;
  CLI::App* window = app.add_subcommand(
      "window", "The panel in a window at real time: the LED beside it, the button on the space bar or a click on "
                "the drawn button, `s` for a screenshot, Esc to quit.");
  window->add_option("--scale", scale, "Window scale, 1, 2 or 3 (default 2). Example: --scale 3")->type_name("N");
  window->add_option("--run-for", run_for, "Close after this many milliseconds of virtual time (default: until Esc). "
                                           "Example: --run-for 5000")
      ->type_name("MS");
  window->add_option("--fault", window_faults, "Inject a fault of the board's parts: " + fault_names() +
                                                   "; repeatable. Example: --fault pllsai")
      ->type_name("NAME");
  window->add_option("--shots", shots, "The existing folder that `s` writes screenshots into (default: here). "
                                       "Example: --shots out")
      ->type_name("DIR");
  window->add_flag("--quiet", window_quiet, "Print no diagnostics. Example: --quiet");
  window->add_option("--elf", window_elf, "Run this ARM image on the emulated core. Example: --elf build/arm/demo_firmware.elf")
      ->type_name("PATH");
  window->footer("Exit status: 0 closed by the user or at --run-for; 1 bad usage or no display; 2 a hardware rule "
                 "broken; 4 a screenshot not written; 8 the firmware stopped.");

  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp&) {
    CLI::App* sub = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    std::fputs(sub->help().c_str(), stdout);
    return exit_code::ok;
  } catch (const CLI::ParseError& e) {
    const std::string sub = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name();
    return usage_error(e.what(), sub);
  }

  if (run->parsed() || check->parsed()) {
    const bool checking = check->parsed();
    Plan plan;
    if (auto error = make_plan(checking ? check_options : run_options, checking, plan)) {
      std::fprintf(stderr, "boardsim %s: %s\n", checking ? "check" : "run", error->c_str());
      return exit_code::input;
    }
    Firmware firmware;
    if (const std::string error = firmware.load(checking ? check_options.elf : run_options.elf); !error.empty()) {
      std::fprintf(stderr, "boardsim %s: %s\n", checking ? "check" : "run", printable(error).c_str());
      return exit_code::input;
    }
    return run_plan(plan, firmware.runner());
  }

  WindowOptions w;
  u64 value = 0;
  if (auto error = parse_decimal(scale, 3, value); error || value == 0) {
    std::fprintf(stderr, "boardsim window: --scale %s; give 1, 2 or 3\n",
                 error ? error->c_str() : (quote(scale) + " is zero").c_str());
    return exit_code::input;
  }
  w.scale = static_cast<unsigned>(value);
  if (!run_for.empty()) {
    if (auto error = parse_decimal(run_for, max_ms, w.run_for_ms); error || w.run_for_ms == 0) {
      std::fprintf(stderr, "boardsim window: --run-for %s; give 1 to %llu ms\n",
                   error ? error->c_str() : "0 ms", static_cast<unsigned long long>(max_ms));
      return exit_code::input;
    }
  }
  for (const std::string& f : window_faults) {
    sim::Fault fault{};
    if (!fault_named(f, fault)) {
      std::fprintf(stderr, "boardsim window: --fault %s is not a fault of the board; choose one of %s\n",
                   quote(f).c_str(), fault_names().c_str());
      return exit_code::input;
    }
    w.faults.push_back(fault);
  }
  if (auto error = writable_folder(shots, "--shots")) {
    std::fprintf(stderr, "boardsim window: %s\n", error->c_str());
    return exit_code::input;
  }
  w.shots = shots;
  w.quiet = window_quiet;
  Firmware firmware;
  if (const std::string error = firmware.load(window_elf); !error.empty()) {
    std::fprintf(stderr, "boardsim window: %s\n", printable(error).c_str());
    return exit_code::input;
  }
  return run_window_part(w, firmware.runner());
}

}  // namespace boardsim
