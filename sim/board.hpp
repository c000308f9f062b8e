// The board model: one virtual clock, the bus with its memories and
// peripheral models, scheduled events, exceptions and diagnostics.
//
// Models never read the wall clock. They ask the board for now() and
// schedule their events; the bus and the tick polls of the firmware move time
// on, and a firmware that only polls jumps straight to the next event.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/device.hpp"
#include "sim/diagnostics.hpp"
#include "sim/memory.hpp"
#include "sim/time.hpp"

namespace sim {

class Rcc;
class Scb;
class SysTick;
class Gpio;
class Pins;
class FlashInterface;
class Pwr;
class Mpu;
class CacheMaintenance;
class Nvic;

std::string hex(u32 value);  // 8 upper-case hex digits

// Thrown out of a bus access or tick poll to end a run of the firmware.
struct RunEnded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Access {
  Picos time;
  u32 address;
  u8 size;  // 1, 2, 4; 0 for a barrier (value: Board::Barrier)
  bool write;
  u32 value;
};

// Core exception numbers the board can raise.
enum class Exception : u8 { systick = 15 };

// Faults of the board's parts, injected for tests and the simulator's command line.
enum class Fault : u8 {
  crystal,        // the 25 MHz crystal never oscillates: HSERDY never rises
  pllsai,         // PLLSAI never locks
  sdram_setup,    // the SDRAM controller refuses its set-up: SDCR1/SDTR1 writes do not take
  sdram_command,  // the SDRAM never completes a command: SDSR.BUSY stays set
  dma2d_stall,    // a 2D-DMA transfer never completes
};

class Board {
 public:
  Board();
  ~Board();

  // ---- time
  Picos now() const { return now_; }
  u64 cycles() const { return cycles_; }
  u32 hclk_hz() const { return hclk_hz_; }
  void set_hclk(u32 hz);  // the RCC model calls this when HCLK changes
  void on_hclk_change(std::function<void()> fn) { hclk_listeners_.push_back(std::move(fn)); }

  using EventId = u64;
  EventId schedule(Picos at, std::function<void()> fn);
  void cancel(EventId id);
  bool has_events() const { return !events_.empty(); }
  Picos next_event() const;

  // Runs every event due up to `t` in time order, then stands at `t`.
  void advance_to(Picos t);
  void advance_cycles(u64 n) { advance_to(now_ + cycles_to_ps(n, hclk_hz_)); }

  // ---- bus
  void map(Device& device);
  u32 read(u32 address, unsigned size);
  void write(u32 address, unsigned size, u32 value);
  enum class Barrier : u8 { dsb = 1, isb = 2 };
  void barrier(Barrier kind);  // recorded in the trace as a 0-byte access whose value is the kind
  void tick_poll();   // the firmware read the millisecond tick

  // For a runner that keeps time itself (the emulator, where time comes from
  // instructions): serves one access at now(), without the access cost and
  // without delivering exceptions. False when nothing answers at the address
  // (reported) or the model refused it (refuse_access): a bus error.
  bool serve(u32 address, unsigned size, bool write, u32& value);
  // A model's answer to the access in progress: the bus returns an error.
  void refuse_access() { refused_ = true; }
  // Every device on the bus, memories first, in the order mapped.
  const std::vector<Device*>& devices() const { return devices_; }

  Flash& flash() { return *flash_; }
  Memory& sram() { return *sram_; }
  Memory& sdram() { return *sdram_; }

  // ---- peripheral models and the world around the pins
  Rcc& rcc() { return *rcc_; }
  Scb& scb() { return *scb_; }
  SysTick& systick() { return *systick_; }
  Gpio& gpio(int port);  // 0 .. 10, or the letter 'A' .. 'K'
  Pins& pins() { return *pins_; }
  FlashInterface& flash_interface() { return *flash_interface_; }
  Pwr& pwr() { return *pwr_; }
  Mpu& mpu() { return *mpu_; }
  CacheMaintenance& cache() { return *cache_; }
  Nvic& nvic() { return *nvic_; }

