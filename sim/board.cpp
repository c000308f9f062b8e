#include "sim/board.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/stm32f746.hpp"
#include "sim/cache.hpp"
#include "sim/core_regs.hpp"
#include "sim/dma2d.hpp"
#include "sim/exti.hpp"
#include "sim/flash_interface.hpp"
#include "sim/fmc.hpp"
#include "sim/gpio.hpp"
#include "sim/iwdg.hpp"
#include "sim/ltdc.hpp"
#include "sim/mpu.hpp"
#include "sim/nvic.hpp"
#include "sim/pwr.hpp"
#include "sim/pins.hpp"
#include "sim/rcc.hpp"
#include "sim/rng.hpp"
#include "sim/scb.hpp"
#include "sim/systick.hpp"
#include "sim/timer.hpp"
#include "sim/unmodelled.hpp"
#include "sim/usart.hpp"
#include "sim/wwdg.hpp"
#include "sim/wiring.hpp"

namespace sim {

std::string hex(u32 value) {
  char s[9];
  std::snprintf(s, sizeof s, "%08X", value);
  return s;
}

Board::Board(u64 seed)
    : seed_(seed),
      flash_(std::make_unique<Flash>(*this, stm32::mem::flash, stm32::mem::flash_size)),
      flash_itcm_(std::make_unique<FlashItcm>(*this, *flash_, stm32::mem::flash_itcm)),
      sram_(std::make_unique<Memory>(*this, "SRAM", stm32::mem::sram, stm32::mem::sram_size)),
      itcm_(std::make_unique<Memory>(*this, "ITCM", stm32::mem::itcm, stm32::mem::itcm_size)) {
  map(*flash_);
  map(*sram_);
  map(*itcm_);
  map(*flash_itcm_);
  sram_->power_up(seed);
  itcm_->power_up(seed);
  rcc_ = std::make_unique<Rcc>(*this);
  map(*rcc_);
  nor_banks_ = std::make_unique<NorBanks>(*this, *rcc_);
  map(*nor_banks_);
  fmc_ = std::make_unique<Fmc>(*this, *rcc_, *nor_banks_);
  map(*fmc_);
  sdram_ = std::make_unique<Sdram>(*this, *fmc_);  // usable once the FMC has brought it up
  map(*sdram_);
  ltdc_ = std::make_unique<Ltdc>(*this, *rcc_);
  map(*ltdc_);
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
  nvic_->on_pending([this] { pending_ = 1; });
  dma2d_ = std::make_unique<Dma2d>(*this, *rcc_);
  map(*dma2d_);
  wiring_ = std::make_unique<Wiring>(*this);
  wiring_->on_change([this] { fmc_->lines_changed(); });
  fmc_->lines_changed();
  pins_ = std::make_unique<Pins>(*this, gpio('I'), gpio('K'));
  for (unsigned n = 1; n <= stm32::usart::count; ++n) {
    usarts_.push_back(std::make_unique<Usart>(*this, n, *rcc_));
    map(*usarts_.back());
  }
  for (unsigned n = stm32::tim::first; n <= stm32::tim::last; ++n) {
    timers_.push_back(std::make_unique<Timer>(*this, n, *rcc_));
    map(*timers_.back());
  }
  syscfg_ = std::make_unique<Syscfg>(*this, *rcc_);
  map(*syscfg_);
  exti_ = std::make_unique<Exti>(*this, *syscfg_);
  map(*exti_);
  iwdg_ = std::make_unique<Iwdg>(*this, *rcc_);
  map(*iwdg_);
  wwdg_ = std::make_unique<Wwdg>(*this, *rcc_);
  map(*wwdg_);
  rng_ = std::make_unique<Rng>(*this, *rcc_);
  map(*rng_);
  core_control_ = std::make_unique<CoreControl>(*this);
  map(*core_control_);
  fpu_context_ = std::make_unique<FpuContext>(*this);
  map(*fpu_context_);
  debug_ = std::make_unique<DebugControl>(*this);
  map(*debug_);
  dwt_ = std::make_unique<Dwt>(*this, *debug_);
  map(*dwt_);
  itm_ = std::make_unique<Itm>(*this, *debug_);
  map(*itm_);
  dbgmcu_ = std::make_unique<Dbgmcu>(*this);
  map(*dbgmcu_);
  device_id_ = std::make_unique<DeviceId>(*this);
  map(*device_id_);
  map_unmodelled_blocks();
}

Gpio& Board::gpio(int port) {
  const int n = port >= 'a' ? port - 'a' : port >= 'A' ? port - 'A' : port;
  if (n < 0 || n >= static_cast<int>(gpio_.size())) throw std::out_of_range("no GPIO port " + std::to_string(port));
  return *gpio_[static_cast<std::size_t>(n)];
}

Usart& Board::usart(unsigned n) {
  if (n < 1 || n > usarts_.size()) throw std::out_of_range("no USART " + std::to_string(n));
  return *usarts_[n - 1];
}

Timer& Board::timer(unsigned n) {
  if (n < stm32::tim::first || n > stm32::tim::last) throw std::out_of_range("no TIM" + std::to_string(n) + " modelled");
  return *timers_[n - stm32::tim::first];
}

// Every part of a block of the memory map that no model answers for gets a
// stand-in that names the block; mapped last, so that models come first.
void Board::map_unmodelled_blocks() {
  for (const stm32::memory_map::Block& b : stm32::memory_map::blocks) {
    u32 at = b.base;
    const u32 end = b.base + b.size;
    while (at < end) {
      const Device* d = find(at);
      if (d != nullptr) {
        at = d->base() + d->size();
        continue;
      }
      u32 next = end;
      for (const Device* m : devices_) {
        if (m->base() > at && m->base() < next) next = m->base();
      }
      unmodelled_.push_back(std::make_unique<Unmodelled>(*this, b.name, at, next - at));
      map(*unmodelled_.back());
      at = next;
    }
  }
  last_ = nullptr;
}

void Board::set_permissive(bool on) {
  permissive_ = on;
  diagnostics_.set_severity(Rule::unmodelled, on ? Severity::warning : Severity::error);
}

Board::~Board() = default;

// ---------------------------------------------------------------- time

void Board::set_hclk(u32 hz) {
  if (hz == hclk_hz_) return;
  // The part of a picosecond already passed, in units of the new clock.
  rest_ = static_cast<u32>(u64{rest_} * hz / hclk_hz_);
  hclk_hz_ = hz;
  access_span_ = span(access_cycles, hz);
  poll_span_ = span(poll_cycles, hz);
  barrier_span_ = span(1, hz);
  for (auto& fn : hclk_listeners_) fn();
}

Board::EventId Board::schedule(Picos at, std::function<void()> fn) {
  u32 slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    if (slots_.size() == std::size_t{1} << slot_bits) throw std::length_error("too many pending events");
    slot = static_cast<u32>(slots_.size());
    slots_.emplace_back();
  }
  const EventId id = next_number_++ << slot_bits | slot;
  slots_[slot] = {id, std::move(fn)};
  const Event e{std::max(at, now_), id};
  if (spent_top_) {
    spent_top_ = false;
    events_.front() = e;
    sift_down_top();
  } else {
    events_.push_back(e);
    std::push_heap(events_.begin(), events_.end(), later);
  }
  ++pending_events_;
  update_horizon();
  return id;
}

