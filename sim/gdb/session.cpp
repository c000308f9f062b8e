#include "sim/gdb/session.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "sim/gdb/target_description.hpp"

namespace sim::gdb {

namespace {

constexpr std::string_view kMalformed = "E01", kTooLong = "E02", kRefused = "E03";
constexpr u32 kThread = 1;

// The answer to qSupported: PacketSize in hex.
std::string supported() {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", max_payload);
  return std::string("PacketSize=") + size + ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
}

// `prefix`, then `value` in hex with at least `digits` digits.
std::string hex_after(const char* prefix, u32 value, int digits = 1) {
  char s[32];
  std::snprintf(s, sizeof s, "%s%0*x", prefix, digits, value);
  return s;
}

// The register's bytes as the core holds them: little-endian.
void append_register(std::string& out, const RegisterInfo& info, std::optional<u64> value) {
  const unsigned bytes = info.bits / 8;
  if (!value) {
    out.append(2 * bytes, 'x');  // unavailable
    return;
  }
  for (unsigned i = 0; i < bytes; ++i) {
    const char b = static_cast<char>(*value >> (8 * i));
    append_hex(out, std::string_view(&b, 1));
  }
}

u64 little_endian(std::string_view bytes) {
  u64 v = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) v |= u64{static_cast<u8>(bytes[i])} << (8 * i);
  return v;
}

// "ADDRESS,LENGTH" (or "OFFSET,LENGTH") in hex.
struct Span {
  u32 address, length;
};
std::optional<Span> parse_span(std::string_view args) {
  const auto comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto address = parse_hex(args.substr(0, comma));
  const auto length = parse_hex(args.substr(comma + 1));
  if (!address || !length) return std::nullopt;
  return Span{*address, *length};
}

// A thread id naming our one thread: absent, -1 (all), 0 (any) or 1.
bool our_thread(std::string_view id) {
  if (id.empty() || id == "-1") return true;
  const auto n = parse_hex(id);
  return n && (*n == 0 || *n == kThread);
}

}  // namespace

u8 signal_number(StopKind kind) {
  constexpr u8 kInt = 2, kIll = 4, kTrap = 5, kAbrt = 6, kFpe = 8, kBus = 10, kSegv = 11;
  switch (kind) {
    case StopKind::halted:
    case StopKind::breakpoint:
    case StopKind::step:
    case StopKind::watchpoint:
    case StopKind::ended: return kTrap;
    case StopKind::interrupted: return kInt;
    case StopKind::memory_fault:
    case StopKind::hard_fault: return kSegv;
    case StopKind::bus_fault: return kBus;
    case StopKind::usage_fault: return kIll;
    case StopKind::divide_by_zero: return kFpe;
    case StopKind::rule_breach: return kAbrt;
  }
  return kTrap;
}

Session::Session(Target& target, Stop initial) : target_(target), last_stop_(std::move(initial)) {}

std::string Session::take_output() { return std::exchange(out_, {}); }

void Session::receive(std::string_view bytes) {
  for (const char c : bytes) {
    if (state_ != State::halted && state_ != State::running) return;
    const bool running = state_ == State::running;
    switch (reader_.take(static_cast<u8>(c))) {
      case PacketReader::Event::none:
      case PacketReader::Event::ack: break;
      case PacketReader::Event::nak:
        if (acks_) out_ += last_;
        break;
      case PacketReader::Event::interrupt:
        if (running) target_.interrupt();
        break;
      case PacketReader::Event::bad_checksum:
        if (acks_) {
          out_ += '-';
        } else if (!running) {
          reply(kMalformed);
        }
        break;
      case PacketReader::Event::oversized:
        if (acks_) out_ += '+';
        if (!running) reply(kTooLong);
        break;
      case PacketReader::Event::packet:
        if (acks_) out_ += '+';
        if (!running) handle(reader_.payload());
        break;
    }
  }
}

void Session::reply(std::string_view payload) {
  last_ = frame(payload);
  out_ += last_;
}

void Session::console(std::string_view text) {
  constexpr std::size_t chunk = (max_payload - 1) / 2;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    std::string packet = "O";
    append_hex(packet, text.substr(at, chunk));
    reply(packet);
  }
}

void Session::run_slice() {
  if (state_ != State::running) return;
  if (const std::optional<Stop> stop = target_.resume(how_)) stopped(*stop);
}

void Session::stopped(const Stop& stop) {
  last_stop_ = stop;
  if (!stop.message.empty()) console(stop.message + "\n");
  reply(stop_reply(stop));
  state_ = stop.kind == StopKind::ended ? State::ended : State::halted;
}

std::string Session::stop_reply(const Stop& stop) {
  if (stop.kind == StopKind::ended) return hex_after("W", stop.exit_code, 2);
  std::string r = hex_after("T", signal_number(stop.kind), 2) + hex_after("thread:", kThread) + ";";
  if (stop.kind == StopKind::breakpoint) {
    const bool software = stop.breakpoint == BreakpointKind::software;
    if (software ? client_.swbreak : client_.hwbreak) r += software ? "swbreak:;" : "hwbreak:;";
  }
  if (stop.kind == StopKind::watchpoint) {
    static constexpr const char* kWatch[] = {"watch:", "rwatch:", "awatch:"};
    r += hex_after(kWatch[static_cast<unsigned>(stop.watch)], stop.data_address) + ";";
  }
  // The PC with the stop, which saves the debugger a round trip.
  r += hex_after("", reg::pc, 2) + ":";
  append_register(r, registers()[reg::pc], target_.read_register(reg::pc));
  return r + ";";
}

