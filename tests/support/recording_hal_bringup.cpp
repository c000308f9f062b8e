// Recording substitutes for the bring-up operations: MPU, oscillators and
// clocks, over-drive, the LCD pixel clock, SDRAM and the LCD controller.
// Every record is kept field by field, in its declared order.
#include "platform/hal/stm32f7xx_hal_cortex.hpp"
#include "platform/hal/stm32f7xx_hal_ltdc.hpp"
#include "platform/hal/stm32f7xx_hal_pwr_ex.hpp"
#include "platform/hal/stm32f7xx_hal_rcc.hpp"
#include "platform/hal/stm32f7xx_hal_rcc_ex.hpp"
#include "platform/hal/stm32f7xx_hal_sdram.hpp"
#include "tests/support/recording_hal.hpp"

void HAL_MPU_ConfigRegion(const MPU_Region_InitTypeDef* r) {
  rec::record("HAL_MPU_ConfigRegion",
              {r->Enable, r->Number, r->BaseAddress, r->Size, r->SubRegionDisable, r->TypeExtField, r->AccessPermission,
               r->DisableExec, r->IsShareable, r->IsCacheable, r->IsBufferable},
              {"Enable", "Number", "BaseAddress", "Size", "SubRegionDisable", "TypeExtField", "AccessPermission",
               "DisableExec", "IsShareable", "IsCacheable", "IsBufferable"});
}

HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* o) {
  rec::record("HAL_RCC_OscConfig",
              {o->OscillatorType, o->HSEState, o->LSEState, o->HSIState, o->HSICalibrationValue, o->LSIState,
               o->PLL.PLLState, o->PLL.PLLSource, o->PLL.PLLM, o->PLL.PLLN, o->PLL.PLLP, o->PLL.PLLQ},
              {"OscillatorType", "HSEState", "LSEState", "HSIState", "HSICalibrationValue", "LSIState", "PLLState",
               "PLLSource", "PLLM", "PLLN", "PLLP", "PLLQ"});
  return rec::next_status("HAL_RCC_OscConfig");
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* c, u32 flash_latency) {
  rec::record("HAL_RCC_ClockConfig",
              {c->ClockType, c->SYSCLKSource, c->AHBCLKDivider, c->APB1CLKDivider, c->APB2CLKDivider, flash_latency},
              {"ClockType", "SYSCLKSource", "AHBCLKDivider", "APB1CLKDivider", "APB2CLKDivider", "latency"});
  return rec::next_status("HAL_RCC_ClockConfig");
}

