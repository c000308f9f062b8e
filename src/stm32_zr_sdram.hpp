// Bring-up of the board's 8 MiB SDRAM on FMC bank 1.
#pragma once

#include "platform/hal/stm32f7xx_hal_sdram.hpp"

extern "C" {

extern SDRAM_HandleTypeDef sdramHandle;
extern FMC_SDRAM_TimingTypeDef Timing;
extern FMC_SDRAM_CommandTypeDef Command;
extern u8 sdramstatus;  // 1 once HAL_SDRAM_Init has accepted the set-up
extern u8 init_ok;      // 1 once a bring-up has succeeded, for good

// Brings the SDRAM up once: 1 when it is up (by this call or an earlier one),
// 0 when the controller refused its set-up or a command did not complete; the
// next call then repeats the whole bring-up.
u8 ZR_SDRAM_Init(void);

// Board step: the FMC's and the pin ports' clocks, and the 39 pins. Weak: an
// application may link its own.
void P_SDRAM_MspInit(SDRAM_HandleTypeDef* hsdram, void* params);

}  // extern "C"
