#include "sim/nvic.hpp"

#include "platform/stm32f746.hpp"

namespace sim {

namespace nv = stm32::nvic;

namespace {
constexpr const char* kIser[] = {"ISER0", "ISER1", "ISER2", "ISER3"};
constexpr const char* kIcer[] = {"ICER0", "ICER1", "ICER2", "ICER3"};
constexpr const char* kIspr[] = {"ISPR0", "ISPR1", "ISPR2", "ISPR3"};
constexpr const char* kIcpr[] = {"ICPR0", "ICPR1", "ICPR2", "ICPR3"};
constexpr const char* kIabr[] = {"IABR0", "IABR1", "IABR2", "IABR3"};
constexpr const char* kIpr[] = {"IPR0",  "IPR1",  "IPR2",  "IPR3",  "IPR4",  "IPR5",  "IPR6",  "IPR7",  "IPR8",
                                "IPR9",  "IPR10", "IPR11", "IPR12", "IPR13", "IPR14", "IPR15", "IPR16", "IPR17",
                                "IPR18", "IPR19", "IPR20", "IPR21", "IPR22", "IPR23", "IPR24"};

// Bits of word `w` that name an existing interrupt.
constexpr u32 implemented(u32 w) {
  const unsigned first = 32 * w;
  if (first >= nv::irq_count) return 0;
  const unsigned n = nv::irq_count - first;
  return n >= 32 ? ~u32{0} : (u32{1} << n) - 1;
}
}  // namespace

Nvic::Nvic(Board& board) : Peripheral(board, "NVIC", nv::block.base, 0x364) {
  for (u32 w = 0; w < 4; ++w) {
    // Each register reads its state; a written 1 sets or clears it (a 0 does nothing).
    auto action = [this, w](Bits& set, bool to) {
      return [this, w, &set, to](u32 cur, u32, u32 v) {
        bits(set, w, v & implemented(w), to);
        return cur;
      };
    };
    define(0x000 + 4 * w, kIser[w]).on_read([this, w] { return word(enabled_, w); }).filter(action(enabled_, true));
    define(0x080 + 4 * w, kIcer[w]).on_read([this, w] { return word(enabled_, w); }).filter(action(enabled_, false));
    define(0x100 + 4 * w, kIspr[w]).on_read([this, w] { return word(pending_, w); }).filter(action(pending_, true));
    define(0x180 + 4 * w, kIcpr[w]).on_read([this, w] { return word(pending_, w); }).filter(action(pending_, false));
    define(0x200 + 4 * w, kIabr[w]).read_only().on_read([this, w] { return word(active_, w); });
  }
  // Four priority bytes a word, of which the top four bits exist; IPR24 holds IRQ96 and IRQ97 only.
  for (u32 w = 0; w < 25; ++w) define(0x300 + 4 * w, kIpr[w]).read_only(w < 24 ? ~u32{0xF0F0'F0F0} : ~u32{0x0000'F0F0});
}

u8 Nvic::priority(unsigned irq) {
  const stm32::Field f = nv::ipr_byte(irq);
  return static_cast<u8>(f.extract(peek(f.reg.offset)));
}

u32 Nvic::word(const Bits& set, u32 w) const {
  u32 v = 0;
  for (unsigned b = 0; b < 32; ++b) v |= u32{set[32 * w + b]} << b;
  return v;
}

void Nvic::bits(Bits& set, u32 w, u32 value, bool to) {
  for (unsigned b = 0; b < 32; ++b) {
    if (((value >> b) & 1) == 0) continue;
    const unsigned irq = 32 * w + b;
    if (&set == &pending_) {
      to ? pend(irq) : clear_pending(irq);
      continue;
    }
    if (to && !set[irq] && irq >= nv::firmware_vectors) {
      report(Rule::configuration, 4 * w,
             "IRQ " + std::to_string(irq) + " enabled, but the 98-word vector table has no entry for it (IRQ0..81 only)");
    }
    const bool newly = to && !set[irq];
    set[irq] = to;
    if (newly && pending_[irq]) runnable_changed();
  }
}

// ---------------------------------------------------------------- request lines

void Nvic::pend(unsigned irq) {
  if (pending_[irq]) return;
  pending_[irq] = true;
  if (enabled_[irq]) runnable_changed();
}

void Nvic::clear_pending(unsigned irq) {
  if (lines_[irq] && !active_[irq]) return;  // the asserted line holds it pending
  pending_[irq] = false;
}

void Nvic::set_line(unsigned irq, bool asserted) {
  lines_[irq] = asserted;
  if (asserted && !active_[irq]) pend(irq);
}

void Nvic::pulse(unsigned irq) { pend(irq); }

void Nvic::runnable_changed() {
  for (auto& fn : pending_listeners_) fn();
}

// ---------------------------------------------------------------- the runners' side

std::optional<Nvic::Request> Nvic::next_interrupt() {
  std::optional<Request> best;
  for (unsigned irq = 0; irq < nv::irq_count; ++irq) {
    if (!pending_[irq] || !enabled_[irq]) continue;
    const u8 p = priority(irq);
    if (!best || p < best->priority) best = Request{irq, p};
  }
  return best;
}

void Nvic::activate(unsigned irq) {
  active_[irq] = true;
  pending_[irq] = false;
}

void Nvic::deactivate(unsigned irq) {
  active_[irq] = false;
  if (lines_[irq]) pend(irq);
}

}  // namespace sim
