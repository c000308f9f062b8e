// Rectangle fill and picture copy by the 2D-DMA engine.
#include "src/stm32_zr_graphic2d.hpp"

// Stand-ins until the 2D-DMA transfers land: nothing is drawn.
void ZR_Graphic2D_DrawFullRectDMA(u16, u16, u16, u16, u16) {}
void ZR_Graphic2D_CopyImgDMA(const ZR_Image*, ZR_CopyRegion) {}
