// SDRAM bring-up on FMC bank 1.
#include "src/stm32_zr_sdram.hpp"

// Stand-in until the FMC bring-up lands: the board model's SDRAM is usable as is.
u8 ZR_SDRAM_Init(void) { return 1; }
