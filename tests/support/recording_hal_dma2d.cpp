// Recording substitutes for the 2D-DMA operations: each call records the
// handle's settings it uses (records spelled out field by field) and returns
// the scripted status. Start locks the handle and the poll releases it, as the
// real operations do; a scripted HAL_TIMEOUT leaves the handle in its time-out state.
#include "platform/hal/stm32f7xx_hal_dma2d.hpp"
#include "tests/support/recording_hal.hpp"

HAL_StatusTypeDef HAL_DMA2D_Init(DMA2D_HandleTypeDef* h) {
  rec::record("HAL_DMA2D_Init", {h->Instance.address(), h->Init.Mode, h->Init.ColorMode, h->Init.OutputOffset},
              {"Instance", "Mode", "ColorMode", "OutputOffset"});
  const HAL_StatusTypeDef s = rec::next_status("HAL_DMA2D_Init");
  if (s == HAL_OK) h->State = HAL_DMA2D_STATE_READY;
  return s;
}

__attribute__((weak)) void HAL_DMA2D_MspInit(DMA2D_HandleTypeDef*) {}

HAL_StatusTypeDef HAL_DMA2D_ConfigLayer(DMA2D_HandleTypeDef* h, u32 layer_idx) {
  const DMA2D_LayerCfgTypeDef& c = h->LayerCfg[layer_idx < MAX_DMA2D_LAYER ? layer_idx : 0];
  rec::record("HAL_DMA2D_ConfigLayer", {layer_idx, c.InputOffset, c.InputColorMode, c.AlphaMode, c.InputAlpha},
              {"layer", "InputOffset", "InputColorMode", "AlphaMode", "InputAlpha"});
  return rec::next_status("HAL_DMA2D_ConfigLayer");
}

HAL_StatusTypeDef HAL_DMA2D_Start(DMA2D_HandleTypeDef* h, u32 pdata, u32 dst_address, u32 width, u32 height) {
  rec::record("HAL_DMA2D_Start", {pdata, dst_address, width, height}, {"pdata", "dst", "width", "height"});
  const HAL_StatusTypeDef s = rec::next_status("HAL_DMA2D_Start");
  if (s == HAL_OK) h->Lock = HAL_LOCKED;
  return s;
}

HAL_StatusTypeDef HAL_DMA2D_PollForTransfer(DMA2D_HandleTypeDef* h, u32 timeout) {
  rec::record("HAL_DMA2D_PollForTransfer", {timeout}, {"timeout"});
  const HAL_StatusTypeDef s = rec::next_status("HAL_DMA2D_PollForTransfer");
  h->Lock = HAL_UNLOCKED;
  h->State = s == HAL_OK ? HAL_DMA2D_STATE_READY : s == HAL_TIMEOUT ? HAL_DMA2D_STATE_TIMEOUT : HAL_DMA2D_STATE_ERROR;
  return s;
}

HAL_StatusTypeDef HAL_DMA2D_Abort(DMA2D_HandleTypeDef* h) {
  rec::record("HAL_DMA2D_Abort", {});
  const HAL_StatusTypeDef s = rec::next_status("HAL_DMA2D_Abort");
  h->State = s == HAL_OK ? HAL_DMA2D_STATE_READY : HAL_DMA2D_STATE_TIMEOUT;
  return s;
}
