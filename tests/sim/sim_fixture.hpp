// A bare board model driven by raw bus accesses, as firmware would drive it.
#pragma once

#include <gtest/gtest.h>

#include "platform/stm32f746.hpp"
#include "sim/board.hpp"
#include "sim/gpio.hpp"
#include "sim/pins.hpp"
#include "sim/rcc.hpp"
#include "sim/scb.hpp"
#include "sim/systick.hpp"

class SimTest : public ::testing::Test {
 protected:
  u32 rd(stm32::Reg r) { return board.read(r.address(), 4); }
  void wr(stm32::Reg r, u32 v) { board.write(r.address(), 4, v); }
  void set(stm32::Bit b) { wr(b.reg, rd(b.reg) | b.mask()); }

  std::size_t count(sim::Rule rule) { return board.diagnostics().count(rule); }
  const sim::Diagnostic& last_diagnostic() { return board.diagnostics().all().back(); }

  sim::Board board;
};
