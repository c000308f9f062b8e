// The run summary's figures that come from the panel, SDRAM and 2D-DMA models.
#include "platform/stm32f746_usart.hpp"
#include "sim/dma2d.hpp"
#include "sim/fmc.hpp"
#include "sim/ltdc.hpp"
#include "sim/usart.hpp"
#include "tools/boardsim/summary.hpp"

namespace boardsim {

std::optional<double> sdram_up_ms(sim::Board& board) {
  const std::optional<sim::Picos> at = board.fmc().sdram_ready_at();
  return at ? std::optional<double>(to_ms(*at)) : std::nullopt;
}

StartScreenWatch::StartScreenWatch(sim::Board& board) {
  board.on_idle([this, &board] { waiting_ = waiting_ || (!at_ && board.ltdc().panel_lit()); });
  board.ltdc().on_frame([this, &board] {
    if (!waiting_ || at_) return;
    at_ = board.now();
    waiting_ = false;
  });
}

std::optional<double> StartScreenWatch::ms() const { return at_ ? std::optional<double>(to_ms(*at_)) : std::nullopt; }

std::optional<u64> frames_shown(sim::Board& board) { return board.ltdc().frames(); }

std::vector<Dma2dTransfer> dma2d_transfers(sim::Board& board) {
  std::vector<Dma2dTransfer> out;
  for (const sim::Dma2d::Transfer& t : board.dma2d().transfers()) {
    const bool ended = t.end != sim::Dma2d::End::running;
    out.push_back({to_ms(t.start), t.kind == sim::Dma2d::Kind::fill ? "fill" : "copy", t.pixels,
                   ended ? std::optional<double>(static_cast<double>(t.duration) / static_cast<double>(sim::ps_per_us))
                         : std::nullopt});
  }
  return out;
}

std::vector<UartRecord> uart_records(sim::Board& board) {
  std::vector<UartRecord> out;
  for (unsigned n = 1; n <= stm32::usart::count; ++n) {
    const sim::Usart& u = board.usart(n);
    if (u.sent_count() == 0 && u.received_count() == 0) continue;
    out.push_back({u.name(), u.sent_count(), u.sent(), u.received_count()});
  }
  return out;
}

}  // namespace boardsim