HAL_StatusTypeDef HAL_PWREx_EnableOverDrive(void) {
  rec::record("HAL_PWREx_EnableOverDrive", {});
  return rec::next_status("HAL_PWREx_EnableOverDrive");
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(const RCC_PeriphCLKInitTypeDef* p) {
  rec::record("HAL_RCCEx_PeriphCLKConfig",
              {p->PeriphClockSelection, p->PLLSAI.PLLSAIN, p->PLLSAI.PLLSAIR, p->PLLSAI.PLLSAIQ, p->PLLSAI.PLLSAIP,
               p->PLLSAIDivQ, p->PLLSAIDivR},
              {"PeriphClockSelection", "PLLSAIN", "PLLSAIR", "PLLSAIQ", "PLLSAIP", "PLLSAIDivQ", "PLLSAIDivR"});
  return rec::next_status("HAL_RCCEx_PeriphCLKConfig");
}

HAL_StatusTypeDef HAL_SDRAM_Init(SDRAM_HandleTypeDef* h, const FMC_SDRAM_TimingTypeDef* t) {
  const FMC_SDRAM_InitTypeDef& i = h->Init;
  rec::record(
      "HAL_SDRAM_Init",
      {h->Instance.address(), i.SDBank, i.ColumnBitsNumber, i.RowBitsNumber, i.MemoryDataWidth, i.InternalBankNumber,
       i.CASLatency, i.WriteProtection, i.SDClockPeriod, i.ReadBurst, i.ReadPipeDelay, t->LoadToActiveDelay,
       t->ExitSelfRefreshDelay, t->SelfRefreshTime, t->RowCycleDelay, t->WriteRecoveryTime, t->RPDelay, t->RCDDelay},
      {"Instance", "SDBank", "ColumnBitsNumber", "RowBitsNumber", "MemoryDataWidth", "InternalBankNumber", "CASLatency",
       "WriteProtection", "SDClockPeriod", "ReadBurst", "ReadPipeDelay", "LoadToActiveDelay", "ExitSelfRefreshDelay",
       "SelfRefreshTime", "RowCycleDelay", "WriteRecoveryTime", "RPDelay", "RCDDelay"});
  return rec::next_status("HAL_SDRAM_Init");
}

HAL_StatusTypeDef HAL_SDRAM_SendCommand(SDRAM_HandleTypeDef* h, const FMC_SDRAM_CommandTypeDef* c, u32 timeout_ms) {
  rec::record("HAL_SDRAM_SendCommand",
              {h->Instance.address(), c->CommandMode, c->CommandTarget, c->AutoRefreshNumber, c->ModeRegisterDefinition,
               timeout_ms},
              {"Instance", "CommandMode", "CommandTarget", "AutoRefreshNumber", "ModeRegisterDefinition", "timeout"});
  return rec::next_status("HAL_SDRAM_SendCommand");
}

HAL_StatusTypeDef HAL_SDRAM_ProgramRefreshRate(SDRAM_HandleTypeDef* h, u32 refresh_count) {
  rec::record("HAL_SDRAM_ProgramRefreshRate", {h->Instance.address(), refresh_count}, {"Instance", "count"});
  return rec::next_status("HAL_SDRAM_ProgramRefreshRate");
}

// The handle's state is the HAL's contract: reset until HAL_LTDC_Init has succeeded.
HAL_LTDC_StateTypeDef HAL_LTDC_GetState(const LTDC_HandleTypeDef* h) {
  rec::record("HAL_LTDC_GetState", {h->Instance.address()}, {"Instance"});
  return h->State;
}

HAL_StatusTypeDef HAL_LTDC_Init(LTDC_HandleTypeDef* h) {
  const LTDC_InitTypeDef& i = h->Init;
  rec::record("HAL_LTDC_Init",
              {h->Instance.address(), i.HSPolarity, i.VSPolarity, i.DEPolarity, i.PCPolarity, i.HorizontalSync,
               i.VerticalSync, i.AccumulatedHBP, i.AccumulatedVBP, i.AccumulatedActiveW, i.AccumulatedActiveH,
               i.TotalWidth, i.TotalHeight, i.Backcolor.Blue, i.Backcolor.Green, i.Backcolor.Red},
              {"Instance", "HSPolarity", "VSPolarity", "DEPolarity", "PCPolarity", "HorizontalSync", "VerticalSync",
               "AccumulatedHBP", "AccumulatedVBP", "AccumulatedActiveW", "AccumulatedActiveH", "TotalWidth",
               "TotalHeight", "Blue", "Green", "Red"});
  const HAL_StatusTypeDef status = rec::next_status("HAL_LTDC_Init");
  if (status == HAL_OK) h->State = HAL_LTDC_STATE_READY;
  return status;
}

HAL_StatusTypeDef HAL_LTDC_ConfigLayer(LTDC_HandleTypeDef* h, const LTDC_LayerCfgTypeDef* l, u32 layer_index) {
  rec::record(
      "HAL_LTDC_ConfigLayer",
      {h->Instance.address(), l->WindowX0, l->WindowX1, l->WindowY0, l->WindowY1, l->PixelFormat, l->Alpha, l->Alpha0,
       l->BlendingFactor1, l->BlendingFactor2, l->FBStartAddress, l->ImageWidth, l->ImageHeight, l->Backcolor.Blue,
       l->Backcolor.Green, l->Backcolor.Red, layer_index},
      {"Instance", "WindowX0", "WindowX1", "WindowY0", "WindowY1", "PixelFormat", "Alpha", "Alpha0", "BlendingFactor1",
       "BlendingFactor2", "FBStartAddress", "ImageWidth", "ImageHeight", "Blue", "Green", "Red", "layer"});
  return rec::next_status("HAL_LTDC_ConfigLayer");
}
