// One debugger's session with the core: the commands of the GDB remote
// serial protocol on a Target, with no socket in sight. Bytes from the
// client go in through receive(); what to send back comes out of
// take_output(). A continue or step puts the session in State::running, and
// run_slice() then runs the core a slice at a time until it stops and the
// stop reply goes out. Whatever bytes come in, the session answers with an
// error reply or ends; it never stops answering.
//
// Commands: ? g G p P m M X c C s S vCont (c, C, s, S; vCont? lists them)
// Z0/z0 (software) Z1/z1 (hardware breakpoints) Z2-Z4/z2-z4 (watchpoints:
// write, read, access) H T D k, qSupported qXfer:features:read qAttached qC
// qfThreadInfo qsThreadInfo qRcmd (monitor commands) qSymbol, QStartNoAckMode.
// Any other packet gets the empty reply that means "not supported". One
// thread, number 1. A packet that arrives while the core runs (the client
// should only send Ctrl-C then) is dropped.
//
// Error replies: E01 a malformed packet or argument, E02 a packet longer than
// max_payload, E03 the core refused (nothing answers at that memory, no room
// for another breakpoint, no such register).
#pragma once

#include <string>
#include <string_view>

#include "sim/gdb/packet.hpp"
#include "sim/gdb/target.hpp"

namespace sim::gdb {

// The signal a stop is reported with, in the debugger's own numbering:
// breakpoints, steps, watchpoints and a held core SIGTRAP (5); an interrupt
// SIGINT (2); a memory-management fault or a hard fault SIGSEGV (11); a bus
// fault SIGBUS (10); a usage fault SIGILL (4), or SIGFPE (8) for a division
// by zero; a hardware-rule breach SIGABRT (6), which the debugger shows and
// does not take for the end of a step, as it would a SIGTRAP.
u8 signal_number(StopKind kind);

class Session {
 public:
  enum class State : u8 {
    halted,    // the core waits; commands are answered
    running,   // the core runs: call run_slice()
    detached,  // the debugger left (D): the run goes on without it
    killed,    // the debugger ended the run (k)
    ended,     // the run is over and the debugger was told (W)
  };

  explicit Session(Target& target, Stop initial = {});

  void receive(std::string_view bytes);
  std::string take_output();
  State state() const { return state_; }

  // While running: one slice of the core; when it stops, the stop reply.
  void run_slice();

 private:
  void handle(std::string_view packet);
  void reply(std::string_view payload);
  void console(std::string_view text);  // `O` packets, shown by the debugger while the core runs
  void stopped(const Stop& stop);
  std::string stop_reply(const Stop& stop);

  void read_registers();
  void write_registers(std::string_view hex);
  void read_register(std::string_view args);
  void write_register(std::string_view args);
  void read_memory(std::string_view args);
  void write_memory(std::string_view args, bool binary);
  void resume(Resume how, std::string_view address);
  void resume_with_signal(Resume how, std::string_view args);
  void v_cont(std::string_view actions);
  void breakpoint(bool add, std::string_view args);
  void query(std::string_view packet);
  void features(std::string_view args);
  void monitor(std::string_view hex);
  void detach();
  void v_packet(std::string_view packet);

  Target& target_;
  PacketReader reader_;
  State state_ = State::halted;
  Resume how_ = Resume::go;
  Stop last_stop_;
  bool acks_ = true;  // off once the client asks for no-ack mode
  struct {
    bool swbreak = false, hwbreak = false;  // stop replies that name the breakpoint's kind
  } client_;
  std::string out_;
  std::string last_;  // the last packet sent, for a `-`
};

}  // namespace sim::gdb
