// What the GDB server needs of the simulated core: the interface a runner
// implements (the emulator runner, and the tests' fake core).
//
// The server and the core share one thread. The server calls resume() to run
// the core; with Resume::go, resume() runs one slice (a bounded stretch of
// wall-clock time, a few milliseconds, the runner's choice) and returns
// nothing while the core still runs, and the server reads the socket between
// slices for an interrupt before it calls resume() again. So virtual time
// moves only inside resume(): while the debugger looks at registers and
// memory, or the server waits for the client, the board stands still.
//
// Registers are numbered as the target description numbers them
// (sim/gdb/target_description.hpp). Memory goes through the board's bus as a
// debugger sees it: no diagnostics, no virtual time, and nothing a polling
// heuristic counts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.hpp"

namespace sim::gdb {

enum class BreakpointKind : u8 { software, hardware };
enum class WatchKind : u8 { write, read, access };
enum class Resume : u8 { step, go };

// Why the core stopped. The server reports each as the signal the debugger
// shows (see signal_number() in sim/gdb/session.hpp).
enum class StopKind : u8 {
  halted,          // held where it is: at the reset vector before the first resume, after `monitor reset`
  breakpoint,      // about to execute a breakpoint's instruction
  step,            // one instruction done
  watchpoint,      // a watched access
  interrupted,     // the debugger asked (Ctrl-C)
  memory_fault,    // a memory-management fault is about to be taken
  bus_fault,       // a bus fault
  usage_fault,     // a usage fault other than a division by zero
  divide_by_zero,  // a usage fault for a division by zero
  hard_fault,      // a hard fault of its own (a vector table read), or a lockup
  rule_breach,     // the firmware broke a hardware rule (a diagnostic of the board)
  ended,           // the run is over (its time limit, a halt of the board): exit_code says how
};

struct Stop {
  StopKind kind = StopKind::halted;
  BreakpointKind breakpoint = BreakpointKind::software;  // for a breakpoint
  WatchKind watch = WatchKind::write;                    // for a watchpoint
  u32 data_address = 0;                                  // for a watchpoint: the address accessed
  u8 exit_code = 0;                                      // for ended
  std::string message{};  // for the debugger's console: the fault in words, the diagnostic
};

struct MonitorReply {
  bool known = true;  // false: no such command (the text says so)
  std::string text;   // for the debugger's console, lines ending in '\n'
};

class Target {
 public:
  virtual ~Target() = default;

  // The register's value (the low 32 bits for a 32-bit register); none for a
  // number the core lacks.
  virtual std::optional<u64> read_register(unsigned number) = 0;
  virtual bool write_register(unsigned number, u64 value) = 0;

  // Reads from `address` on; returns the bytes read, fewer than asked from
  // the first address where nothing answers.
  virtual std::size_t read_memory(u32 address, std::span<u8> bytes) = 0;
  // All or nothing: false if any byte has nowhere to go.
  virtual bool write_memory(u32 address, std::span<const u8> bytes) = 0;

  // False when the core cannot take one more (or, for removal, has none there).
  virtual bool add_breakpoint(BreakpointKind kind, u32 address) = 0;
  virtual bool remove_breakpoint(BreakpointKind kind, u32 address) = 0;
  virtual bool add_watchpoint(WatchKind kind, u32 address, u32 length) = 0;
  virtual bool remove_watchpoint(WatchKind kind, u32 address, u32 length) = 0;

  // Runs the core from where it stands. Step: one instruction (or less, if a
  // fault or the run's end comes first), always a stop. Go: one slice; none
  // while the core runs on. A breakpoint at the address the core resumes
  // from does not stop it there again.
  virtual std::optional<Stop> resume(Resume how) = 0;
  // Safe from any thread, and from the server between slices: the next
  // resume() (or the one in progress, at its next slice boundary) stops with
  // StopKind::interrupted.
  virtual void interrupt() = 0;

  // A `monitor` command line: reset, time, diagnostics, regs PERIPHERAL, ...
  virtual MonitorReply monitor(std::string_view command) = 0;

  // The debugger has gone (detach, or the connection closed): breakpoints
  // and watchpoints go with it, and the run goes on without it.
  virtual void detach() = 0;
};

}  // namespace sim::gdb
