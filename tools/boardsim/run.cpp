#include "tools/boardsim/run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/native_runner.hpp"
#include "sim/pins.hpp"
#include "sim/vcd.hpp"
#include "tools/boardsim/exit_codes.hpp"
#include "tools/boardsim/picture_writer.hpp"
#include "tools/boardsim/summary.hpp"
#include "tools/boardsim/text.hpp"
#include "tools/picture.hpp"

namespace boardsim {

namespace {

using Clock = std::chrono::steady_clock;

void complain(const std::string& line) { std::fprintf(stderr, "boardsim: %s\n", line.c_str()); }

// Virtual time reached and the rate, on one rewritten line of a terminal.
class Progress {
 public:
  explicit Progress(bool on, u64 end_ms) : on_(on), end_ms_(end_ms), start_(Clock::now()) {}
  void update(sim::Picos now) {
    if (!on_) return;
    const auto t = Clock::now();
    const double wall = std::chrono::duration<double>(t - start_).count();
    if (wall < 1.0 || t - last_ < std::chrono::milliseconds(250)) return;
    last_ = t;
    std::fprintf(stderr, "\r%10.0f of %llu ms virtual, %.1fx real time ", to_ms(now),
                 static_cast<unsigned long long>(end_ms_), to_ms(now) / 1000.0 / wall);
    shown_ = true;
  }
  void finish() {
    if (shown_) std::fputs("\n", stderr);
  }

