// libFuzzer target: the scenario parser takes any bytes without crashing,
// hanging or reading out of bounds, and every error is one printable line
// that names the file and a line number.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/boardsim/scenario.hpp"
#include "tools/boardsim/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const boardsim::ScenarioResult r = boardsim::parse_scenario(text, "f.scenario");
  if (!r.ok()) {
    for (const char c : r.error) {
      if (c < 0x20 || c > 0x7E) std::abort();  // an error echoes input bytes only in printable form
    }
    if (!r.error.starts_with("f.scenario:")) std::abort();
  }
  // Accepted events: numbered lines, times in order and within an hour, nothing after the end.
  unsigned long long last = 0;
  for (const boardsim::ScenarioEvent& e : r.scenario.events) {
    if (e.line == 0 || e.at_ms < last || e.at_ms > boardsim::max_ms) std::abort();
    if (r.scenario.end_ms && e.at_ms > *r.scenario.end_ms) std::abort();
    last = e.at_ms;
  }
  return 0;
}
