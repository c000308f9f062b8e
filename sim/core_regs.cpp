#include "sim/core_regs.hpp"

#include "platform/stm32f746.hpp"
#include "sim/nvic.hpp"

namespace sim {

namespace f = core_facts;

CoreControl::CoreControl(Board& board) : Peripheral(board, "SCB", 0xE000'E000, 0x10) {
  define(0x04, "ICTR").reset(f::ictr).read_only();
  // ACTLR: the core's implementation-defined switches (branch and cache
  // behaviour); stored, changing nothing the model does.
  define(0x08, "ACTLR");
}

FpuContext::FpuContext(Board& board) : Peripheral(board, "SCB", 0xE000'EF00, 0x40) {
  define(0x00, "STIR").write_only().on_write([this](u32 v) {
    const u32 irq = v & 0x1FF;
    if (irq >= stm32::nvic::irq_count) {
      report(Rule::configuration, 0x00, "STIR names IRQ " + std::to_string(irq) + ", which does not exist");
      return;
    }
    board_.nvic().pulse(irq);
  });
  // FPCCR: ASPEN and LSPEN are the firmware's; the state bits are the core's.
  define(0x34, "FPCCR").reset(f::fpccr_reset).read_only(~(f::fpccr_aspen | f::fpccr_lspen));
  define(0x38, "FPCAR").read_only(0x7);
  define(0x3C, "FPDSCR").read_only(~u32{0x07C0'0000});  // AHP, DN, FZ, RMode
}

void FpuContext::lazy_frame(u32 address, bool thread, bool unprivileged) {
  reg(0x38).stored() = address & ~u32{7};
  u32& fpccr = reg(0x34).stored();
  fpccr &= f::fpccr_aspen | f::fpccr_lspen;
  if (thread) fpccr |= f::fpccr_thread;
  if (unprivileged) fpccr |= f::fpccr_user;
}

DebugControl::DebugControl(Board& board) : Peripheral(board, "DCB", 0xE000'EDF0, 0x10) {
  // No debugger is attached: DHCSR reads 0 and keeps nothing written.
  define(0x00, "DHCSR").on_read([] { return 0u; }).filter([](u32 cur, u32, u32) { return cur; });
  define(0x04, "DCRSR").write_only();
  define(0x08, "DCRDR");
  define(0x0C, "DEMCR").read_only(~u32{0x010F'07F1}).on_write([this](u32 v) {
    if ((v & f::demcr_mon_pend) != 0) board_.nvic().pend_exception(core::exception::debug_monitor);
    for (auto& fn : demcr_listeners_) fn();
  });
}

Dwt::Dwt(Board& board, DebugControl& debug) : Peripheral(board, "DWT", 0xE000'1000, 0x1000), debug_(debug) {
  define(0x00, "CTRL").reset(f::dwt_ctrl_reset).read_only(0xFF00'0000u | ~u32{0x1FFF}).on_write([this](u32) { fold(); });
  define(0x04, "CYCCNT").varies_with_time().on_read([this] { return cyccnt(); }).on_write([this](u32) {
    since_ = board_.cycles();
    was_counting_ = counting();
  });
  // The other counters (CPI, exception, sleep, LSU, fold) read 0.
  define(0x08, "CPICNT");
  define(0x0C, "EXCCNT");
  define(0x10, "SLEEPCNT");
  define(0x14, "LSUCNT");
  define(0x18, "FOLDCNT");
  define(0x1C, "PCSR").read_only();
  // Lock access: on this model the DWT has no software lock (LSR reads 0).
  define(0xFB0, "LAR").write_only();
  define(0xFB4, "LSR").read_only();
  debug.on_demcr_write([this] { fold(); });
}

bool Dwt::counting() { return (held(0x00) & f::dwt_cyccntena) != 0 && debug_.trace_enabled(); }

void Dwt::fold() {
  const u64 now = board_.cycles();
  if (was_counting_) reg(0x04).stored() += static_cast<u32>(now - since_);
  since_ = now;
  was_counting_ = counting();
}

u32 Dwt::cyccnt() {
  fold();
  return held(0x04);
}

Itm::Itm(Board& board, DebugControl& debug) : Peripheral(board, "ITM", 0xE000'0000, 0x1000), debug_(debug) {
  static constexpr const char* kStim[32] = {
      "STIM0",  "STIM1",  "STIM2",  "STIM3",  "STIM4",  "STIM5",  "STIM6",  "STIM7",  "STIM8",  "STIM9",  "STIM10",
      "STIM11", "STIM12", "STIM13", "STIM14", "STIM15", "STIM16", "STIM17", "STIM18", "STIM19", "STIM20", "STIM21",
      "STIM22", "STIM23", "STIM24", "STIM25", "STIM26", "STIM27", "STIM28", "STIM29", "STIM30", "STIM31"};
  for (unsigned n = 0; n < 32; ++n) {
    // A read gives FIFOREADY (1) while the ITM is on: the port always takes a write at once.
    define(4 * n, kStim[n])
        .on_read([this] { return (held(0xE80) & f::itm_tcr_itmena) != 0 ? 1u : 0u; })
        .filter([this, n](u32 cur, u32, u32 written) {
          stimulus(n, written, 1);
          return cur;
        });
  }
  define(0xE00, "TER");
  define(0xE40, "TPR").read_only(~u32{0xF});
  define(0xE80, "TCR").read_only(~u32{0x00FF'FF1F});
  define(0xFB0, "LAR").write_only();
  define(0xFB4, "LSR").read_only();
}

// Only port 0 is the console; what other ports get is dropped, as a trace
// port with nothing listening would. The low byte of a write goes out.
void Itm::stimulus(unsigned port, u32 value, unsigned) {
  if (!debug_.trace_enabled() || (held(0xE80) & f::itm_tcr_itmena) == 0 || ((held(0xE00) >> port) & 1) == 0) return;
  if (port != 0) return;
  const u8 c = static_cast<u8>(value);
  if (console_.size() < kept_bytes) console_.push_back(static_cast<char>(c));
  ++count_;
  for (auto& fn : listeners_) fn(c);
}

Dbgmcu::Dbgmcu(Board& board) : Peripheral(board, "DBGMCU", 0xE004'2000, 0x10) {
  define(0x00, "IDCODE").reset(f::dbgmcu_idcode).read_only();
  define(0x04, "CR").read_only(~u32{0xE7});  // DBG_SLEEP, DBG_STOP, DBG_STANDBY, TRACE_IOEN, TRACE_MODE
  define(0x08, "APB1_FZ");
  define(0x0C, "APB2_FZ");
}

// The unique ID is made from the board's seed, so that it repeats with the run.
DeviceId::DeviceId(Board& board) : Peripheral(board, "DEVICE_ID", f::uid_base, 0x24) {
  u64 x = board.seed() * 0x9E37'79B9'7F4A'7C15ull + 0x1234'5678;
  auto next = [&x] {
    x ^= x >> 33;
    x *= 0xFF51'AFD7'ED55'8CCDull;
    x ^= x >> 33;
    return static_cast<u32>(x);
  };
  define(0x00, "UID0").reset(next()).read_only();
  define(0x04, "UID1").reset(next()).read_only();
  define(0x08, "UID2").reset(next()).read_only();
  // The flash size half-word sits at 0x1FF0F442, the upper half of this word.
  define(0x20, "FLASH_SIZE").reset(f::flash_size_kib << 16).read_only();
}

}  // namespace sim
