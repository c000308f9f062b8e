#include "tools/boardsim/scenario.hpp"

#include "tools/boardsim/text.hpp"

namespace boardsim {

namespace {

using Kind = ScenarioEvent::Kind;

struct Keyword {
  std::string_view word;
  Kind kind;
  unsigned arguments;
  std::string_view usage;
};
constexpr Keyword kKeywords[] = {
    {"press", Kind::press, 0, "AT press"},
    {"release", Kind::release, 0, "AT release"},
    {"screenshot", Kind::screenshot, 1, "AT screenshot PATH.png"},
    {"expect", Kind::expect, 1, "AT expect REFERENCE.png"},
    {"frames-start", Kind::frames_start, 2, "AT frames-start DIR FPS"},
    {"frames-stop", Kind::frames_stop, 0, "AT frames-stop"},
    {"end", Kind::end, 0, "AT end"},
};

constexpr std::string_view kEvents =
    "press, release, screenshot PATH, expect REFERENCE.png, frames-start DIR FPS, frames-stop or end";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line up to a word that starts with '#'.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') break;
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

ScenarioResult parse_scenario(std::string_view text, const std::string& name) {
  ScenarioResult r;
  unsigned line_no = 0;
  std::optional<ScenarioEvent> press;  // the press the button is held by
  bool framing = false;
  u64 last_ms = 0;
  auto fail = [&](const std::string& what) {
    r.error = printable(name) + ":" + std::to_string(line_no) + ": " + what;
    return r;
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, stop - pos);
    pos = stop + 1;
    ++line_no;

    const std::vector<std::string_view> w = words(line);
    if (w.empty()) continue;
    if (r.scenario.end_ms) return fail("nothing may follow the end line (line " + std::to_string(r.scenario.events.back().line) + ")");

    ScenarioEvent e;
    e.line = line_no;
    if (auto error = parse_decimal(w[0], max_ms, e.at_ms)) {
      return fail("expected a time in whole milliseconds first, then " + std::string(kEvents) + "; " + *error);
    }
    if (w.size() < 2) return fail("expected an event after the time: " + std::string(kEvents));
    const Keyword* k = nullptr;
    for (const Keyword& candidate : kKeywords) {
      if (w[1] == candidate.word) k = &candidate;
    }
    if (k == nullptr) return fail(quote(w[1]) + " is not an event; expected " + std::string(kEvents));
    if (w.size() != 2 + k->arguments) {
      return fail("expected \"" + std::string(k->usage) + "\" (" + std::to_string(k->arguments) + " argument" +
                  (k->arguments == 1 ? "" : "s") + " after the event), got " + std::to_string(w.size() - 2));
    }
    if (e.at_ms < last_ms) {
      return fail("time " + std::to_string(e.at_ms) + " ms goes back before " + std::to_string(last_ms) +
                  " ms: events must be in order of time");
    }
    last_ms = e.at_ms;
    e.kind = k->kind;
    if (k->arguments >= 1) e.path = std::string(w[2]);
    switch (e.kind) {
      case Kind::press:
        if (press) return fail("press while the button is already pressed: release it first");
        press = e;
        break;
      case Kind::release:
        if (!press) return fail("release while the button is not pressed: press it first");
        if (press->at_ms == e.at_ms) {
          return fail("the press of line " + std::to_string(press->line) +
                      " would last 0 ms; release the button 1 ms or more after it is pressed");
        }
        press.reset();
        break;
      case Kind::frames_start: {
        if (framing) return fail("frames-start while frames are already being written: frames-stop first");
        u64 fps = 0;
        if (auto error = parse_decimal(w[3], max_fps, fps); error || fps == 0) {
          return fail("expected frames per second from 1 to " + std::to_string(max_fps) + " after the folder; " +
                      (error ? *error : quote(w[3]) + " is zero"));
        }
        e.fps = static_cast<unsigned>(fps);
        framing = true;
        break;
      }
      case Kind::frames_stop:
        if (!framing) return fail("frames-stop without a frames-start before it");
        framing = false;
        break;
      case Kind::end:
        if (e.at_ms == 0) return fail("the run ends at 0 ms; end it at 1 ms or later");
        r.scenario.end_ms = e.at_ms;
        break;
      case Kind::screenshot:
      case Kind::expect: break;
    }
    r.scenario.events.push_back(std::move(e));
  }
  return r;
}

}  // namespace boardsim
