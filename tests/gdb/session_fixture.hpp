// A debugger session on the fake core, spoken to packet by packet.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/gdb/packet.hpp"
#include "sim/gdb/session.hpp"
#include "tests/gdb/fake_core.hpp"

namespace gdb_test {

// The output of the server split into acknowledgments ("+", "-") and packet
// payloads; a frame with a wrong checksum fails the test.
inline std::vector<std::string> split_output(const std::string& out) {
  std::vector<std::string> parts;
  sim::gdb::PacketReader reader;
  for (const char c : out) {
    switch (reader.take(static_cast<u8>(c))) {
      case sim::gdb::PacketReader::Event::packet: parts.emplace_back(reader.payload()); break;
      case sim::gdb::PacketReader::Event::ack: parts.emplace_back("+"); break;
      case sim::gdb::PacketReader::Event::nak: parts.emplace_back("-"); break;
      case sim::gdb::PacketReader::Event::none: break;
      default: ADD_FAILURE() << "a malformed frame in the output: " << out; break;
    }
  }
  return parts;
}

class SessionTest : public ::testing::Test {
 protected:
  // Sends one packet; returns what came back, without the acknowledgment.
  std::vector<std::string> send(const std::string& payload) { return raw(sim::gdb::frame(payload)); }
  // The one reply a packet gets.
  std::string ask(const std::string& payload) {
    const auto replies = send(payload);
    EXPECT_EQ(replies.size(), 1u) << payload;
    return replies.empty() ? std::string() : replies.back();
  }
  std::vector<std::string> raw(const std::string& bytes) {
    session.receive(bytes);
    auto parts = split_output(session.take_output());
    if (!parts.empty() && parts.front() == "+") parts.erase(parts.begin());
    return parts;
  }
  // Runs slices until the core stops (at most `slices`); returns what the session sent.
  std::vector<std::string> run(unsigned slices = 100) {
    for (unsigned i = 0; i < slices && session.state() == sim::gdb::Session::State::running; ++i) session.run_slice();
    return split_output(session.take_output());
  }
  // The console output packet that shows `text`.
  static std::string console(std::string_view text) {
    std::string packet = "O";
    sim::gdb::append_hex(packet, text);
    return packet;
  }
  // A little-endian word as a register or memory reply spells it.
  static std::string le(u32 v) { return sim::gdb::to_hex(std::string(reinterpret_cast<const char*>(&v), 4)); }

  FakeCore core;
  sim::gdb::Session session{core};
};

}  // namespace gdb_test
