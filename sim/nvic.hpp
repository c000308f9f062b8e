// The nested vectored interrupt controller's device-interrupt registers
// (0xE000E100): enables, pending and active bits and priorities of IRQ0 .. IRQ97.
//
// Models drive their interrupt request lines into it, as the ARMv7-M NVIC
// takes them:
//   - a level line (set_line) pends its interrupt while it is asserted and the
//     interrupt is not active; pending stays latched when the line drops;
//     when the handler returns (deactivate) a line still asserted pends it
//     again; clearing the pending bit (ICPR) while the line is asserted and
//     the interrupt inactive changes nothing;
//   - a pulse (pulse) pends the interrupt once, even while its handler runs.
// The runners ask for the next interrupt to take (next_interrupt), move it
// from pending to active and back (activate, deactivate: IABR), and hear
// when an enabled interrupt becomes pending (on_pending).
//
// Enabling an interrupt that the firmware's 98-word vector table (82 device
// entries) has no entry for is reported.
#pragma once

#include <bitset>
#include <functional>
#include <optional>
#include <vector>

#include "sim/board.hpp"
#include "sim/peripheral.hpp"

namespace sim {

class Nvic : public Peripheral {
 public:
  explicit Nvic(Board& board);

  bool enabled(unsigned irq) const { return enabled_[irq]; }
  bool pending(unsigned irq) const { return pending_[irq]; }
  bool active(unsigned irq) const { return active_[irq]; }
  bool line(unsigned irq) const { return lines_[irq]; }
  u8 priority(unsigned irq);

  // ---- request lines of the models
  void set_line(unsigned irq, bool asserted);
  void pulse(unsigned irq);

  // ---- for the runners
  struct Request {
    unsigned irq;
    u8 priority;  // the priority byte as stored (top four bits)
  };
  // The enabled, pending interrupt of highest priority (lowest priority
  // value, then lowest number), active or not; none while nothing is pending.
  // Whether it pre-empts is the runner's to decide against the execution
  // priority: if it cannot, no other pending interrupt can.
  std::optional<Request> next_interrupt();
  // The core takes the interrupt: it is active and no longer pending.
  void activate(unsigned irq);
  // Its handler returned: inactive, and pending again while its line is asserted.
  void deactivate(unsigned irq);
  // Called whenever an enabled interrupt becomes pending, or a pending one is enabled.
  void on_pending(std::function<void()> fn) { pending_listeners_.push_back(std::move(fn)); }

 private:
  using Bits = std::bitset<128>;
  void bits(Bits& set, u32 word, u32 value, bool to);
  u32 word(const Bits& set, u32 word) const;
  void pend(unsigned irq);
  void clear_pending(unsigned irq);
  void runnable_changed();

  Bits enabled_, pending_, active_, lines_;
  std::vector<std::function<void()>> pending_listeners_;
};

}  // namespace sim
