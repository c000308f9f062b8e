// SDRAM bring-up on FMC bank 1: 4 banks x 4096 rows x 256 columns x 16 bits
// at HCLK / 2, CAS latency 2.
#include "src/stm32_zr_sdram.hpp"

#include "platform/hal/stm32f7xx_hal_gpio.hpp"

SDRAM_HandleTypeDef sdramHandle;
FMC_SDRAM_TimingTypeDef Timing;
FMC_SDRAM_CommandTypeDef Command;
u8 sdramstatus;
u8 init_ok;

namespace {

using namespace stm32;

constexpr u32 COMMAND_TIMEOUT_MS = 0xFFFF;
constexpr u32 REFRESH_COUNT = 1539;  // 15.4 us per row at 100 MHz: 4096 rows in 63.08 ms
// Burst length 1, sequential, CAS latency 2, standard operation, single-location writes.
constexpr u32 MODE_REGISTER = 0x220;
// Clock enable to precharge needs at least 100 us. HAL_Delay(1) may end at the
// very next tick, almost at once; HAL_Delay(2) spans one whole tick period.
constexpr u32 POWER_UP_PAUSE_MS = 2;

// Sends one command to bank 1 with all four fields written afresh; true when it completed.
bool send(u32 mode, u32 auto_refresh, u32 mode_register) {
  Command.CommandMode = mode;
  Command.CommandTarget = FMC_SDRAM_CMD_TARGET_BANK1;
  Command.AutoRefreshNumber = auto_refresh;
  Command.ModeRegisterDefinition = mode_register;
  return HAL_SDRAM_SendCommand(&sdramHandle, &Command, COMMAND_TIMEOUT_MS) == HAL_OK;
}

struct PortPins {
  GPIO_TypeDef port;
  u16 pins;
};
constexpr PortPins SDRAM_PINS[] = {
    {gpio::C, 0x0008}, {gpio::D, 0xC70B}, {gpio::E, 0xFF83}, {gpio::F, 0xF83F}, {gpio::G, 0x8133}, {gpio::H, 0x0028},
};
constexpr u32 GPIO_AF12_FMC = 12;

}  // namespace

u8 ZR_SDRAM_Init(void) {
  if (init_ok != 0) return init_ok == 1 ? 1 : 0;

  sdramHandle.Instance = FMC_SDRAM_DEVICE;
  sdramHandle.Init.SDBank = FMC_SDRAM_BANK1;
  sdramHandle.Init.ColumnBitsNumber = FMC_SDRAM_COLUMN_BITS_NUM_8;
  sdramHandle.Init.RowBitsNumber = FMC_SDRAM_ROW_BITS_NUM_12;
  sdramHandle.Init.MemoryDataWidth = FMC_SDRAM_MEM_BUS_WIDTH_16;
  sdramHandle.Init.InternalBankNumber = FMC_SDRAM_INTERN_BANKS_NUM_4;
  sdramHandle.Init.CASLatency = FMC_SDRAM_CAS_LATENCY_2;
  sdramHandle.Init.WriteProtection = FMC_SDRAM_WRITE_PROTECTION_DISABLE;
  sdramHandle.Init.SDClockPeriod = FMC_SDRAM_CLOCK_PERIOD_2;
  sdramHandle.Init.ReadBurst = FMC_SDRAM_RBURST_ENABLE;
  sdramHandle.Init.ReadPipeDelay = FMC_SDRAM_RPIPE_DELAY_0;

  // In SDRAM clock cycles of 10 ns.
  Timing.LoadToActiveDelay = 2;
  Timing.ExitSelfRefreshDelay = 7;
  Timing.SelfRefreshTime = 4;
  Timing.RowCycleDelay = 7;
  Timing.WriteRecoveryTime = 3;  // the controller needs TWR >= TRC - TRCD - TRP = 7 - 2 - 2
  Timing.RPDelay = 2;
  Timing.RCDDelay = 2;

  P_SDRAM_MspInit(&sdramHandle, nullptr);
  // The NOR/PSRAM bank 1 is on from reset and its window executable: a
  // speculative read there would hold the FMC, and the LCD controller's fetches, for microseconds.
  bus::clear(fmc::mbken);

  const bool setup_ok = HAL_SDRAM_Init(&sdramHandle, &Timing) == HAL_OK;
  if (setup_ok) sdramstatus = 1;

  // Every command is sent whatever became of the one before; any failure fails the bring-up.
  bool commands_ok = send(FMC_SDRAM_CMD_CLK_ENABLE, 1, 0);
  HAL_Delay(POWER_UP_PAUSE_MS);
  commands_ok = send(FMC_SDRAM_CMD_PALL, 1, 0) && commands_ok;
  commands_ok = send(FMC_SDRAM_CMD_AUTOREFRESH_MODE, 8, 0) && commands_ok;
  commands_ok = send(FMC_SDRAM_CMD_LOAD_MODE, 1, MODE_REGISTER) && commands_ok;

  (void)HAL_SDRAM_ProgramRefreshRate(&sdramHandle, REFRESH_COUNT);

  // This call's own set-up decides: sdramstatus also keeps a success from an earlier, failed call.
  if (setup_ok && commands_ok) {
    init_ok = 1;
    return 1;
  }
  return 0;
}

__attribute__((weak)) void P_SDRAM_MspInit(SDRAM_HandleTypeDef*, void*) {
  bus::set(rcc::fmcen);
  (void)bus::read(rcc::ahb3enr);
  // Ports C to H, one enable at a time, each read back before the next.
  for (const PortPins& p : SDRAM_PINS) {
    bus::set(rcc::gpioen(gpio::index(p.port)));
    (void)bus::read(rcc::ahb1enr);
  }

  GPIO_InitTypeDef init{};
  init.Mode = GPIO_MODE_AF_PP;
  init.Pull = GPIO_PULLUP;
  init.Speed = GPIO_SPEED_FREQ_HIGH;
  init.Alternate = GPIO_AF12_FMC;
  for (const PortPins& p : SDRAM_PINS) {
    init.Pin = p.pins;
    HAL_GPIO_Init(p.port, &init);
  }
}
