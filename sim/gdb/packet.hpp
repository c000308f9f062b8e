// The framing of the GDB remote serial protocol: `$payload#cs`, where cs is
// the payload's byte sum modulo 256 in two hex digits; `+` and `-`
// acknowledge a packet or ask for it again; a lone 0x03 outside a packet is
// an interrupt request. In binary data, `}` escapes the byte that follows
// (sent XOR 0x20), so that `#`, `$`, `}` and `*` never appear raw.
//
// The reader takes any byte sequence: payloads past max_payload are counted
// but not kept, a `$` inside a packet starts it anew, a checksum that is not
// two hex digits is a bad one. Memory stays bounded whatever comes in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.hpp"

namespace sim::gdb {

// The largest payload the server takes (advertised to the client as PacketSize).
inline constexpr std::size_t max_payload = 4096;

class PacketReader {
 public:
  enum class Event : u8 {
    none,          // the byte did not complete anything
    packet,        // a whole packet with a good checksum: payload()
    bad_checksum,  // a whole packet whose checksum does not match
    oversized,     // a whole packet, good checksum, longer than max_payload: dropped
    ack,           // `+` between packets
    nak,           // `-` between packets: send the last packet again
    interrupt,     // 0x03 between packets
  };

  Event take(u8 byte);
  // The payload of the packet just completed, still escaped as it came.
  std::string_view payload() const { return payload_; }

 private:
  enum class State : u8 { between, payload, checksum_high, checksum_low };
  State state_ = State::between;
  std::string payload_;
  u8 sum_ = 0;
  u8 checksum_ = 0;
  bool oversized_ = false;
};

// `$payload#cs`; the payload goes as it is (binary data escaped first).
std::string frame(std::string_view payload);

// Appends bytes with `#`, `$`, `}` and `*` escaped.
void append_escaped(std::string& out, std::string_view bytes);
// Undoes the escapes; empty if the data ends inside an escape.
std::optional<std::string> unescape(std::string_view data);

// Two lower-case hex digits per byte.
void append_hex(std::string& out, std::string_view bytes);
std::string to_hex(std::string_view bytes);
// Bytes from hex digits; empty for an odd count or a non-hex digit.
std::optional<std::string> from_hex(std::string_view digits);
// A hex number of at most 32 bits, the whole of `digits`.
std::optional<u32> parse_hex(std::string_view digits);

}  // namespace sim::gdb