Board::EventId Board::schedule_background(Picos at, std::function<void()> fn) {
  const EventId id = schedule(at, std::move(fn));
  slots_[slot_index(id)].background = true;
  ++pending_background_;
  return id;
}

void Board::cancel(EventId id) {
  if ((id >> slot_bits) == 0 || slot_index(id) >= slots_.size()) return;  // never scheduled
  if (slots_[slot_index(id)].id != id) return;                            // already run or cancelled
  free_slot(id);
  drop_cancelled();
  update_horizon();
}

void Board::free_slot(EventId id) {
  if (slots_[slot_index(id)].background) --pending_background_;
  slots_[slot_index(id)] = {};
  free_slots_.push_back(slot_index(id));
  --pending_events_;
}

void Board::drop_cancelled() {
  spent_top_ = false;  // the spent entry is dead like a cancelled one
  if (events_.size() > 2 * pending_events_ + 16) {
    std::erase_if(events_, [this](const Event& e) { return !live(e); });
    std::make_heap(events_.begin(), events_.end(), later);
  }
  while (!events_.empty() && !live(events_.front())) {
    std::pop_heap(events_.begin(), events_.end(), later);
    events_.pop_back();
  }
}

void Board::sift_down_top() {
  const std::size_t n = events_.size();
  const Event e = events_.front();
  std::size_t i = 0;
  for (std::size_t child = 1; child < n; child = 2 * i + 1) {
    if (child + 1 < n && later(events_[child], events_[child + 1])) ++child;  // the earlier child
    if (!later(e, events_[child])) break;
    events_[i] = events_[child];
    i = child;
  }
  events_[i] = e;
}

Picos Board::next_event() const {
  if (!spent_top_) return events_.empty() ? ~Picos{0} : events_.front().at;
  // Asked while an event runs: its spent entry still lies on top.
  Picos next = ~Picos{0};
  for (const Event& e : events_) {
    if (live(e)) next = std::min(next, e.at);
  }
  return next;
}

void Board::move_time_to(Picos t) {
  const auto passed = static_cast<unsigned __int128>(t - now_) * hclk_hz_ - rest_;
  cycles_ += static_cast<u64>(passed / ps_per_s);
  now_ = t;
  rest_ = 0;
}

