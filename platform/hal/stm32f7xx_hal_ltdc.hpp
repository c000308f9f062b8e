// Our STM32F7 HAL layer: the LCD-TFT controller: panel timing, polarities,
// background colour and the two layers.
#pragma once

#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/stm32f746.hpp"

// A colour, in this order: blue, green, red.
struct LTDC_ColorTypeDef {
  u8 Blue;
  u8 Green;
  u8 Red;
  u8 Reserved;
};

// Controller set-up, in this order: the four polarities (each its GCR bit in
// place, 0 for active low / pixel clock not inverted), the eight accumulated
// timing values (each the count minus one, as the registers take them), the
// background colour.
struct LTDC_InitTypeDef {
  u32 HSPolarity;
  u32 VSPolarity;
  u32 DEPolarity;
  u32 PCPolarity;
  u32 HorizontalSync;
  u32 VerticalSync;
  u32 AccumulatedHBP;
  u32 AccumulatedVBP;
  u32 AccumulatedActiveW;
  u32 AccumulatedActiveH;
  u32 TotalWidth;
  u32 TotalHeight;
  LTDC_ColorTypeDef Backcolor;
};

// One layer, in this order. The window runs from X0 to X1 and Y0 to Y1 in
// active-area pixels, X1 and Y1 exclusive: 0 to 480 covers a 480-pixel line.
struct LTDC_LayerCfgTypeDef {
  u32 WindowX0;
  u32 WindowX1;
  u32 WindowY0;
  u32 WindowY1;
  u32 PixelFormat;
  u32 Alpha;   // constant alpha
  u32 Alpha0;  // default colour's alpha
  u32 BlendingFactor1;
  u32 BlendingFactor2;
  u32 FBStartAddress;
  u32 ImageWidth;               // pixels per frame-buffer line
  u32 ImageHeight;              // frame-buffer lines
  LTDC_ColorTypeDef Backcolor;  // default colour
};

enum HAL_LTDC_StateTypeDef : u8 {
  HAL_LTDC_STATE_RESET = 0,
  HAL_LTDC_STATE_READY = 1,
  HAL_LTDC_STATE_BUSY = 2,
  HAL_LTDC_STATE_ERROR = 4,
};

inline constexpr unsigned MAX_LAYER = stm32::ltdc::layer_count;

struct LTDC_HandleTypeDef {
  stm32::Block Instance;  // 0x40016800
  LTDC_InitTypeDef Init;
  LTDC_LayerCfgTypeDef LayerCfg[MAX_LAYER];
  HAL_LockTypeDef Lock;
  volatile HAL_LTDC_StateTypeDef State;
  volatile u32 ErrorCode;
};

inline constexpr stm32::Block LTDC = stm32::ltdc::block;
inline constexpr u32 LTDC_HSPOLARITY_AL = 0, LTDC_HSPOLARITY_AH = stm32::ltdc::hspol.mask();
inline constexpr u32 LTDC_VSPOLARITY_AL = 0, LTDC_VSPOLARITY_AH = stm32::ltdc::vspol.mask();
inline constexpr u32 LTDC_DEPOLARITY_AL = 0, LTDC_DEPOLARITY_AH = stm32::ltdc::depol.mask();
inline constexpr u32 LTDC_PCPOLARITY_IPC = 0, LTDC_PCPOLARITY_IIPC = stm32::ltdc::pcpol.mask();
inline constexpr u32 LTDC_PIXEL_FORMAT_ARGB8888 = stm32::ltdc::pf_argb8888,
                     LTDC_PIXEL_FORMAT_RGB888 = stm32::ltdc::pf_rgb888,
                     LTDC_PIXEL_FORMAT_RGB565 = stm32::ltdc::pf_rgb565,
                     LTDC_PIXEL_FORMAT_ARGB1555 = stm32::ltdc::pf_argb1555,
                     LTDC_PIXEL_FORMAT_ARGB4444 = stm32::ltdc::pf_argb4444, LTDC_PIXEL_FORMAT_L8 = stm32::ltdc::pf_l8,
                     LTDC_PIXEL_FORMAT_AL44 = stm32::ltdc::pf_al44, LTDC_PIXEL_FORMAT_AL88 = stm32::ltdc::pf_al88;
// Blending factors are the BFCR codes in place.
inline constexpr u32 LTDC_BLENDING_FACTOR1_CA = stm32::ltdc::bf1(0).place(stm32::ltdc::bf1_ca),
                     LTDC_BLENDING_FACTOR1_PAxCA = stm32::ltdc::bf1(0).place(stm32::ltdc::bf1_pa_x_ca),
                     LTDC_BLENDING_FACTOR2_CA = stm32::ltdc::bf2(0).place(stm32::ltdc::bf2_ca),
                     LTDC_BLENDING_FACTOR2_PAxCA = stm32::ltdc::bf2(0).place(stm32::ltdc::bf2_pa_x_ca);
static_assert(LTDC_BLENDING_FACTOR1_PAxCA == 0x600 && LTDC_BLENDING_FACTOR2_PAxCA == 0x7);

extern "C" {

HAL_LTDC_StateTypeDef HAL_LTDC_GetState(const LTDC_HandleTypeDef* hltdc);

// Writes the polarities, timing and background colour and enables the
// controller; the HAL's weak, empty HAL_LTDC_MspInit runs first while the
// handle is in its reset state. HAL_ERROR for a null handle only.
HAL_StatusTypeDef HAL_LTDC_Init(LTDC_HandleTypeDef* hltdc);
void HAL_LTDC_MspInit(LTDC_HandleTypeDef* hltdc);  // weak, empty

// Keeps a copy of the settings in the handle, programs the layer (window
// placed after the back porch, format, colours, blending, frame buffer, pitch,
// line length and count), switches it on and reloads at once, so the layer is
// live on return. HAL_BUSY while the handle is locked; HAL_ERROR for a null
// argument or a layer index other than 0 or 1.
HAL_StatusTypeDef HAL_LTDC_ConfigLayer(LTDC_HandleTypeDef* hltdc, const LTDC_LayerCfgTypeDef* cfg, u32 layer_index);

}  // extern "C"
