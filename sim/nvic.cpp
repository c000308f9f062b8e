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
    auto filter = [this, w](std::bitset<128>& set, bool to) {
      return [this, w, &set, to](u32 cur, u32, u32 v) {
        bits(set, w, v & implemented(w), to);
        return cur;
      };
    };
    define(0x000 + 4 * w, kIser[w]).on_read([this, w] { return word(enabled_, w); }).filter(filter(enabled_, true));
    define(0x080 + 4 * w, kIcer[w]).on_read([this, w] { return word(enabled_, w); }).filter(filter(enabled_, false));
    define(0x100 + 4 * w, kIspr[w]).on_read([this, w] { return word(pending_, w); }).filter(filter(pending_, true));
    define(0x180 + 4 * w, kIcpr[w]).on_read([this, w] { return word(pending_, w); }).filter(filter(pending_, false));
    define(0x200 + 4 * w, kIabr[w]).read_only();
  }
  // Four priority bytes a word, of which the top four bits exist; IPR24 holds IRQ96 and IRQ97 only.
  for (u32 w = 0; w < 25; ++w) define(0x300 + 4 * w, kIpr[w]).read_only(w < 24 ? ~u32{0xF0F0'F0F0} : ~u32{0x0000'F0F0});
}

u8 Nvic::priority(unsigned irq) {
  const stm32::Field f = nv::ipr_byte(irq);
  return static_cast<u8>(f.extract(peek(f.reg.offset)));
}

u32 Nvic::word(const std::bitset<128>& set, u32 w) const {
  u32 v = 0;
  for (unsigned b = 0; b < 32; ++b) v |= u32{set[32 * w + b]} << b;
  return v;
}

void Nvic::bits(std::bitset<128>& set, u32 w, u32 value, bool to) {
  for (unsigned b = 0; b < 32; ++b) {
    if (((value >> b) & 1) == 0) continue;
    const unsigned irq = 32 * w + b;
    if (&set == &enabled_ && to && !set[irq] && irq >= nv::firmware_vectors) {
      report(Rule::configuration, 4 * w,
             "IRQ " + std::to_string(irq) + " enabled, but the 98-word vector table has no entry for it (IRQ0..81 only)");
    }
    set[irq] = to;
  }
}

}  // namespace sim
