#include "sim/pins.hpp"

#include <algorithm>

#include "sim/gpio.hpp"

namespace sim {

const char* signal_name(Signal s) {
  switch (s) {
    case Signal::led: return "led";
    case Signal::button: return "button";
    case Signal::display_enable: return "display_enable";
    case Signal::backlight: return "backlight";
  }
  return "?";
}

Pins::Pins(Board& board, Gpio& port_i, Gpio& port_k) : board_(board), port_i_(port_i), port_k_(port_k) {
  port_i_.drive(button_pin, false);  // the board's pull-down holds a released button low
  port_i_.subscribe([this](unsigned pin, bool level) {
    if (pin == led_pin) changed(Signal::led, level);
    if (pin == button_pin) changed(Signal::button, level);
    if (pin == display_enable_pin) changed(Signal::display_enable, level);
  });
  port_k_.subscribe([this](unsigned pin, bool level) {
    if (pin == backlight_pin) changed(Signal::backlight, level);
  });
}

bool Pins::level(Signal s) const {
  switch (s) {
    case Signal::led: return port_i_.level(led_pin);
    case Signal::button: return port_i_.level(button_pin);
    case Signal::display_enable: return port_i_.level(display_enable_pin);
    case Signal::backlight: return port_k_.level(backlight_pin);
  }
  return false;
}

void Pins::changed(Signal s, bool level) {
  if (s == Signal::led) led_edges_.push_back({board_.now(), level});
  const auto observers = observers_;
  for (const auto& [id, fn] : observers) fn(s, level, board_.now());
}

u64 Pins::subscribe(Observer fn) {
  observers_.emplace_back(next_observer_, std::move(fn));
  return next_observer_++;
}

void Pins::unsubscribe(u64 id) {
  std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

// ---------------------------------------------------------------- the button

void Pins::press(Picos at, Picos duration) {
  edge(at, true);
  edge(at + duration, false);
}

void Pins::button_edges(const std::vector<Edge>& edges) {
  for (const Edge& e : edges) edge(e.at, e.level);
}

void Pins::set_bounce(Picos length, u32 seed) {
  bounce_ = length;
  rng_ = seed != 0 ? seed : 1;
}

u32 Pins::random() {
  // xorshift32: a fixed sequence for a given seed.
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  return rng_;
}

void Pins::edge(Picos at, bool pressed) {
  board_.schedule(at, [this, pressed] { set_contact(pressed); });
  if (bounce_ == 0) return;
  // Chatter: one to three short returns to the old level, all within the bounce time.
  const unsigned returns = 1 + random() % 3;
  std::vector<Picos> offsets;
  for (unsigned n = 0; n < 2 * returns; ++n) offsets.push_back(1 + ((u64{random()} << 32) | random()) % bounce_);
  std::sort(offsets.begin(), offsets.end());
  for (unsigned n = 0; n < offsets.size(); ++n) {
    const bool level = n % 2 == 0 ? !pressed : pressed;
    board_.schedule(at + offsets[n], [this, level] { set_contact(level); });
  }
}

void Pins::set_contact(bool pressed) {
  contact_ = pressed;
  port_i_.drive(button_pin, pressed);
}

}  // namespace sim
