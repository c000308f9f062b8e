#include "sim/native_runner.hpp"

#include "sim/firmware_tables.hpp"
#include "src/stm32f7xx_it.hpp"
#include "startup/system_stm32f7xx.hpp"

namespace sim {

void place_firmware_tables(Board& board) {
  for (const FirmwareTable& t : firmware_tables()) board.flash().place(t.data, t.bytes, t.symbol);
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
