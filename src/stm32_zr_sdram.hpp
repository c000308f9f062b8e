// Bring-up of the board's 8 MiB SDRAM on FMC bank 1.
#pragma once

#include "platform/types.hpp"

extern "C" {

u8 ZR_SDRAM_Init(void);  // 1 when the SDRAM is up

}  // extern "C"
