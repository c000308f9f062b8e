#include "platform/hal/stm32f7xx_hal_dma2d.hpp"

namespace d = stm32::dma2d;

namespace {

// The chip's foreground input sits at FGOR/FGPFCCR, the background one at BGOR/BGPFCCR.
stm32::Reg offset_reg(u32 layer) { return layer == DMA2D_FOREGROUND_LAYER ? d::fgor : d::bgor; }
stm32::Reg pfccr_reg(u32 layer) { return layer == DMA2D_FOREGROUND_LAYER ? d::fgpfccr : d::bgpfccr; }

HAL_StatusTypeDef finish(DMA2D_HandleTypeDef* h, HAL_DMA2D_StateTypeDef state, u32 error, HAL_StatusTypeDef status) {
  h->ErrorCode = h->ErrorCode | error;
  h->State = state;
  h->Lock = HAL_UNLOCKED;
  return status;
}

}  // namespace

HAL_StatusTypeDef HAL_DMA2D_Init(DMA2D_HandleTypeDef* hdma2d) {
  if (hdma2d == nullptr) return HAL_ERROR;
  if (hdma2d->State == HAL_DMA2D_STATE_RESET) {
    hdma2d->Lock = HAL_UNLOCKED;
    HAL_DMA2D_MspInit(hdma2d);
  }
  hdma2d->State = HAL_DMA2D_STATE_BUSY;
  bus::put(d::mode, d::mode.extract(hdma2d->Init.Mode));
  bus::put(d::opfccr_cm, hdma2d->Init.ColorMode);
  bus::put(d::line_offset(d::oor), hdma2d->Init.OutputOffset);
  hdma2d->ErrorCode = HAL_DMA2D_ERROR_NONE;
  hdma2d->State = HAL_DMA2D_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_DMA2D_MspInit(DMA2D_HandleTypeDef*) {}

HAL_StatusTypeDef HAL_DMA2D_ConfigLayer(DMA2D_HandleTypeDef* hdma2d, u32 layer_idx) {
  if (hdma2d->Lock == HAL_LOCKED) return HAL_BUSY;
  hdma2d->Lock = HAL_LOCKED;
  hdma2d->State = HAL_DMA2D_STATE_BUSY;
  const DMA2D_LayerCfgTypeDef& cfg = hdma2d->LayerCfg[layer_idx];
  const stm32::Reg pfccr = pfccr_reg(layer_idx);
  // Colour mode, alpha mode and alpha in one write; the lookup-table fields stay 0.
  bus::write(pfccr, d::pfccr_cm(pfccr).place(cfg.InputColorMode) | d::pfccr_am(pfccr).place(cfg.AlphaMode) |
                        d::pfccr_alpha(pfccr).place(cfg.InputAlpha));
  bus::put(d::line_offset(offset_reg(layer_idx)), cfg.InputOffset);
  return finish(hdma2d, HAL_DMA2D_STATE_READY, HAL_DMA2D_ERROR_NONE, HAL_OK);
}

HAL_StatusTypeDef HAL_DMA2D_Start(DMA2D_HandleTypeDef* hdma2d, u32 pdata, u32 dst_address, u32 width, u32 height) {
  if (hdma2d->Lock == HAL_LOCKED) return HAL_BUSY;
  hdma2d->Lock = HAL_LOCKED;
  hdma2d->State = HAL_DMA2D_STATE_BUSY;
  bus::write(d::nlr, d::pl.place(width) | d::nl.place(height));
  bus::write(d::omar, dst_address);
  if (hdma2d->Init.Mode == DMA2D_R2M) {
    bus::write(d::ocolr, dma2d_output_color(pdata, hdma2d->Init.ColorMode));
  } else {
    bus::write(d::fgmar, pdata);
  }
  bus::set(d::start);
  return HAL_OK;
}

// Configuration and transfer errors end the wait before completion does:
// the engine sets them instead of TCIF. Each flag is cleared by its IFCR bit.
HAL_StatusTypeDef HAL_DMA2D_PollForTransfer(DMA2D_HandleTypeDef* hdma2d, u32 timeout) {
  const u32 start = HAL_GetTick();
  for (;;) {
    const u32 isr = bus::read(d::isr);
    if ((isr & (d::ceif.mask() | d::teif.mask())) != 0) {
      const u32 error = ((isr & d::ceif.mask()) != 0 ? HAL_DMA2D_ERROR_CE : 0) |
                        ((isr & d::teif.mask()) != 0 ? HAL_DMA2D_ERROR_TE : 0);
      bus::write(d::ifcr, d::cceif.mask() | d::cteif.mask());
      return finish(hdma2d, HAL_DMA2D_STATE_ERROR, error, HAL_ERROR);
    }
    if ((isr & d::tcif.mask()) != 0) {
      bus::write(d::ifcr, d::ctcif_clear.mask());
      return finish(hdma2d, HAL_DMA2D_STATE_READY, HAL_DMA2D_ERROR_NONE, HAL_OK);
    }
    if (HAL_GetTick() - start > timeout) {
      return finish(hdma2d, HAL_DMA2D_STATE_TIMEOUT, HAL_DMA2D_ERROR_TIMEOUT, HAL_TIMEOUT);
    }
  }
}

// ABORT clears itself together with START once the engine has stopped; it
// sets no flag of its own, but a transfer that ended meanwhile left TCIF (or
// an error flag) behind, which would end the next poll at once: clear them all.
HAL_StatusTypeDef HAL_DMA2D_Abort(DMA2D_HandleTypeDef* hdma2d) {
  bus::set(d::abort);
  const u32 start = HAL_GetTick();
  while (bus::test(d::start)) {
    if (HAL_GetTick() - start > DMA2D_ABORT_TIMEOUT_MS) {
      return finish(hdma2d, HAL_DMA2D_STATE_TIMEOUT, HAL_DMA2D_ERROR_TIMEOUT, HAL_TIMEOUT);
    }
  }
  bus::write(d::ifcr, d::isr_flags);
  return finish(hdma2d, HAL_DMA2D_STATE_READY, HAL_DMA2D_ERROR_NONE, HAL_OK);
}
