#include "sim/board.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/stm32f746.hpp"
#include "sim/cache.hpp"
#include "sim/flash_interface.hpp"
#include "sim/gpio.hpp"
#include "sim/mpu.hpp"
#include "sim/nvic.hpp"
#include "sim/pwr.hpp"
#include "sim/pins.hpp"
#include "sim/rcc.hpp"
#include "sim/scb.hpp"
#include "sim/systick.hpp"

namespace sim {

std::string hex(u32 value) {
  char s[9];
  std::snprintf(s, sizeof s, "%08X", value);
  return s;
}

Board::Board()
    : flash_(std::make_unique<Flash>(*this, stm32::mem::flash, stm32::mem::flash_size)),
      sram_(std::make_unique<Memory>(*this, "SRAM", stm32::mem::sram, stm32::mem::sram_size)),
      sdram_(std::make_unique<Memory>(*this, "SDRAM", stm32::mem::sdram, stm32::mem::sdram_size)) {
  map(*flash_);
  map(*sram_);
  map(*sdram_);
  rcc_ = std::make_unique<Rcc>(*this);
  map(*rcc_);
  for (unsigned n = 0; n < stm32::gpio::port_count; ++n) {
    gpio_.push_back(std::make_unique<Gpio>(*this, n, *rcc_));
    map(*gpio_.back());
  }
  rcc_->on_ahb1_reset([this](u32 bits) {
    for (unsigned n = 0; n < stm32::gpio::port_count; ++n) {
      if ((bits >> n) & 1) gpio_[n]->reset_port();
    }
  });
  flash_interface_ = std::make_unique<FlashInterface>(*this);
  map(*flash_interface_);
  pwr_ = std::make_unique<Pwr>(*this, *rcc_);
  map(*pwr_);
  cache_ = std::make_unique<CacheMaintenance>(*this);
  map(*cache_);
  scb_ = std::make_unique<Scb>(*this, *cache_);
  map(*scb_);
  mpu_ = std::make_unique<Mpu>(*this);
  map(*mpu_);
  systick_ = std::make_unique<SysTick>(*this);
  map(*systick_);
  nvic_ = std::make_unique<Nvic>(*this);
  map(*nvic_);
  pins_ = std::make_unique<Pins>(*this, gpio('I'), gpio('K'));
  // Tells the firmware's author, but the chip goes on: the region is just rounded down.
  diagnostics_.set_severity(Rule::region_alignment, Severity::warning);
}

Gpio& Board::gpio(int port) {
  const int n = port >= 'a' ? port - 'a' : port >= 'A' ? port - 'A' : port;
  if (n < 0 || n >= static_cast<int>(gpio_.size())) throw std::out_of_range("no GPIO port " + std::to_string(port));
  return *gpio_[static_cast<std::size_t>(n)];
}

Board::~Board() = default;

// ---------------------------------------------------------------- time

void Board::set_hclk(u32 hz) {
  if (hz == hclk_hz_) return;
  hclk_hz_ = hz;
  for (auto& fn : hclk_listeners_) fn();
}

Board::EventId Board::schedule(Picos at, std::function<void()> fn) {
  const EventId id = next_id_++;
  Event e{std::max(at, now_), id, std::move(fn)};
  const auto pos = std::upper_bound(events_.begin(), events_.end(), e, [](const Event& a, const Event& b) {
    return a.at != b.at ? a.at < b.at : a.id < b.id;
  });
  events_.insert(pos, std::move(e));
  return id;
}

void Board::cancel(EventId id) {
  std::erase_if(events_, [id](const Event& e) { return e.id == id; });
}

Picos Board::next_event() const { return events_.empty() ? ~Picos{0} : events_.front().at; }

void Board::advance_to(Picos t) {
  while (!events_.empty() && events_.front().at <= t) {
    Event e = std::move(events_.front());
    events_.erase(events_.begin());
    cycles_ += ps_to_cycles(e.at - now_, hclk_hz_);
    now_ = e.at;
    e.fn();
  }
  if (t > now_) {
    cycles_ += ps_to_cycles(t - now_, hclk_hz_);
    now_ = t;
  }
}

// ---------------------------------------------------------------- bus

void Board::map(Device& device) {
  devices_.push_back(&device);
  last_ = &device;
}

Device* Board::find(u32 address) {
  if (last_ != nullptr && last_->contains(address)) return last_;
  for (Device* d : devices_) {
    if (d->contains(address)) return last_ = d;
  }
  return nullptr;
}

void Board::step(u64 cycles) {
  advance_to(std::min(now_ + cycles_to_ps(cycles, hclk_hz_), std::max(stop_at_, now_)));
  if (now_ >= stop_at_) throw RunEnded("time limit reached");
  deliver();
}

u32 Board::read(u32 address, unsigned size) {
  step(access_cycles);
  polls_since_access_ = 0;
  Device* d = find(address);
  u32 value = 0;
  if (d == nullptr) {
    report(Rule::unmapped_address, "bus", "", address, std::to_string(size) + "-byte read, read as 0");
  } else {
    value = d->read(address - d->base(), size);
  }
  if (recording_) trace_.push_back({now_, address, static_cast<u8>(size), false, value});
  return value;
}

void Board::write(u32 address, unsigned size, u32 value) {
  step(access_cycles);
  polls_since_access_ = 0;
  if (recording_) trace_.push_back({now_, address, static_cast<u8>(size), true, value});
  Device* d = find(address);
  if (d == nullptr) {
    report(Rule::unmapped_address, "bus", "", address, std::to_string(size) + "-byte write of 0x" + hex(value) + " lost");
    return;
  }
  d->write(address - d->base(), size, value);
}

bool Board::serve(u32 address, unsigned size, bool write, u32& value) {
  Device* d = find(address);
  if (d == nullptr) {
    report(Rule::unmapped_address, "bus", "", address,
           std::to_string(size) + "-byte " + (write ? "write of 0x" + hex(value) : std::string("read")) + ": bus error");
    return false;
  }
  refused_ = false;
  if (write) {
    if (recording_) trace_.push_back({now_, address, static_cast<u8>(size), true, value});
    d->write(address - d->base(), size, value);
  } else {
    value = d->read(address - d->base(), size);
    if (recording_) trace_.push_back({now_, address, static_cast<u8>(size), false, value});
  }
  return !refused_;
}

void Board::barrier(Barrier kind) {
  step(1);
  if (recording_) trace_.push_back({now_, 0, 0, false, static_cast<u32>(kind)});
}

void Board::tick_poll() {
  if (polls_since_access_ < idle_polls || pending_ != 0) {
    step(poll_cycles);
    ++polls_since_access_;
    return;
  }
  // A loop that only reads the tick: nothing changes before the next event.
  // A few reads in a row (t0 = tick, then a delay) still cost their cycles, so
  // straight-line code sees the same tick values it would on the chip.
  if (events_.empty()) {
    report(Rule::stalled_firmware, "core", "", 0, "the firmware polls the tick, but no event will ever come");
    halt("firmware stalled waiting for the tick");
  }
  advance_to(std::min(next_event(), std::max(stop_at_, now_)));
  if (now_ >= stop_at_) throw RunEnded("time limit reached");
  deliver();
}

// ---------------------------------------------------------------- exceptions

void Board::pend(Exception e) { pending_ |= u32{1} << index(e); }

void Board::unpend(Exception e) { pending_ &= ~(u32{1} << index(e)); }

bool Board::pending(Exception e) const { return (pending_ >> index(e)) & 1; }

void Board::deliver() {
  // One thread and one configurable exception: whatever is pending runs unless
  // a handler is already active (the same priority cannot pre-empt itself).
  if (pending_ == 0 || active_ != 0) return;
  for (std::size_t n = 0; n < 16; ++n) {
    if (((pending_ >> n) & 1) == 0 || handlers_[n] == nullptr) continue;
    pending_ &= ~(u32{1} << n);
    active_ |= u32{1} << n;
    handlers_[n]();
    active_ &= ~(u32{1} << n);
  }
}

// ---------------------------------------------------------------- run control, diagnostics

void Board::halt(const std::string& why) { throw RunEnded(why); }

void Board::report(Rule rule, std::string peripheral, std::string reg, u32 address, std::string message) {
  diagnostics_.report(now_, rule, std::move(peripheral), std::move(reg), address, std::move(message));
}

// ---------------------------------------------------------------- the firmware's board

namespace {
Board* g_active = nullptr;
}  // namespace

Board& active_board() {
  if (g_active == nullptr) {
    std::fputs("firmware accessed the bus with no board model attached\n", stderr);
    std::abort();
  }
  return *g_active;
}

BoardScope::BoardScope(Board& board) : previous_(g_active) { g_active = &board; }
BoardScope::~BoardScope() { g_active = previous_; }

}  // namespace sim
