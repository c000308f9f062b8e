// Our STM32F7 HAL layer: an SDRAM device on the FMC's SDRAM controller:
// controller set-up, commands and the refresh timer.
#pragma once

#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/stm32f746.hpp"

// Controller set-up, in this order. SDBank selects the bank; every other
// field is its SDCR bit pattern already in place.
struct FMC_SDRAM_InitTypeDef {
  u32 SDBank;
  u32 ColumnBitsNumber;
  u32 RowBitsNumber;
  u32 MemoryDataWidth;
  u32 InternalBankNumber;
  u32 CASLatency;
  u32 WriteProtection;
  u32 SDClockPeriod;
  u32 ReadBurst;
  u32 ReadPipeDelay;
};

// Timings in SDRAM clock cycles (1 to 16), in this order.
struct FMC_SDRAM_TimingTypeDef {
  u32 LoadToActiveDelay;
  u32 ExitSelfRefreshDelay;
  u32 SelfRefreshTime;
  u32 RowCycleDelay;
  u32 WriteRecoveryTime;
  u32 RPDelay;
  u32 RCDDelay;
};

// One command, in this order: mode, target banks, auto-refresh cycles (1 to
// 15), mode register value.
struct FMC_SDRAM_CommandTypeDef {
  u32 CommandMode;
  u32 CommandTarget;
  u32 AutoRefreshNumber;
  u32 ModeRegisterDefinition;
};

enum HAL_SDRAM_StateTypeDef : u8 {
  HAL_SDRAM_STATE_RESET = 0,
  HAL_SDRAM_STATE_READY = 1,
  HAL_SDRAM_STATE_BUSY = 2,
  HAL_SDRAM_STATE_ERROR = 3,
};

struct SDRAM_HandleTypeDef {
  stm32::Block Instance;  // the SDRAM controller's registers, 0xA0000140
  FMC_SDRAM_InitTypeDef Init;
  volatile HAL_SDRAM_StateTypeDef State;
  HAL_LockTypeDef Lock;
  void* hdma;  // not used
};

inline constexpr stm32::Block FMC_SDRAM_DEVICE = stm32::fmc::sdram_block;
inline constexpr u32 FMC_SDRAM_BANK1 = 0, FMC_SDRAM_BANK2 = 1;
inline constexpr u32 FMC_SDRAM_COLUMN_BITS_NUM_8 = stm32::fmc::sdcr_nc(stm32::fmc::sdcr1).place(0);
inline constexpr u32 FMC_SDRAM_ROW_BITS_NUM_12 = stm32::fmc::sdcr_nr(stm32::fmc::sdcr1).place(1);
inline constexpr u32 FMC_SDRAM_MEM_BUS_WIDTH_16 = stm32::fmc::sdcr_mwid(stm32::fmc::sdcr1).place(1);
inline constexpr u32 FMC_SDRAM_INTERN_BANKS_NUM_4 = stm32::fmc::sdcr_nb(stm32::fmc::sdcr1).mask();
inline constexpr u32 FMC_SDRAM_CAS_LATENCY_2 = stm32::fmc::sdcr_cas(stm32::fmc::sdcr1).place(2);
inline constexpr u32 FMC_SDRAM_WRITE_PROTECTION_DISABLE = 0;
inline constexpr u32 FMC_SDRAM_CLOCK_PERIOD_2 = stm32::fmc::sdclk.place(2);
inline constexpr u32 FMC_SDRAM_RBURST_ENABLE = stm32::fmc::rburst.mask();
inline constexpr u32 FMC_SDRAM_RPIPE_DELAY_0 = stm32::fmc::rpipe.place(0);
static_assert(FMC_SDRAM_ROW_BITS_NUM_12 == 0x4 && FMC_SDRAM_MEM_BUS_WIDTH_16 == 0x10 &&
              FMC_SDRAM_INTERN_BANKS_NUM_4 == 0x40 && FMC_SDRAM_CAS_LATENCY_2 == 0x100 &&
              FMC_SDRAM_CLOCK_PERIOD_2 == 0x800 && FMC_SDRAM_RBURST_ENABLE == 0x1000);

// Command modes are the SDCMR MODE codes; targets the CTB1/CTB2 bits.
inline constexpr u32 FMC_SDRAM_CMD_CLK_ENABLE = stm32::fmc::mode_clock_enable,
                     FMC_SDRAM_CMD_PALL = stm32::fmc::mode_pall,
                     FMC_SDRAM_CMD_AUTOREFRESH_MODE = stm32::fmc::mode_auto_refresh,
                     FMC_SDRAM_CMD_LOAD_MODE = stm32::fmc::mode_load_mode;
inline constexpr u32 FMC_SDRAM_CMD_TARGET_BANK1 = stm32::fmc::ctb1.mask(),
                     FMC_SDRAM_CMD_TARGET_BANK2 = stm32::fmc::ctb2.mask();
static_assert(FMC_SDRAM_CMD_TARGET_BANK1 == 0x10);

extern "C" {

// Writes the controller set-up and timings of the handle's bank (the HAL's
// weak, empty HAL_SDRAM_MspInit runs first while the handle is in its reset
// state), then reads both back: HAL_ERROR when they do not hold what was
// written, and for a null handle or timing record.
HAL_StatusTypeDef HAL_SDRAM_Init(SDRAM_HandleTypeDef* hsdram, const FMC_SDRAM_TimingTypeDef* timing);
void HAL_SDRAM_MspInit(SDRAM_HandleTypeDef* hsdram);  // weak, empty

// Issues one command once the controller can take it and waits until it has
// been carried out. HAL_TIMEOUT when either wait lasts more than `timeout_ms`
// ticks; HAL_BUSY while the handle is busy.
HAL_StatusTypeDef HAL_SDRAM_SendCommand(SDRAM_HandleTypeDef* hsdram, const FMC_SDRAM_CommandTypeDef* command,
                                        u32 timeout_ms);

// Sets the refresh timer's count, in SDRAM clock cycles.
HAL_StatusTypeDef HAL_SDRAM_ProgramRefreshRate(SDRAM_HandleTypeDef* hsdram, u32 refresh_count);

}  // extern "C"
