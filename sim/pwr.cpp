#include "sim/pwr.hpp"

#include "platform/stm32f746.hpp"
#include "sim/rcc.hpp"

namespace sim {

namespace pw = stm32::pwr;

namespace {
constexpr u32 cr1_writable = 0x000F'EFFB;  // every documented CR1 bit
}  // namespace

Pwr::Pwr(Board& board, Rcc& rcc) : Peripheral(board, "PWR", pw::block.base, 0x400), rcc_(rcc) {
  define(0x00, "CR1").reset(pw::cr1_reset).read_only(~cr1_writable)
      .filter([this](u32 cur, u32 merged, u32) { return filter_cr1(cur, merged); })
      .on_write([this](u32) { update(); });
  // Ready flags come from the model's state; VOSRDY follows the PLL, since the scale takes effect with it.
  define(0x04, "CSR1").read_only().on_read([this] {
    return (rcc_.pll_ready() ? pw::vosrdy.mask() : 0) | (overdrive_.ready() ? pw::odrdy.mask() : 0) |
           (overdrive_switch_.ready() ? pw::odswrdy.mask() : 0);
  });
  gate([&rcc] { return rcc.clock_on(stm32::rcc::pwren); });
  board.on_hclk_change([this] { check(); });
}

u32 Pwr::filter_cr1(u32 cur, u32 merged) {
  u32 v = merged;
  if (((cur ^ v) & pw::vos.mask()) != 0 && rcc_.pll_ready()) {
    report(Rule::locked_register, 0x00, "VOS can change only while the PLL is off");
    v = (v & ~pw::vos.mask()) | (cur & pw::vos.mask());
  }
  const bool oden_rising = (v & pw::oden.mask()) && !(cur & pw::oden.mask());
  if (oden_rising && rcc_.system_clock_source() == stm32::rcc::sw_pll) {
    report(Rule::configuration, 0x00, "ODEN set while the PLL drives SYSCLK (set it with HSI or HSE as SYSCLK)");
  }
  if ((v & pw::odswen.mask()) && !(cur & pw::odswen.mask()) && !overdrive_.ready()) {
    report(Rule::configuration, 0x00, "ODSWEN set before ODRDY: ignored");
    v &= ~pw::odswen.mask();
  }
  if (!(v & pw::oden.mask())) v &= ~pw::odswen.mask();  // clearing ODEN clears ODSWEN too
  return v;
}

void Pwr::update() {
  const u32 cr1 = peek(0x00);
  const bool oden = cr1 & pw::oden.mask(), odswen = cr1 & pw::odswen.mask();
  overdrive_.follow(board_, oden, overdrive_ready_delay);
  overdrive_switch_.follow(board_, odswen, overdrive_switch_delay);
  check();
}

void Pwr::check() {
  const u32 hclk = board_.hclk_hz();
  if (hclk <= pw::overdrive_above_hz || (voltage_scale() == pw::vos_scale1 && overdrive_switch_.ready())) return;
  if (hclk == reported_hclk_) return;
  reported_hclk_ = hclk;
  report(Rule::configuration, 0x00, "HCLK " + std::to_string(hclk) + " Hz needs voltage scale 1 with the over-drive switched in");
}

}  // namespace sim
