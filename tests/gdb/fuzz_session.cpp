// libFuzzer target: a debugger session on the fake core takes any bytes
// without crashing, hanging or reading out of bounds; everything it sends is
// an acknowledgment or a frame with a right checksum; and while it is halted
// it still answers a packet.
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/gdb/packet.hpp"
#include "sim/gdb/session.hpp"
#include "tests/gdb/fake_core.hpp"

namespace {

using sim::gdb::Session;

// `+`, `-` and whole frames only; returns the number of frames.
std::size_t check_output(std::string_view out) {
  std::size_t frames = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '+' || out[i] == '-') continue;
    if (out[i] != '$') std::abort();
    const std::size_t hash = out.find('#', i);
    if (hash == std::string_view::npos || hash + 2 >= out.size()) std::abort();
    const std::string_view payload = out.substr(i + 1, hash - i - 1);
    if (payload.find('$') != std::string_view::npos) std::abort();
    if (sim::gdb::frame(payload) != out.substr(i, hash + 3 - i)) std::abort();
    ++frames;
    i = hash + 2;
  }
  return frames;
}

void run_while_running(Session& session, unsigned slices) {
  for (unsigned i = 0; i < slices && session.state() == Session::State::running; ++i) session.run_slice();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  gdb_test::FakeCore core;
  core.end_after(64 * gdb_test::FakeCore::slice);  // a core left running ends its run
  Session session(core);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t chunk = 61;  // as a socket might cut the stream
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    session.receive(input.substr(at, chunk));
    run_while_running(session, 8);
    check_output(session.take_output());
  }
  core.interrupt();
  run_while_running(session, 100);
  if (session.state() == Session::State::running) std::abort();  // the interrupt was not heeded
  check_output(session.take_output());
  if (session.state() == Session::State::halted) {
    session.receive("$m0," + sim::gdb::frame("?"));  // a packet cut short, then a question
    if (check_output(session.take_output()) == 0) std::abort();
  }
  return 0;
}
