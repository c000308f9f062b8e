#include "sim/gdb/packet.hpp"

#include <charconv>

namespace sim::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr u8 kEscape = '}';
constexpr u8 kEscapeXor = 0x20;

std::optional<u8> hex_digit(u8 c) {
  if (c >= '0' && c <= '9') return static_cast<u8>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<u8>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<u8>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

PacketReader::Event PacketReader::take(u8 byte) {
  if (byte == '$' && state_ != State::between) {
    state_ = State::between;  // a packet cut short: the client starts another
  }
  switch (state_) {
    case State::between:
      if (byte == '$') {
        state_ = State::payload;
        payload_.clear();
        sum_ = 0;
        oversized_ = false;
        return Event::none;
      }
      if (byte == '+') return Event::ack;
      if (byte == '-') return Event::nak;
      if (byte == 0x03) return Event::interrupt;
      return Event::none;  // noise between packets
    case State::payload:
      if (byte == '#') {
        state_ = State::checksum_high;
        return Event::none;
      }
      sum_ = static_cast<u8>(sum_ + byte);
      if (payload_.size() < max_payload) {
        payload_.push_back(static_cast<char>(byte));
      } else {
        oversized_ = true;
      }
      return Event::none;
    case State::checksum_high: {
      const auto d = hex_digit(byte);
      if (!d) {
        state_ = State::between;
        return Event::bad_checksum;
      }
      checksum_ = static_cast<u8>(*d << 4);
      state_ = State::checksum_low;
      return Event::none;
    }
    case State::checksum_low: {
      state_ = State::between;
      const auto d = hex_digit(byte);
      if (!d || (checksum_ | *d) != sum_) return Event::bad_checksum;
      return oversized_ ? Event::oversized : Event::packet;
    }
  }
  return Event::none;
}

std::string frame(std::string_view payload) {
  u8 sum = 0;
  for (const char c : payload) sum = static_cast<u8>(sum + static_cast<u8>(c));
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 0xF];
  return out;
}

void append_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const u8 b = static_cast<u8>(c);
    if (b == '#' || b == '$' || b == kEscape || b == '*') {
      out += static_cast<char>(kEscape);
      out += static_cast<char>(b ^ kEscapeXor);
    } else {
      out += static_cast<char>(b);
    }
  }
}

std::optional<std::string> unescape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (static_cast<u8>(data[i]) != kEscape) {
      out += data[i];
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    out += static_cast<char>(static_cast<u8>(data[i]) ^ kEscapeXor);
  }
  return out;
}

void append_hex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const u8 b = static_cast<u8>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

std::optional<std::string> from_hex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto high = hex_digit(static_cast<u8>(digits[i]));
    const auto low = hex_digit(static_cast<u8>(digits[i + 1]));
    if (!high || !low) return std::nullopt;
    out += static_cast<char>(*high << 4 | *low);
  }
  return out;
}

std::optional<u32> parse_hex(std::string_view digits) {
  u32 value = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, error] = std::from_chars(digits.data(), end, value, 16);
  if (digits.empty() || error != std::errc{} || at != end) return std::nullopt;
  return value;
}

}  // namespace sim::gdb
