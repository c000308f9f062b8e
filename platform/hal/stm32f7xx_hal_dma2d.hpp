// Our STM32F7 HAL layer: the 2D-DMA engine, register level. One transfer at a
// time: Init writes the mode and the output format, ConfigLayer one input,
// Start the area and the source or colour and sets START, PollForTransfer
// waits for the end. The handle is locked from Start until the poll returns.
#pragma once

#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/stm32f746.hpp"

// The engine, named by its register block.
using DMA2D_TypeDef = stm32::Block;
inline constexpr DMA2D_TypeDef DMA2D = stm32::dma2d::block;

// Transfer modes, as CR.MODE sits in the register.
inline constexpr u32 DMA2D_M2M = stm32::dma2d::mode.place(stm32::dma2d::mode_m2m);
inline constexpr u32 DMA2D_M2M_PFC = stm32::dma2d::mode.place(stm32::dma2d::mode_m2m_pfc);
inline constexpr u32 DMA2D_M2M_BLEND = stm32::dma2d::mode.place(stm32::dma2d::mode_m2m_blend);
inline constexpr u32 DMA2D_R2M = stm32::dma2d::mode.place(stm32::dma2d::mode_r2m);
static_assert(DMA2D_R2M == 0x0003'0000);

// Output colour modes (OPFCCR.CM) and input colour modes (xGPFCCR.CM).
inline constexpr u32 DMA2D_OUTPUT_ARGB8888 = 0, DMA2D_OUTPUT_RGB888 = 1, DMA2D_OUTPUT_RGB565 = 2,
                     DMA2D_OUTPUT_ARGB1555 = 3, DMA2D_OUTPUT_ARGB4444 = 4;
inline constexpr u32 DMA2D_INPUT_ARGB8888 = 0, DMA2D_INPUT_RGB888 = 1, DMA2D_INPUT_RGB565 = 2, DMA2D_INPUT_ARGB1555 = 3,
                     DMA2D_INPUT_ARGB4444 = 4, DMA2D_INPUT_L8 = 5, DMA2D_INPUT_AL44 = 6, DMA2D_INPUT_AL88 = 7,
                     DMA2D_INPUT_L4 = 8, DMA2D_INPUT_A8 = 9, DMA2D_INPUT_A4 = 10;
// Alpha modes (xGPFCCR.AM).
inline constexpr u32 DMA2D_NO_MODIF_ALPHA = 0, DMA2D_REPLACE_ALPHA = 1, DMA2D_COMBINE_ALPHA = 2;

// Input indices of ConfigLayer.
inline constexpr u32 DMA2D_BACKGROUND_LAYER = 0, DMA2D_FOREGROUND_LAYER = 1;
inline constexpr u32 MAX_DMA2D_LAYER = 2;

// Error code bits.
inline constexpr u32 HAL_DMA2D_ERROR_NONE = 0x00, HAL_DMA2D_ERROR_TE = 0x01, HAL_DMA2D_ERROR_CE = 0x02,
                     HAL_DMA2D_ERROR_TIMEOUT = 0x20;

enum HAL_DMA2D_StateTypeDef : u8 {
  HAL_DMA2D_STATE_RESET = 0,  // the all-zero handle: not yet initialised
  HAL_DMA2D_STATE_READY = 1,
  HAL_DMA2D_STATE_BUSY = 2,
  HAL_DMA2D_STATE_TIMEOUT = 3,  // a transfer did not end in time and may still run
  HAL_DMA2D_STATE_ERROR = 4,
};

// Transfer mode, output colour mode, output line offset (pixels skipped after each line).
struct DMA2D_InitTypeDef {
  u32 Mode;
  u32 ColorMode;
  u32 OutputOffset;
};

// One input: line offset, colour mode, alpha mode, alpha.
struct DMA2D_LayerCfgTypeDef {
  u32 InputOffset;
  u32 InputColorMode;
  u32 AlphaMode;
  u32 InputAlpha;
};

struct DMA2D_HandleTypeDef {
  DMA2D_TypeDef Instance;
  DMA2D_InitTypeDef Init;
  void (*XferCpltCallback)(DMA2D_HandleTypeDef* hdma2d);
  void (*XferErrorCallback)(DMA2D_HandleTypeDef* hdma2d);
  DMA2D_LayerCfgTypeDef LayerCfg[MAX_DMA2D_LAYER];  // 0 background input, 1 foreground input
  HAL_LockTypeDef Lock;
  volatile HAL_DMA2D_StateTypeDef State;
  volatile u32 ErrorCode;
};

// How long an abort may take to stop the engine, in ticks.
inline constexpr u32 DMA2D_ABORT_TIMEOUT_MS = 10;

// ARGB8888 to the layout OCOLR has in the output colour mode `cm`: each
// channel keeps its top bits.
constexpr u32 dma2d_output_color(u32 argb, u32 cm) {
  const u32 a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  switch (cm) {
    case DMA2D_OUTPUT_RGB888: return argb & 0x00FF'FFFF;
    case DMA2D_OUTPUT_RGB565: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case DMA2D_OUTPUT_ARGB1555: return (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case DMA2D_OUTPUT_ARGB4444: return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
    default: return argb;
  }
}
static_assert(dma2d_output_color(0xFF00'00F8, DMA2D_OUTPUT_RGB565) == 0x001F);

extern "C" {

HAL_StatusTypeDef HAL_DMA2D_Init(DMA2D_HandleTypeDef* hdma2d);
void HAL_DMA2D_MspInit(DMA2D_HandleTypeDef* hdma2d);  // weak, empty
HAL_StatusTypeDef HAL_DMA2D_ConfigLayer(DMA2D_HandleTypeDef* hdma2d, u32 layer_idx);
HAL_StatusTypeDef HAL_DMA2D_Start(DMA2D_HandleTypeDef* hdma2d, u32 pdata, u32 dst_address, u32 width, u32 height);
HAL_StatusTypeDef HAL_DMA2D_PollForTransfer(DMA2D_HandleTypeDef* hdma2d, u32 timeout);
// Stops a running transfer and waits, at most DMA2D_ABORT_TIMEOUT_MS, until
// the engine is idle; leaves no status flag set.
HAL_StatusTypeDef HAL_DMA2D_Abort(DMA2D_HandleTypeDef* hdma2d);

}  // extern "C"
