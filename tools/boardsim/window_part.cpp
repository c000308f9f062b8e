// boardsim's window part (boardsim_window.so, loaded by `boardsim window`):
// the window, with SDL2 linked here and not in boardsim.
#include "tools/boardsim/part_entries.hpp"

extern "C" int boardsim_window_part(const boardsim::WindowOptions& options, const boardsim::Runner& runner) {
  return boardsim::run_window(options, runner);
}
static_assert(std::is_same_v<decltype(boardsim_window_part), boardsim::WindowPartEntry>);
