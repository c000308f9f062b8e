#include "sim/gpio.hpp"

#include <algorithm>

#include "platform/stm32f746.hpp"
#include "sim/rcc.hpp"

namespace sim {

namespace gp = stm32::gpio;

namespace {
const char* const kNames[gp::port_count] = {"GPIOA", "GPIOB", "GPIOC", "GPIOD", "GPIOE", "GPIOF",
                                            "GPIOG", "GPIOH", "GPIOI", "GPIOJ", "GPIOK"};

// Mask of the `width`-bit fields of the pins in `pins`, fields numbered from `first_pin`.
u32 field_mask(u16 pins, unsigned width, unsigned first_pin) {
  u32 mask = 0;
  const unsigned per_reg = 32 / width;
  for (unsigned p = first_pin; p < first_pin + per_reg && p < 16; ++p) {
    if ((pins >> p) & 1) mask |= ((u32{1} << width) - 1) << (width * (p - first_pin));
  }
  return mask;
}
}  // namespace

Gpio::Gpio(Board& board, unsigned port, Rcc& rcc)
    : Peripheral(board, kNames[port], gp::port(port).base, gp::block_stride), port_(port) {
  const bool a = port == 0, b = port == 1;
  auto config = [this](u32 offset, unsigned width, unsigned first) {
    return [this, offset, width, first](u32 cur, u32 merged, u32) { return keep_locked(offset, cur, merged, width, first); };
  };
  define(0x00, "MODER").reset(a ? gp::moder_reset_a : b ? gp::moder_reset_b : 0).filter(config(0x00, 2, 0))
      .on_write([this](u32) { refresh(); });
  define(0x04, "OTYPER").read_only(0xFFFF'0000).filter(config(0x04, 1, 0)).on_write([this](u32) { refresh(); });
  define(0x08, "OSPEEDR").reset(b ? gp::ospeedr_reset_b : 0).filter(config(0x08, 2, 0));
  define(0x0C, "PUPDR").reset(a ? gp::pupdr_reset_a : b ? gp::pupdr_reset_b : 0).filter(config(0x0C, 2, 0))
      .on_write([this](u32 v) {
        for (unsigned p = 0; p < 16; ++p) {
          if (((v >> (2 * p)) & 3) == 3) report(Rule::configuration, 0x0C, "pin " + std::to_string(p) + ": pull code 3 is reserved");
        }
        refresh();
      });
  define(0x10, "IDR").read_only().on_read([this] { return idr(); });
  define(0x14, "ODR").read_only(0xFFFF'0000).on_write([this](u32) { refresh(); });
  define(0x18, "BSRR").write_only().on_write([this](u32 v) {
    // Reset first, then set: a pin with both bits set ends up set.
    u32& odr = reg(0x14).stored();
    odr &= ~(v >> gp::bsrr_reset_shift);
    odr |= v & 0xFFFF;
    refresh();
  });
  define(0x1C, "LCKR").read_only(0xFFFE'0000).filter([this](u32 cur, u32, u32 w) { return filter_lckr(cur, w); });
  define(0x20, "AFRL").filter(config(0x20, 4, 0)).on_write([this](u32) { changed(); });
  define(0x24, "AFRH").filter(config(0x24, 4, 8)).on_write([this](u32) { changed(); });
  gate([&rcc, port] { return rcc.port_clock_on(port); });
  levels_ = compute_levels();
}

// ---------------------------------------------------------------- pin levels

u16 Gpio::compute_levels() {
  const u32 moder = reg(0x00).value(), otyper = reg(0x04).value(), pupdr = reg(0x0C).value(), odr = reg(0x14).value();
  u16 out = 0;
  for (unsigned p = 0; p < 16; ++p) {
    const u32 mode = (moder >> (2 * p)) & 3;
    const bool high_out = (odr >> p) & 1;
    bool level;
    if (mode == gp::moder_output && (!((otyper >> p) & 1) || !high_out)) {
      level = high_out;  // push-pull, or open-drain pulling low
    } else if ((driven_ >> p) & 1) {
      level = (driven_level_ >> p) & 1;
    } else {
      level = ((pupdr >> (2 * p)) & 3) == gp::pupd_up;
    }
    if (level) out |= static_cast<u16>(1u << p);
  }
  return out;
}

u32 Gpio::idr() {
  // Analog pins have their input buffer off and read 0.
  const u32 moder = reg(0x00).value();
  u32 v = levels_;
  for (unsigned p = 0; p < 16; ++p) {
    if (((moder >> (2 * p)) & 3) == gp::moder_analog) v &= ~(u32{1} << p);
  }
  return v;
}

// After a configuration or data change: the pins' new levels, then whoever
// follows the pins hears of it.
void Gpio::refresh() {
  const u16 next = compute_levels();
  const u16 flipped = next ^ levels_;
  levels_ = next;
  for (unsigned p = 0; p < 16; ++p) {
    if (((flipped >> p) & 1) == 0) continue;
    // A copy: an observer may subscribe or unsubscribe while it is called.
    const auto observers = observers_;
    for (const auto& [id, fn] : observers) fn(p, (next >> p) & 1);
  }
  changed();
}

void Gpio::drive(unsigned pin, bool level) {
  driven_ |= static_cast<u16>(1u << pin);
  driven_level_ = static_cast<u16>(level ? driven_level_ | (1u << pin) : driven_level_ & ~(1u << pin));
  refresh();
}

void Gpio::release(unsigned pin) {
  driven_ &= static_cast<u16>(~(1u << pin));
  refresh();
}

u64 Gpio::subscribe(Observer fn) {
  observers_.emplace_back(next_observer_, std::move(fn));
  return next_observer_++;
}

void Gpio::unsubscribe(u64 id) {
  std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

void Gpio::reset_port() {
  reset();
  locked_ = 0;
  lock_step_ = 0;
  refresh();
}

// ---------------------------------------------------------------- configuration lock

u32 Gpio::keep_locked(u32 offset, u32 cur, u32 merged, unsigned width, unsigned first_pin) {
  const u32 mask = field_mask(locked_, width, first_pin);
  if (((cur ^ merged) & mask) == 0) return merged;
  report(Rule::locked_register, offset, "fields of locked pins kept (LCKR 0x" + hex(locked_) + ")");
  return (merged & ~mask) | (cur & mask);
}

u32 Gpio::filter_lckr(u32 cur, u32 written) {
  const u32 pins = written & 0xFFFF;
  const bool key = (written & gp::lckk) != 0;
  if (locked_ != 0 || lock_step_ == 3) {
    if (pins != locked_ || !key) report(Rule::locked_register, 0x1C, "LCKR is frozen until the port is reset");
    return cur;
  }
  // The key sequence: LCKK=1, LCKK=0, LCKK=1, each with the same LCK bits.
  const bool same = pins == lock_pins_;
  if (lock_step_ == 1 && !key && same) {
    lock_step_ = 2;
  } else if (lock_step_ == 2 && key && same) {
    lock_step_ = 3;
    locked_ = static_cast<u16>(pins);
    return pins | gp::lckk;
  } else {
    lock_step_ = key ? 1 : 0;  // an error aborts; a write with LCKK=1 starts again
    lock_pins_ = pins;
  }
  return pins;
}

}  // namespace sim