 private:
  bool on_;
  u64 end_ms_;
  Clock::time_point start_, last_{};
  bool shown_ = false;
};

constexpr sim::Picos progress_step = sim::milliseconds(50);

}  // namespace

void prepare_board(sim::Board& board, const std::vector<sim::Fault>& faults, bool quiet) {
  for (const sim::Fault f : faults) board.inject(f);
  board.diagnostics().on_report = [quiet](const sim::Diagnostic& d) {
    if (!quiet) std::fprintf(stderr, "%s\n", sim::to_string(d).c_str());
  };
}

int run_plan(const Plan& plan, const Runner& runner) {
  sim::Board board;
  prepare_board(board, plan.faults, plan.quiet);

  // The button.
  if (plan.bounce) board.pins().set_bounce(sim::Pins::default_bounce, 1);
  std::vector<sim::Edge> edges;
  for (const Press& p : plan.presses) {
    edges.push_back({sim::milliseconds(p.at_ms), true});
    if (p.release_ms) edges.push_back({sim::milliseconds(*p.release_ms), false});
  }
  board.pins().button_edges(edges);
  std::size_t presses_seen = 0;
  for (const Press& p : plan.presses) {
    board.schedule_background(sim::milliseconds(p.at_ms), [&presses_seen] { ++presses_seen; });
  }

  const StartScreenWatch start_screen(board);
  std::unique_ptr<sim::Vcd> trace;
  if (!plan.vcd.empty()) trace = std::make_unique<sim::Vcd>(board);

  int status = exit_code::ok;
  auto output_failed = [&status](const std::string& line) {
    complain(line);
    status |= exit_code::output;
  };

  // Screenshots and expectations, each at its time. They only look, so they are
  // background events: a firmware stalled before them is found stalled at once.
  // Every picture is written while the run goes on, its outcome taken in order.
  PictureWriter pictures;
  std::vector<ShotRecord> shots;
  std::vector<bool> shot_done(plan.shots.size(), false);
  for (std::size_t i = 0; i < plan.shots.size(); ++i) {
    board.schedule_background(sim::milliseconds(plan.shots[i].at_ms), [&, i] {
      const Shot& s = plan.shots[i];
      shot_done[i] = true;
      pictures.write(s.path, picture::enlarged(picture::panel(board), plan.scale), [&, i](const Error& error) {
        const Shot& s = plan.shots[i];
        if (error) {
          output_failed("screenshot at " + std::to_string(s.at_ms) + " ms: " + *error);
          return;
        }
        shots.push_back({static_cast<double>(s.at_ms), s.path});
      });
    });
  }
  std::vector<CheckRecord> checks;
  std::vector<bool> expect_done(plan.expects.size(), false);
  for (std::size_t i = 0; i < plan.expects.size(); ++i) {
    board.schedule_background(sim::milliseconds(plan.expects[i].at_ms), [&, i] {
      const Expect& e = plan.expects[i];
      expect_done[i] = true;
      const picture::Image panel = picture::panel(board);
      if (panel.width != e.image.width || panel.height != e.image.height) {
        status |= exit_code::input;
        complain("check at " + std::to_string(e.at_ms) + " ms against " + e.reference + ": the panel is " +
                 std::to_string(panel.width) + "x" + std::to_string(panel.height) + ", the reference " +
                 std::to_string(e.image.width) + "x" + std::to_string(e.image.height));
        checks.push_back({static_cast<double>(e.at_ms), e.reference, panel.pixels.size(), {}});
        return;
      }
      picture::Image difference;
      const picture::Difference d = picture::compare(e.image, panel, &difference);
      checks.push_back({static_cast<double>(e.at_ms), e.reference, d.count, {}});
      if (d.count != 0) {
        status |= exit_code::input;
        complain("check at " + std::to_string(e.at_ms) + " ms against " + e.reference + ": " + picture::describe(d));
        pictures.write(e.difference, std::move(difference), [&, i, record = checks.size() - 1](const Error& error) {
          const Expect& e = plan.expects[i];
          if (error) {
            output_failed("the difference image " + e.difference + ": " + *error);
          } else {
            checks[record].difference = e.difference;
            complain("difference image " + e.difference + " (differing pixels in magenta over a dimmed copy)");
          }
        });
      }
    });
  }

  // Frame sequences: frame k of a span at start + k / fps, numbered per folder.
  unsigned frame_files = 0;
  std::vector<unsigned> next_frame(plan.frames.size(), 0);
  std::function<void(std::size_t, u64)> frame = [&](std::size_t span, u64 k) {
    const FrameSpan& f = plan.frames[span];
    const sim::Picos start = sim::milliseconds(f.start_ms);
    const sim::Picos at = start + k * sim::ps_per_s / f.fps;
    if (at >= sim::milliseconds(f.stop_ms)) return;
    board.schedule_background(at, [&, span, k] {
      const std::string path = (std::filesystem::path(plan.frames[span].folder) / frame_name(next_frame[span]++)).string();
      pictures.write(path, picture::enlarged(picture::panel(board), plan.scale), [&, path](const Error& error) {
        if (error) {
          output_failed("frame " + path + ": " + *error);
        } else {
          ++frame_files;
        }
      });
      frame(span, k + 1);
    });
  };
  for (std::size_t span = 0; span < plan.frames.size(); ++span) frame(span, 0);

  // Progress, from background events that run whether or not it is shown, so
  // the run is the same on a terminal and off it.
  Progress progress(!plan.quiet && ::isatty(STDERR_FILENO) != 0, plan.end_ms);
  std::function<void()> tick = [&] {
    progress.update(board.now());
    board.schedule_background(board.now() + progress_step, tick);
  };
  board.schedule_background(progress_step, tick);

  sim::RunLimits limits;
  limits.wall = std::chrono::milliseconds(plan.wall_limit_s * 1000);
  limits.on_stuck = [&plan] {
    std::fprintf(stderr,
                 "\nboardsim: the firmware ran past the wall-clock bound of %llu s without a bus access or a tick read "
                 "(an endless loop that touches nothing?); stopped, no further outputs written\n",
                 static_cast<unsigned long long>(plan.wall_limit_s));
    std::_Exit(exit_code::firmware);
  };

  const auto wall_start = Clock::now();
  const sim::RunOutcome outcome = runner(board, sim::milliseconds(plan.end_ms), limits);
  const double wall_s = std::chrono::duration<double>(Clock::now() - wall_start).count();
  progress.finish();

  if (outcome.end != sim::End::time_limit) {
    status |= exit_code::firmware;
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", to_ms(outcome.time));
    complain(std::string("the firmware stopped (") + sim::end_name(outcome.end) + "): " + outcome.reason + " at " + at +
             " ms of virtual time");
  }
  for (std::size_t i = 0; i < plan.shots.size(); ++i) {
    if (!shot_done[i]) {
      output_failed("screenshot " + plan.shots[i].path + " at " + std::to_string(plan.shots[i].at_ms) +
                    " ms not taken: the run ended before it");
    }
  }
  for (std::size_t i = 0; i < plan.expects.size(); ++i) {
    if (!expect_done[i]) {
      status |= exit_code::input;
      complain("check against " + plan.expects[i].reference + " at " + std::to_string(plan.expects[i].at_ms) +
               " ms not made: the run ended before it");
    }
  }
  bool vcd_written = false;
  if (trace) {
    if (auto error = write_atomically(plan.vcd, [&](const std::string& t) { return trace->write(t); })) {
      output_failed("--vcd: " + *error);
    } else {
      vcd_written = true;
    }
  }
  if (board.diagnostics().count(sim::Severity::error) != 0 && !plan.warn_only) status |= exit_code::breach;
  pictures.finish();  // the pin trace above was written meanwhile

  Summary summary = summarise(board, outcome);
  summary.start_screen_ms = start_screen.ms();
  summary.wall_s = wall_s;
  summary.presses = presses_seen;
  summary.screenshots = shots;
  summary.frame_files = frame_files;
  summary.checks = checks;
  summary.faults = plan.fault_names;
  summary.status = status;
  bool json_written = false;
  if (!plan.json.empty()) {
    if (auto error = write_text_atomically(plan.json, json(summary))) {
      output_failed("--json: " + *error);
    } else {
      json_written = true;
    }
  }
  if (!plan.quiet) {
    std::fputs(text(summary).c_str(), stdout);
    if (vcd_written) std::printf("%-14s%s (%zu changes)\n", "pin trace", plan.vcd.c_str(), trace->changes());
    if (json_written) std::printf("%-14s%s\n", "summary", plan.json.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace boardsim
