// The protocol's framing: what the reader makes of byte streams (good,
// malformed, truncated and oversized packets, acknowledgments, Ctrl-C), the
// frames and escapes written, and the hex numbers the commands take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/gdb/packet.hpp"

namespace {

using sim::gdb::PacketReader;
using Event = PacketReader::Event;

// What came of a stream: each event that completed something, a packet with its payload.
std::vector<std::string> events(const std::string& stream) {
  PacketReader reader;
  std::vector<std::string> out;
  for (const char c : stream) {
    switch (reader.take(static_cast<u8>(c))) {
      case Event::none: break;
      case Event::packet: out.push_back("packet " + std::string(reader.payload())); break;
      case Event::bad_checksum: out.push_back("bad checksum"); break;
      case Event::oversized: out.push_back("oversized"); break;
      case Event::ack: out.push_back("ack"); break;
      case Event::nak: out.push_back("nak"); break;
      case Event::interrupt: out.push_back("interrupt"); break;
    }
  }
  return out;
}

std::string framed(const std::string& payload) { return sim::gdb::frame(payload); }

TEST(PacketReader, TellsWhatEachStreamHolds) {
  const std::string big(sim::gdb::max_payload + 1, 'a');
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"a packet", "$g#67", {"packet g"}},
      {"checksum digits in upper case", "$m0,4#FD", {"packet m0,4"}},
      {"a wrong checksum", "$g#66", {"bad checksum"}},
      {"a checksum that is not hex", "$g#6z", {"bad checksum"}},
      {"a packet cut short by the next", "$m1000$g#67", {"packet g"}},
      {"a packet cut short in its checksum", "$g#6$g#67", {"packet g"}},
      {"noise between packets", "hello$g#67\r\n", {"packet g"}},
      {"acknowledgments and Ctrl-C between packets", "+-\x03", {"ack", "nak", "interrupt"}},
      {"0x03 and + inside a packet are data", framed("X0,2:\x03+"), {"packet X0,2:\x03+"}},
      {"an empty packet", "$#00", {"packet "}},
      {"one byte past the limit", framed(big) + framed("g"), {"oversized", "packet g"}},
      {"past the limit, with a wrong checksum", "$" + big + "#00", {"bad checksum"}},
      {"a stream that ends inside a packet", "$m0,4#F", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(events(c.stream), c.expected);
  }
}

TEST(PacketReader, KeepsNoMoreThanTheLimitOfAnEndlessPacket) {
  PacketReader reader;
  reader.take('$');
  for (int i = 0; i < 100'000; ++i) reader.take('a');
  EXPECT_EQ(reader.payload().size(), sim::gdb::max_payload);
}

TEST(PacketFrame, SumsThePayloadModulo256) {
  EXPECT_EQ(framed("OK"), "$OK#9a");
  EXPECT_EQ(framed(""), "$#00");
  EXPECT_EQ(framed(std::string(2, '\xFF')), std::string("$\xFF\xFF#fe"));
}

TEST(PacketEscapes, RoundTripEveryByteAndHideTheFramingCharacters) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string escaped;
  sim::gdb::append_escaped(escaped, all);
  EXPECT_EQ(escaped.size(), 256u + 4) << "four bytes escaped";
  std::size_t raw_special = 0;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '}') {
      ++i;
      continue;
    }
    raw_special += escaped[i] == '#' || escaped[i] == '$' || escaped[i] == '*';
  }
  EXPECT_EQ(raw_special, 0u);
  EXPECT_EQ(sim::gdb::unescape(escaped), all);
  EXPECT_EQ(sim::gdb::unescape("ab}"), std::nullopt) << "data that ends inside an escape";
}

TEST(PacketHex, TakesWholeNumbersOfAtMost32Bits) {
  struct Case {
    const char* digits;
    std::optional<u32> value;
  };
  const Case kCases[] = {
      {"0", 0u},
      {"ffffffff", 0xFFFF'FFFFu},
      {"08000100", 0x0800'0100u},
      {"ABC", 0xABCu},
      {"100000000", {}},
      {"", {}},
      {"-1", {}},
      {"1g", {}},
      {"0x10", {}},
      {" 1", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(sim::gdb::parse_hex(c.digits), c.value);
  }
  EXPECT_EQ(sim::gdb::from_hex("4f4b"), "OK");
  EXPECT_EQ(sim::gdb::from_hex("4f4"), std::nullopt);
  EXPECT_EQ(sim::gdb::from_hex("4g"), std::nullopt);
  EXPECT_EQ(sim::gdb::to_hex(std::string("\x00\xff", 2)), "00ff");
}

}  // namespace
