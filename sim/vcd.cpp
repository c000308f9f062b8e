#include "sim/vcd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {
// One printable identifier character per signal.
char code(Signal s) { return static_cast<char>('!' + static_cast<int>(s)); }

// "#<time>" on a line of its own, appended piece by piece.
void time_stamp(std::string& out, u64 t) {
  out += '#';
  out += std::to_string(t);
  out += '\n';
}
}  // namespace

Vcd::Vcd(Board& board, Timescale timescale) : board_(board), timescale_(timescale), start_(board.now()) {
  for (Signal s : kSignals) initial_[static_cast<int>(s)] = board.pins().level(s);
  subscription_ = board.pins().subscribe([this](Signal s, bool level, Picos at) {
    changes_.push_back({at, s, level});
  });
}

Vcd::~Vcd() { board_.pins().unsubscribe(subscription_); }

u64 Vcd::units(Picos t) const { return timescale_ == Timescale::ns ? t / ps_per_ns : t / ps_per_us; }

std::string Vcd::text() const {
  std::string out;
  out += "$date virtual time of the board model $end\n";
  out += "$version board model pin trace $end\n";
  out += timescale_ == Timescale::ns ? "$timescale 1 ns $end\n" : "$timescale 1 us $end\n";
  out += "$scope module board $end\n";
  for (Signal s : kSignals) out += std::string("$var wire 1 ") + code(s) + " " + signal_name(s) + " $end\n";
  out += "$upscope $end\n$enddefinitions $end\n";
  time_stamp(out, units(start_));
  out += "$dumpvars\n";
  for (Signal s : kSignals) out += std::string(initial_[static_cast<int>(s)] ? "1" : "0") + code(s) + "\n";
  out += "$end\n";
  u64 stamp = units(start_);
  for (const Change& c : changes_) {
    const u64 t = units(c.at);
    if (t != stamp) {
      time_stamp(out, t);
      stamp = t;
    }
    out += std::string(c.level ? "1" : "0") + code(c.signal) + "\n";
  }
  // Close the trace at the current time, so a viewer shows the last levels held.
  if (units(board_.now()) > stamp) time_stamp(out, units(board_.now()));
  return out;
}

std::optional<std::string> Vcd::write(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "cannot open " + path + ": " + std::strerror(errno);
  const std::string t = text();
  const bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
  if (std::fclose(f) != 0 || !ok) return "cannot write " + path;
  return std::nullopt;
}

}  // namespace sim