  // Every access in order, while recording is on.
  void record_accesses(bool on) { recording_ = on; }
  const std::vector<Access>& accesses() const { return trace_; }
  void clear_accesses() { trace_.clear(); }

  // ---- exceptions (delivered at the next bus access or tick poll once pending)
  void pend(Exception e);
  void unpend(Exception e);
  bool pending(Exception e) const;
  void set_handler(Exception e, void (*handler)()) { handlers_[index(e)] = handler; }
  bool in_handler() const { return active_ != 0; }
  // A runner that takes exceptions itself (the emulator) marks them active and done.
  void activate(Exception e) { active_ |= u32{1} << index(e); }
  void deactivate(Exception e) { active_ &= ~(u32{1} << index(e)); }

  // ---- faults of the board's parts (see Fault); models ask faulty() when they act
  void inject(Fault f) { faults_ |= u32{1} << static_cast<unsigned>(f); }
  bool faulty(Fault f) const { return (faults_ >> static_cast<unsigned>(f)) & 1; }

  // ---- run control
  void stop_at(Picos t) { stop_at_ = t; }
  [[noreturn]] void halt(const std::string& why);  // the core will never go on

  // ---- diagnostics
  Diagnostics& diagnostics() { return diagnostics_; }
  void report(Rule rule, std::string peripheral, std::string reg, u32 address, std::string message);

  // Cost of one bus access and of one tick poll, in core cycles.
  static constexpr u64 access_cycles = 2;
  static constexpr u64 poll_cycles = 4;
  // Tick reads with no bus access between them after which the board takes
  // the firmware to be idle in a polling loop and jumps to the next event.
  static constexpr unsigned idle_polls = 8;

 private:
  static constexpr std::size_t index(Exception e) { return static_cast<std::size_t>(e); }
  Device* find(u32 address);
  void step(u64 cycles);  // time for one access or poll, then due exceptions and the stop check
  void deliver();

  struct Event {
    Picos at;
    EventId id;
    std::function<void()> fn;
  };

  Picos now_ = 0;
  u64 cycles_ = 0;
  u32 hclk_hz_ = 16'000'000;
  std::vector<std::function<void()>> hclk_listeners_;
  std::vector<Event> events_;  // kept sorted by (at, id)
  EventId next_id_ = 1;

  std::vector<Device*> devices_;
  Device* last_ = nullptr;
  std::unique_ptr<Flash> flash_;
  std::unique_ptr<Memory> sram_;
  std::unique_ptr<Memory> sdram_;
  std::unique_ptr<Rcc> rcc_;
  std::unique_ptr<Scb> scb_;
  std::unique_ptr<SysTick> systick_;
  std::vector<std::unique_ptr<Gpio>> gpio_;
  std::unique_ptr<Pins> pins_;
  std::unique_ptr<FlashInterface> flash_interface_;
  std::unique_ptr<Pwr> pwr_;
  std::unique_ptr<Mpu> mpu_;
  std::unique_ptr<CacheMaintenance> cache_;
  std::unique_ptr<Nvic> nvic_;

  bool recording_ = false;
  std::vector<Access> trace_;
  unsigned polls_since_access_ = 0;
  bool refused_ = false;

  u32 pending_ = 0;
  u32 active_ = 0;
  void (*handlers_[16])() = {};

  u32 faults_ = 0;
  Picos stop_at_ = ~Picos{0};
  Diagnostics diagnostics_;
};

// The board that the firmware's bus accesses reach on the host.
Board& active_board();

// Attaches a board to the firmware's bus for the lifetime of the scope.
class BoardScope {
 public:
  explicit BoardScope(Board& board);
  ~BoardScope();
  BoardScope(const BoardScope&) = delete;
  BoardScope& operator=(const BoardScope&) = delete;

 private:
  Board* previous_;
};

}  // namespace sim