// ------------------------------------------------------------------ dispatch

void Session::handle(std::string_view p) {
  if (p.empty()) return reply("");
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': return reply(stop_reply(last_stop_));
    case 'g': return read_registers();
    case 'G': return write_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'c': return resume(Resume::go, args);
    case 's': return resume(Resume::step, args);
    case 'C': return resume_with_signal(Resume::go, args);
    case 'S': return resume_with_signal(Resume::step, args);
    case 'Z': return breakpoint(true, args);
    case 'z': return breakpoint(false, args);
    case 'H': return reply(!args.empty() && our_thread(args.substr(1)) ? "OK" : kMalformed);
    case 'T': return reply(our_thread(args) ? "OK" : kRefused);
    case 'D': return detach();
    case 'k': state_ = State::killed; return;  // no reply: the debugger closes the connection
    case 'q': return query(p);
    case 'Q':
      if (p != "QStartNoAckMode") return reply("");
      reply("OK");
      acks_ = false;
      return;
    case 'v': return v_packet(p);
    default: return reply("");
  }
}

// ------------------------------------------------------------------ registers and memory

void Session::read_registers() {
  std::string r;
  r.reserve(2 * register_bytes());
  for (unsigned n = 0; n < reg::count; ++n) append_register(r, registers()[n], target_.read_register(n));
  reply(r);
}

void Session::write_registers(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != register_bytes()) return reply(kMalformed);
  std::size_t at = 0;
  bool ok = true;
  for (unsigned n = 0; n < reg::count; ++n) {
    const std::size_t size = registers()[n].bits / 8;
    ok = target_.write_register(n, little_endian(std::string_view(*bytes).substr(at, size))) && ok;
    at += size;
  }
  reply(ok ? "OK" : kRefused);
}

void Session::read_register(std::string_view args) {
  const auto n = parse_hex(args);
  if (!n) return reply(kMalformed);
  if (*n >= reg::count) return reply(kRefused);
  std::string r;
  append_register(r, registers()[*n], target_.read_register(*n));
  reply(r);
}

void Session::write_register(std::string_view args) {
  const auto equals = args.find('=');
  const auto n = parse_hex(args.substr(0, equals));
  if (equals == std::string_view::npos || !n) return reply(kMalformed);
  if (*n >= reg::count) return reply(kRefused);
  const auto bytes = from_hex(args.substr(equals + 1));
  if (!bytes || bytes->size() != registers()[*n].bits / 8u) return reply(kMalformed);
  reply(target_.write_register(*n, little_endian(*bytes)) ? "OK" : kRefused);
}

void Session::read_memory(std::string_view args) {
  const auto span = parse_span(args);
  if (!span || span->length == 0) return reply(kMalformed);
  // A reply holds two digits a byte; the space above the address ends at 2^32.
  const u64 room = (u64{1} << 32) - span->address;
  const std::size_t length = static_cast<std::size_t>(std::min<u64>({span->length, max_payload / 2, room}));
  std::vector<u8> bytes(length);
  const std::size_t got = target_.read_memory(span->address, bytes);
  if (got == 0) return reply(kRefused);
  std::string r;
  append_hex(r, std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min(got, length)));
  reply(r);
}

// M ADDR,LENGTH:HEX and X ADDR,LENGTH:BINARY (escaped).
void Session::write_memory(std::string_view args, bool binary) {
  const auto colon = args.find(':');
  const auto span = colon == std::string_view::npos ? std::nullopt : parse_span(args.substr(0, colon));
  if (!span) return reply(kMalformed);
  const std::string_view data = args.substr(colon + 1);
  const auto bytes = binary ? unescape(data) : from_hex(data);
  if (!bytes || bytes->size() != span->length) return reply(kMalformed);
  if (bytes->empty()) return reply("OK");                         // the client's probe for X
  if (span->length - 1 > ~span->address) return reply(kRefused);  // past the top of the address space
  const std::span<const u8> in(reinterpret_cast<const u8*>(bytes->data()), bytes->size());
  reply(target_.write_memory(span->address, in) ? "OK" : kRefused);
}

// ------------------------------------------------------------------ running

void Session::resume(Resume how, std::string_view address) {
  if (!address.empty()) {
    const auto pc = parse_hex(address);
    if (!pc) return reply(kMalformed);
    if (!target_.write_register(reg::pc, *pc)) return reply(kRefused);
  }
  how_ = how;
  state_ = State::running;
}

