#include "platform/hal/stm32f7xx_hal_sdram.hpp"

#include "platform/hal/stm32f7xx_hal_wait.hpp"

using namespace stm32;

namespace {

// The handle's copy of a register, field or bit of the controller.
Reg at(const SDRAM_HandleTypeDef* h, Reg r) { return {h->Instance, r.offset}; }
Bit at(const SDRAM_HandleTypeDef* h, Bit b) { return {at(h, b.reg), b.pos}; }

// SDCLK, RBURST and RPIPE exist in SDCR1 alone; the other fields per bank.
constexpr u32 sdcr_shared = fmc::sdclk.mask() | fmc::rburst.mask() | fmc::rpipe.mask();
constexpr u32 sdcr_per_bank = fmc::sdcr_bits & ~sdcr_shared;
// TRC and TRP exist in SDTR1 alone.
constexpr u32 sdtr_shared = fmc::sdtr_trc(fmc::sdtr1).mask() | fmc::sdtr_trp(fmc::sdtr1).mask();
constexpr u32 sdtr_per_bank = fmc::sdtr_bits & ~sdtr_shared;

// Each timing goes in as cycles - 1.
u32 timing_bits(const FMC_SDRAM_TimingTypeDef& t) {
  const Reg r = fmc::sdtr1;
  return fmc::sdtr_tmrd(r).place(t.LoadToActiveDelay - 1) | fmc::sdtr_txsr(r).place(t.ExitSelfRefreshDelay - 1) |
         fmc::sdtr_tras(r).place(t.SelfRefreshTime - 1) | fmc::sdtr_trc(r).place(t.RowCycleDelay - 1) |
         fmc::sdtr_twr(r).place(t.WriteRecoveryTime - 1) | fmc::sdtr_trp(r).place(t.RPDelay - 1) |
         fmc::sdtr_trcd(r).place(t.RCDDelay - 1);
}

// Replaces the `mask` bits of `r` with those of `bits`; true when they read back so.
bool replace(Reg r, u32 mask, u32 bits) {
  bus::write(r, (bus::read(r) & ~mask) | (bits & mask));
  return (bus::read(r) & mask) == (bits & mask);
}

bool wait_not_busy(const SDRAM_HandleTypeDef* h, u32 timeout_ms) {
  const Bit busy = at(h, fmc::busy);
  return hal_wait([busy] { return !bus::test(busy); }, timeout_ms);
}

}  // namespace

HAL_StatusTypeDef HAL_SDRAM_Init(SDRAM_HandleTypeDef* hsdram, const FMC_SDRAM_TimingTypeDef* timing) {
  if (hsdram == nullptr || timing == nullptr) return HAL_ERROR;
  if (hsdram->State == HAL_SDRAM_STATE_RESET) {
    hsdram->Lock = HAL_UNLOCKED;
    HAL_SDRAM_MspInit(hsdram);
  }
  hsdram->State = HAL_SDRAM_STATE_BUSY;

  const FMC_SDRAM_InitTypeDef& i = hsdram->Init;
  const u32 control = i.ColumnBitsNumber | i.RowBitsNumber | i.MemoryDataWidth | i.InternalBankNumber | i.CASLatency |
                      i.WriteProtection | i.SDClockPeriod | i.ReadBurst | i.ReadPipeDelay;
  const u32 timings = timing_bits(*timing);
  bool held = true;
  if (i.SDBank == FMC_SDRAM_BANK1) {
    held = replace(at(hsdram, fmc::sdcr1), fmc::sdcr_bits, control) && held;
    held = replace(at(hsdram, fmc::sdtr1), fmc::sdtr_bits, timings) && held;
  } else {
    held = replace(at(hsdram, fmc::sdcr1), sdcr_shared, control) && held;
    held = replace(at(hsdram, fmc::sdcr2), sdcr_per_bank, control) && held;
    held = replace(at(hsdram, fmc::sdtr1), sdtr_shared, timings) && held;
    held = replace(at(hsdram, fmc::sdtr2), sdtr_per_bank, timings) && held;
  }
  // A controller that did not take its set-up would run the SDRAM on reset timings.
  hsdram->State = held ? HAL_SDRAM_STATE_READY : HAL_SDRAM_STATE_ERROR;
  return held ? HAL_OK : HAL_ERROR;
}

__attribute__((weak)) void HAL_SDRAM_MspInit(SDRAM_HandleTypeDef*) {}

HAL_StatusTypeDef HAL_SDRAM_SendCommand(SDRAM_HandleTypeDef* hsdram, const FMC_SDRAM_CommandTypeDef* command,
                                        u32 timeout_ms) {
  if (hsdram == nullptr || command == nullptr) return HAL_ERROR;
  if (hsdram->State == HAL_SDRAM_STATE_BUSY) return HAL_BUSY;
  hsdram->State = HAL_SDRAM_STATE_BUSY;

  // The controller takes a new command only while it is not busy, and is busy until the command is done.
  HAL_StatusTypeDef status = HAL_TIMEOUT;
  if (wait_not_busy(hsdram, timeout_ms)) {
    constexpr u32 targets = fmc::ctb1.mask() | fmc::ctb2.mask();
    bus::write(at(hsdram, fmc::sdcmr), fmc::mode.place(command->CommandMode) | (command->CommandTarget & targets) |
                                           fmc::nrfs.place(command->AutoRefreshNumber - 1) |
                                           fmc::mrd.place(command->ModeRegisterDefinition));
    if (wait_not_busy(hsdram, timeout_ms)) status = HAL_OK;
  }
  hsdram->State = status == HAL_OK ? HAL_SDRAM_STATE_READY : HAL_SDRAM_STATE_ERROR;
  return status;
}

HAL_StatusTypeDef HAL_SDRAM_ProgramRefreshRate(SDRAM_HandleTypeDef* hsdram, u32 refresh_count) {
  if (hsdram == nullptr) return HAL_ERROR;
  if (hsdram->State == HAL_SDRAM_STATE_BUSY) return HAL_BUSY;
  const Reg sdrtr = at(hsdram, fmc::sdrtr);
  bus::write(sdrtr, (bus::read(sdrtr) & ~fmc::count.mask()) | fmc::count.place(refresh_count));
  return HAL_OK;
}
