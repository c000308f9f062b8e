#include "sim/native_runner.hpp"

#include "src/assets/breakingbad.hpp"
#include "src/assets/zr_font_arial_10x15.hpp"
#include "src/stm32f7xx_it.hpp"
#include "startup/system_stm32f7xx.hpp"

namespace sim {

void place_firmware_tables(Board& board) {
  board.flash().place(Arial_10x15_Table, sizeof Arial_10x15_Table, "Arial_10x15_Table");
  if (breakingbad.table != nullptr) {
    board.flash().place(breakingbad.table, 2u * breakingbad.width * breakingbad.height, "breakingbad_Table");
  }
}

RunOutcome run_firmware(Board& board, Picos until) {
  BoardScope scope(board);
  place_firmware_tables(board);
  board.set_handler(Exception::systick, SysTick_Handler);
  board.stop_at(until);
  try {
    // As the reset handler does on the chip: the device system file, then main.
    SystemInit();
    firmware_main();
    return {"main returned", board.now()};
  } catch (const RunEnded& end) {
    return {end.what(), board.now()};
  }
}

}  // namespace sim