void Board::advance_to(Picos t) {
  for (;;) {
    // An event scheduled nothing in its place, or what it scheduled sank
    // below an entry cancelled earlier.
    if (spent_top_ || (!events_.empty() && !live(events_.front()))) drop_cancelled();
    if (events_.empty() || events_.front().at > t) break;
    const Event e = events_.front();
    const std::function<void()> fn = std::move(slots_[slot_index(e.id)].fn);
    free_slot(e.id);
    spent_top_ = true;
    if (e.at > now_) move_time_to(e.at);
    ++in_event_;
    try {
      fn();
    } catch (...) {
      --in_event_;
      throw;
    }
    --in_event_;
    if (spent_top_) drop_cancelled();
    update_horizon();
  }
  if (t > now_) move_time_to(t);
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

inline void Board::step(const Span& span, u64 cycles) {
  Picos t = now_ + span.ps;
  u32 rest = rest_ + span.rest;
  if (rest >= hclk_hz_) {
    rest -= hclk_hz_;
    ++t;
  }
  if (t < horizon_) [[likely]] {
    now_ = t;
    rest_ = rest;
    cycles_ += cycles;
  } else {
    step_past_horizon(t, rest, cycles);
  }
  if (pending_ != 0) deliver();
}

// A step that reaches an event or the stop time: the events run at their own
// times on the way, and the run ends at the stop time.
void Board::step_past_horizon(Picos t, u32 rest, u64 cycles) {
  const u64 start = cycles_;
  const u32 hz = hclk_hz_;
  const Picos target = std::min(t, std::max(stop_at_, now_));
  advance_to(target);
  if (target == t && hclk_hz_ == hz) {  // the step ran to its end at an unchanged clock: keep it exact
    rest_ = rest;
    cycles_ = start + cycles;
  }
  if (reset_pending_) end_for_reset();
  if (now_ >= stop_at_) throw RunEnded("time limit reached", RunEnded::Why::time_limit);
  if (interrupted_.load(std::memory_order_relaxed)) throw RunEnded("interrupted", RunEnded::Why::interrupted);
}

// The common access in one go: nothing due before it ends, no exception
// pending, no trace, and the device of the previous access.
inline Device* Board::quick_access(u32 address) {
  Device* d = last_;
  if (d == nullptr || !d->contains(address) || pending_ != 0 || recording_) return nullptr;
  Picos t = now_ + access_span_.ps;
  u32 rest = rest_ + access_span_.rest;
  if (rest >= hclk_hz_) {
    rest -= hclk_hz_;
    ++t;
  }
  if (t >= horizon_) return nullptr;
  now_ = t;
  rest_ = rest;
  cycles_ += access_cycles;
  return d;
}

// A read joins the round of reads since the last tick poll; one too many breaks it.
inline void Board::note_read(u32 address, unsigned size, u32 value) {
  if (round_size_ < idle_reads) {
    round_[round_size_++] = {address, value, size};
  } else {
    round_size_ = round_broken;
  }
}

u32 Board::read(u32 address, unsigned size) {
  if (Device* d = quick_access(address)) [[likely]] {
    const u32 value = d->read(address - d->base(), size);
    note_read(address, size, value);
    return value;
  }
  return read_slow(address, size);
}

void Board::write(u32 address, unsigned size, u32 value) {
  if (Device* d = quick_access(address)) [[likely]] {
    round_size_ = round_broken;
    return d->write(address - d->base(), size, value);
  }
  write_slow(address, size, value);
}

u32 Board::read_slow(u32 address, unsigned size) {
  step(access_span_, access_cycles);
  Device* d = find(address);
  const u32 value = d != nullptr ? d->read(address - d->base(), size) : unmapped(address, size, false, 0);
  note_read(address, size, value);
  if (recording_) record({now_, address, static_cast<u8>(size), false, value});
  return value;
}

void Board::write_slow(u32 address, unsigned size, u32 value) {
  step(access_span_, access_cycles);
  round_size_ = round_broken;
  if (recording_) record({now_, address, static_cast<u8>(size), true, value});
  Device* d = find(address);
  if (d != nullptr) {
    d->write(address - d->base(), size, value);
  } else {
    (void)unmapped(address, size, true, value);
  }
}

void Board::record(const Access& a) { trace_.push_back(a); }

u32 Board::unmapped(u32 address, unsigned size, bool write, u32 value) {
  const std::string what = std::to_string(size) + "-byte ";
  report(Rule::unmapped_address, "bus", "", address,
         write ? what + "write of 0x" + hex(value) + " lost" : what + "read, read as 0");
  return 0;
}

bool Board::serve(u32 address, unsigned size, bool write, u32& value) {
  if (reset_pending_) [[unlikely]] end_for_reset();
  Device* d = find(address);
  last_read_steady_ = false;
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
    unsteady_ = false;
    value = d->read(address - d->base(), size);
    last_read_steady_ = !unsteady_ && !recording_;
    if (recording_) trace_.push_back({now_, address, static_cast<u8>(size), false, value});
  }
  return !refused_;
}

