#include "platform/hal/stm32f7xx_hal_ltdc.hpp"

using namespace stm32;

namespace {

// The handle's copy of a register or bit of the controller.
Reg at(const LTDC_HandleTypeDef* h, Reg r) { return {h->Instance, r.offset}; }
Bit at(const LTDC_HandleTypeDef* h, Bit b) { return {at(h, b.reg), b.pos}; }

u32 background(const LTDC_ColorTypeDef& c) {
  return ltdc::bcblue.place(c.Blue) | ltdc::bcgreen.place(c.Green) | ltdc::bcred.place(c.Red);
}

u32 default_colour(unsigned n, const LTDC_ColorTypeDef& c, u32 alpha) {
  return ltdc::dcblue(n).place(c.Blue) | ltdc::dcgreen(n).place(c.Green) | ltdc::dcred(n).place(c.Red) |
         ltdc::dcalpha(n).place(alpha);
}

constexpr u32 bytes_per_pixel(u32 format) {
  switch (format) {
    case ltdc::pf_argb8888: return 4;
    case ltdc::pf_rgb888: return 3;
    case ltdc::pf_l8:
    case ltdc::pf_al44: return 1;
    default:  // RGB565, ARGB1555, ARGB4444, AL88
      return 2;
  }
}

// A timing register: horizontal value in bits 27:16, vertical in bits 10:0.
void write_timing(const LTDC_HandleTypeDef* h, Reg r, u32 horizontal, u32 vertical) {
  bus::write(at(h, r), ltdc::horizontal(r).place(horizontal) | ltdc::vertical(r).place(vertical));
}

}  // namespace

HAL_LTDC_StateTypeDef HAL_LTDC_GetState(const LTDC_HandleTypeDef* hltdc) { return hltdc->State; }

HAL_StatusTypeDef HAL_LTDC_Init(LTDC_HandleTypeDef* hltdc) {
  if (hltdc == nullptr) return HAL_ERROR;
  if (hltdc->State == HAL_LTDC_STATE_RESET) {
    hltdc->Lock = HAL_UNLOCKED;
    HAL_LTDC_MspInit(hltdc);
  }
  hltdc->State = HAL_LTDC_STATE_BUSY;

  const LTDC_InitTypeDef& i = hltdc->Init;
  constexpr u32 polarities = ltdc::hspol.mask() | ltdc::vspol.mask() | ltdc::depol.mask() | ltdc::pcpol.mask();
  const Reg gcr = at(hltdc, ltdc::gcr);
  bus::write(
      gcr, (bus::read(gcr) & ~polarities) | ((i.HSPolarity | i.VSPolarity | i.DEPolarity | i.PCPolarity) & polarities));
  write_timing(hltdc, ltdc::sscr, i.HorizontalSync, i.VerticalSync);
  write_timing(hltdc, ltdc::bpcr, i.AccumulatedHBP, i.AccumulatedVBP);
  write_timing(hltdc, ltdc::awcr, i.AccumulatedActiveW, i.AccumulatedActiveH);
  write_timing(hltdc, ltdc::twcr, i.TotalWidth, i.TotalHeight);
  bus::write(at(hltdc, ltdc::bccr), background(i.Backcolor));
  bus::set(at(hltdc, ltdc::ltdcen));

  hltdc->ErrorCode = 0;
  hltdc->State = HAL_LTDC_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_LTDC_MspInit(LTDC_HandleTypeDef*) {}

HAL_StatusTypeDef HAL_LTDC_ConfigLayer(LTDC_HandleTypeDef* hltdc, const LTDC_LayerCfgTypeDef* cfg, u32 layer_index) {
  if (hltdc == nullptr || cfg == nullptr || layer_index >= MAX_LAYER) return HAL_ERROR;
  if (hltdc->Lock == HAL_LOCKED) return HAL_BUSY;
  hltdc->Lock = HAL_LOCKED;
  hltdc->State = HAL_LTDC_STATE_BUSY;
  hltdc->LayerCfg[layer_index] = *cfg;

  const unsigned n = layer_index;
  // The window counts from the first active pixel, AHBP + 1; its stop positions are inclusive.
  const u32 bpcr = bus::read(at(hltdc, ltdc::bpcr));
  const u32 ahbp = ltdc::horizontal(ltdc::bpcr).extract(bpcr), avbp = ltdc::vertical(ltdc::bpcr).extract(bpcr);
  bus::write(at(hltdc, ltdc::lwhpcr(n)),
             ltdc::whstpos(n).place(ahbp + 1 + cfg->WindowX0) | ltdc::whsppos(n).place(ahbp + cfg->WindowX1));
  bus::write(at(hltdc, ltdc::lwvpcr(n)),
             ltdc::wvstpos(n).place(avbp + 1 + cfg->WindowY0) | ltdc::wvsppos(n).place(avbp + cfg->WindowY1));
  bus::write(at(hltdc, ltdc::lpfcr(n)), ltdc::pf(n).place(cfg->PixelFormat));
  bus::write(at(hltdc, ltdc::ldccr(n)), default_colour(n, cfg->Backcolor, cfg->Alpha0));
  bus::write(at(hltdc, ltdc::lcacr(n)), ltdc::consta(n).place(cfg->Alpha));
  bus::write(at(hltdc, ltdc::lbfcr(n)),
             (cfg->BlendingFactor1 & ltdc::bf1(n).mask()) | (cfg->BlendingFactor2 & ltdc::bf2(n).mask()));
  bus::write(at(hltdc, ltdc::lcfbar(n)), cfg->FBStartAddress);
  const u32 bpp = bytes_per_pixel(cfg->PixelFormat);
  // The line length counts the window's bytes plus the 3 the controller's fetch needs.
  bus::write(at(hltdc, ltdc::lcfblr(n)), ltdc::cfbp(n).place(cfg->ImageWidth * bpp) |
                                             ltdc::cfbll(n).place((cfg->WindowX1 - cfg->WindowX0) * bpp + 3));
  bus::write(at(hltdc, ltdc::lcfblnr(n)), ltdc::cfblnbr(n).place(cfg->ImageHeight));
  bus::set(at(hltdc, ltdc::len(n)));
  bus::write(at(hltdc, ltdc::srcr), ltdc::imr.mask());  // the shadow registers take effect now

  hltdc->State = HAL_LTDC_STATE_READY;
  hltdc->Lock = HAL_UNLOCKED;
  return HAL_OK;
}