// C SIG[;ADDR] and S SIG[;ADDR]: the core has no signals to deliver, so SIG is ignored.
void Session::resume_with_signal(Resume how, std::string_view args) {
  const auto semicolon = args.find(';');
  if (!parse_hex(args.substr(0, semicolon))) return reply(kMalformed);
  resume(how, semicolon == std::string_view::npos ? std::string_view{} : args.substr(semicolon + 1));
}

// vCont;ACTION[:THREAD];...: the leftmost action that names our thread applies.
void Session::v_cont(std::string_view actions) {
  while (!actions.empty()) {
    const auto end = actions.find(';');
    const std::string_view action = actions.substr(0, end);
    actions = end == std::string_view::npos ? std::string_view{} : actions.substr(end + 1);
    const auto colon = action.find(':');
    if (!our_thread(colon == std::string_view::npos ? std::string_view{} : action.substr(colon + 1))) continue;
    const std::string_view what = action.substr(0, colon);
    if (what.empty()) return reply(kMalformed);
    if (what == "c" || what == "s") return resume(what == "s" ? Resume::step : Resume::go, {});
    if ((what[0] == 'C' || what[0] == 'S') && parse_hex(what.substr(1))) {
      return resume(what[0] == 'S' ? Resume::step : Resume::go, {});
    }
    return reply(kMalformed);
  }
  reply(kMalformed);
}

// Z TYPE,ADDR,KIND and z TYPE,ADDR,KIND: 0 software and 1 hardware
// breakpoints (KIND 2, 3 or 4: a 16-bit, 32-bit Thumb or ARM instruction);
// 2, 3, 4 write, read and access watchpoints (KIND: bytes watched).
void Session::breakpoint(bool add, std::string_view args) {
  args = args.substr(0, args.find(';'));  // conditions and commands, which the server does not offer
  const auto comma = args.find(',');
  const auto type = parse_hex(args.substr(0, comma));
  const auto span = comma == std::string_view::npos ? std::nullopt : parse_span(args.substr(comma + 1));
  if (!type || !span) return reply(kMalformed);
  if (*type > 4) return reply("");
  bool ok = false;
  if (*type <= 1) {
    if (span->length < 2 || span->length > 4) return reply(kMalformed);
    const BreakpointKind kind = *type == 0 ? BreakpointKind::software : BreakpointKind::hardware;
    ok = add ? target_.add_breakpoint(kind, span->address) : target_.remove_breakpoint(kind, span->address);
  } else {
    if (span->length == 0) return reply(kMalformed);
    const WatchKind kind = static_cast<WatchKind>(*type - 2);
    ok = add ? target_.add_watchpoint(kind, span->address, span->length)
             : target_.remove_watchpoint(kind, span->address, span->length);
  }
  reply(ok ? "OK" : kRefused);
}

void Session::detach() {
  reply("OK");
  target_.detach();
  state_ = State::detached;
}

// ------------------------------------------------------------------ queries

void Session::query(std::string_view p) {
  if (p.starts_with("qSupported")) {
    // The breakpoint kind goes with a stop only to a client that says it understands it.
    client_.swbreak = p.find("swbreak+") != std::string_view::npos;
    client_.hwbreak = p.find("hwbreak+") != std::string_view::npos;
    return reply(supported());
  }
  if (p.starts_with("qXfer:features:read:")) return features(p.substr(20));
  if (p.starts_with("qRcmd,")) return monitor(p.substr(6));
  if (p == "qAttached" || p.starts_with("qAttached:")) return reply("1");  // the board ran before: quitting detaches
  if (p == "qC") return reply(hex_after("QC", kThread));
  if (p == "qfThreadInfo") return reply(hex_after("m", kThread));
  if (p == "qsThreadInfo") return reply("l");
  if (p == "qSymbol::") return reply("OK");
  reply("");
}

// qXfer:features:read:ANNEX:OFFSET,LENGTH: `m` and a part, or `l` and the last part.
void Session::features(std::string_view args) {
  const auto colon = args.find(':');
  const auto span = colon == std::string_view::npos ? std::nullopt : parse_span(args.substr(colon + 1));
  if (!span) return reply(kMalformed);
  if (args.substr(0, colon) != "target.xml") return reply(kRefused);
  const std::string& xml = target_xml();
  const u32 offset = span->address;
  if (offset > xml.size()) return reply(kMalformed);
  const std::size_t length = std::min<std::size_t>(span->length, max_payload / 2);
  const std::string_view part = std::string_view(xml).substr(offset, length);
  std::string r(offset + part.size() < xml.size() ? "m" : "l");
  append_escaped(r, part);
  reply(r);
}

void Session::monitor(std::string_view hex) {
  const auto command = from_hex(hex);
  if (!command) return reply(kMalformed);
  const MonitorReply answer = target_.monitor(*command);
  console(answer.text);
  reply(answer.known ? "OK" : kMalformed);
}

void Session::v_packet(std::string_view p) {
  if (p == "vCont?") return reply("vCont;c;C;s;S");
  if (p.starts_with("vCont;")) return v_cont(p.substr(6));
  if (p.starts_with("vKill")) {
    reply("OK");
    state_ = State::killed;
    return;
  }
  reply("");  // vMustReplyEmpty and everything else
}

}  // namespace sim::gdb