void Board::barrier(Barrier kind) {
  step(barrier_span_, 1);
  if (recording_) record({now_, 0, 0, false, static_cast<u32>(kind)});
}

void Board::tick_poll() {
  const bool same = round_size_ == last_round_size_ && round_size_ <= idle_reads &&
                    std::equal(round_.begin(), round_.begin() + round_size_, last_round_.begin());
  if (same) {
    same_rounds_ = std::min(same_rounds_ + 1, idle_polls);
  } else {
    same_rounds_ = 1;
    if (round_size_ <= idle_reads) std::copy_n(round_.begin(), round_size_, last_round_.begin());
    last_round_size_ = round_size_;
  }
  round_size_ = 0;
  if (same_rounds_ < idle_polls || pending_ != 0) {
    step(poll_span_, poll_cycles);
    return;
  }
  // A loop that reads only the tick, or the same values and the tick, round
  // after round: what it sees cannot change before the next event. A few
  // rounds still cost their cycles, so straight-line code sees the same tick
  // values it would on the chip.
  if (pending_events_ == pending_background_) {
    report(Rule::stalled_firmware, "core", "", 0, "the firmware polls the tick, but no event will ever come");
    halt("firmware stalled waiting for the tick", RunEnded::Why::stalled);
  }
  idle();
  // After the event the firmware may have left its loop for code that happens
  // to make the same reads (the next wait reading its start tick): a round
  // with reads must repeat idle_polls times again before the next jump. A
  // loop on the tick alone goes on jumping, as it always did.
  if (last_round_size_ != 0) same_rounds_ = 0;
  advance_to(std::min(next_event(), std::max(stop_at_, now_)));
  if (reset_pending_) end_for_reset();
  if (now_ >= stop_at_) throw RunEnded("time limit reached", RunEnded::Why::time_limit);
  if (interrupted_.load(std::memory_order_relaxed)) throw RunEnded("interrupted", RunEnded::Why::interrupted);
  deliver();
}

// ---------------------------------------------------------------- exceptions

void Board::pend(Exception e) { nvic_->pend_exception(index(e)); }

void Board::unpend(Exception e) { nvic_->unpend_exception(index(e)); }

bool Board::pending(Exception e) const { return nvic_->exception_pending(index(e)); }

bool Board::in_handler() const { return nvic_->current() != 0; }

u32 Board::active_exceptions() const {
  u32 v = 0;
  for (const unsigned n : nvic_->nesting()) {
    if (n < 32) v |= u32{1} << n;
  }
  return v;
}

u64 Board::exceptions_taken() const { return nvic_->taken(); }

// The native runner's exception entry: what pre-empts the code running now
// is called in place. The firmware has no PRIMASK or BASEPRI here; an
// exception without a handler stays pending.
void Board::deliver() {
  pending_ = 0;
  const auto has_handler = [this](unsigned n) { return handlers_[n] != nullptr; };
  while (const auto n = nvic_->take({}, has_handler)) {
    nvic_->activate_exception(*n);
    handlers_[*n]();
    nvic_->deactivate_exception(*n);
  }
}

// ---------------------------------------------------------------- run control, diagnostics

void Board::halt(const std::string& why, RunEnded::Why kind) { throw RunEnded(why, kind); }

void Board::request_reset(ResetCause cause, std::string why) {
  reset_requests_.push_back({now_, cause, std::move(why)});
  rcc_->record_reset(cause);
  unsteady_read();
  if (in_event_ != 0) {
    reset_pending_ = true;  // thrown through no event: the firmware's side ends the run
    update_horizon();
    return;
  }
  end_for_reset();
}

void Board::end_for_reset() {
  reset_pending_ = false;
  update_horizon();
  throw RunEnded(reset_requests_.back().why, RunEnded::Why::reset);
}

void Board::report(Rule rule, std::string peripheral, std::string reg, u32 address, std::string message) {
  unsteady_read();  // a breach is never a round to skip: each one is counted
  diagnostics_.report(now_, rule, std::move(peripheral), std::move(reg), address, std::move(message));
}

// ---------------------------------------------------------------- the firmware's board

Board* detail::active_board = nullptr;

void detail::no_active_board() {
  std::fputs("firmware accessed the bus with no board model attached\n", stderr);
  std::abort();
}

BoardScope::BoardScope(Board& board) : previous_(detail::active_board) { detail::active_board = &board; }
BoardScope::~BoardScope() { detail::active_board = previous_; }

}  // namespace sim
