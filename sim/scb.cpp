#include "sim/scb.hpp"

#include "platform/stm32f746.hpp"
#include "sim/cache.hpp"
#include "sim/nvic.hpp"

namespace sim {

namespace scb = stm32::scb;

namespace {
// Implemented bits of each priority byte: the top four.
constexpr u32 priority_bits(u32 byte_mask) { return byte_mask & 0xF0F0'F0F0; }
constexpr u32 shpr1_bytes = 0x00FF'FFFF;  // MemManage, BusFault, UsageFault
constexpr u32 shpr2_bytes = 0xFF00'0000;  // SVCall
constexpr u32 shpr3_bytes = 0xFFFF'00FF;  // SysTick, PendSV, DebugMonitor
constexpr u32 scr_bits = 0x16;            // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr u32 ccr_writable = 0x0003'011B;  // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, DC, IC
constexpr u32 shcsr_enables = 0x0007'0000;  // MEMFAULTENA, BUSFAULTENA, USGFAULTENA
constexpr u32 cpacr_bits = 0x00F0'0000;
}  // namespace

Scb::Scb(Board& board, CacheMaintenance& cache) : Peripheral(board, "SCB", scb::block.base, 0x90), cache_(cache) {
  define(0x00, "CPUID").reset(scb::cpuid_value).read_only();
  define(0x04, "ICSR").on_read([this] { return read_icsr(); }).filter([this](u32 cur, u32, u32 w) {
    write_icsr(w);
    return cur;
  });
  define(0x08, "VTOR").reset(Board::boot_address()).read_only(~scb::vtor_tbloff.mask()).on_write([this](u32 v) {
    if (v % scb::vector_table_align != 0) {
      report(Rule::configuration, 0x08, "vector table at 0x" + hex(v) + " is not aligned to 512 bytes");
    }
  });
  define(0x0C, "AIRCR").reset(scb::aircr_keystat << 16).filter([this](u32 cur, u32, u32 w) { return filter_aircr(cur, w); });
  define(0x10, "SCR").read_only(~scr_bits);
  define(0x14, "CCR").reset(scb::ccr_reset).read_only(~ccr_writable).filter([this](u32 cur, u32 merged, u32) {
    return filter_ccr(cur, merged);
  });
  define(0x18, "SHPR1").read_only(~priority_bits(shpr1_bytes));
  define(0x1C, "SHPR2").read_only(~priority_bits(shpr2_bytes));
  define(0x20, "SHPR3").read_only(~priority_bits(shpr3_bytes));
  // The enables are stored here; the active and pended bits are the exception model's.
  define(0x24, "SHCSR").read_only(~shcsr_enables).on_read([this] {
    return reg(0x24).value() | board_.nvic().shcsr_state();
  }).filter([this](u32, u32 merged, u32 written) {
    board_.nvic().write_shcsr_pended(written);
    return merged;
  });
  define(0x28, "CFSR").read_only().write_one_to_clear(~u32{0});
  define(0x2C, "HFSR").read_only().write_one_to_clear(~u32{0});
  define(0x34, "MMFAR");
  define(0x38, "BFAR");
  define(0x78, "CLIDR").reset(scb::clidr_value).read_only();
  define(0x7C, "CTR").reset(scb::ctr_value).read_only();
  define(0x80, "CCSIDR").read_only().on_read([this] { return (csselr_ & 1) != 0 ? scb::ccsidr_icache : scb::ccsidr_dcache; });
  define(0x84, "CSSELR").read_only(~u32{0xF}).on_write([this](u32 v) {
    if ((v >> 1) != 0) report(Rule::configuration, 0x84, "cache level " + std::to_string((v >> 1) + 1) + " does not exist");
    csselr_ = v;
  });
  define(0x88, "CPACR").read_only(~cpacr_bits).on_write([this](u32 v) {
    const u32 cp10 = scb::cpacr_cp10.extract(v), cp11 = scb::cpacr_cp11.extract(v);
    if (cp10 != cp11) report(Rule::configuration, 0x88, "CP10 and CP11 grant different access to the FPU");
    if (cp10 == 2 || cp11 == 2) report(Rule::configuration, 0x88, "access code 2 is reserved");
  });
}

u8 Scb::priority(unsigned exception) {
  const stm32::Field f = scb::shpr_byte(exception);
  return static_cast<u8>(f.extract(peek(f.reg.offset)));
}

void Scb::record_fault(u32 cfsr_bits, u32 hfsr_bits) {
  reg(0x28).stored() |= cfsr_bits;
  reg(0x2C).stored() |= hfsr_bits;
}

void Scb::set_fault_address(bool bus_fault, u32 address) { reg(bus_fault ? 0x38 : 0x34).stored() = address; }

u32 Scb::read_icsr() { return board_.nvic().icsr_state(); }

void Scb::write_icsr(u32 written) {
  Nvic& nvic = board_.nvic();
  const auto pair = [&](stm32::Bit set_bit, stm32::Bit clear_bit, unsigned number, const char* names) {
    const bool set = (written & set_bit.mask()) != 0;
    const bool clear = (written & clear_bit.mask()) != 0;
    if (set && clear) {
      report(Rule::configuration, 0x04, std::string(names) + " written together");
    } else if (set) {
      nvic.pend_exception(number);
    } else if (clear) {
      nvic.unpend_exception(number);
    }
  };
  pair(scb::icsr_pendstset, scb::icsr_pendstclr, core::exception::systick, "PENDSTSET and PENDSTCLR");
  pair(scb::icsr_pendsvset, scb::icsr_pendsvclr, core::exception::pendsv, "PENDSVSET and PENDSVCLR");
  if ((written & scb::icsr_nmipendset.mask()) != 0) nvic.pend_exception(core::exception::nmi);
}

u32 Scb::filter_ccr(u32 cur, u32 merged) {
  // The caches come out of reset with unknown contents: invalidate, then enable.
  const u32 rising = merged & ~cur;
  if ((rising & scb::ccr_ic.mask()) && !cache_.icache_invalidated()) {
    report(Rule::configuration, 0x14, "instruction cache switched on before ICIALLU invalidated it");
  }
  if ((rising & scb::ccr_dc.mask()) && !cache_.dcache_invalidated()) {
    report(Rule::configuration, 0x14, "data cache switched on before every set and way was invalidated");
  }
  return merged;
}

u32 Scb::filter_aircr(u32 current, u32 written) {
  // Only a word (or upper-half) write carries the key; without it the write is lost.
  if ((written >> 16) != scb::aircr_key) {
    report(Rule::locked_register, 0x0C, "write of 0x" + hex(written) + " ignored: VECTKEY is not 0x05FA");
    return current;
  }
  if ((written & (scb::aircr_vectreset.mask() | scb::aircr_vectclractive.mask())) != 0) {
    report(Rule::configuration, 0x0C, "VECTRESET and VECTCLRACTIVE are for a debugger only");
  }
  const u32 next = (current & ~scb::aircr_prigroup.mask()) | (written & scb::aircr_prigroup.mask());
  if ((written & scb::aircr_sysresetreq.mask()) != 0) {
    board_.request_reset(ResetCause::software, "the firmware requested a system reset");
  }
  return next;
}

}  // namespace sim
