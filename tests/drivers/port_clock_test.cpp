// ZR_System_ClockEnable: a port's register block address switches on exactly
// that port's clock bit by read-modify-write and a read-back; any other address
// causes no access at all.
#include <gtest/gtest.h>

#include "src/stm32_zr_system.hpp"
#include "tests/drivers/driver_fixture.hpp"

namespace {

constexpr u32 AHB1ENR = 0x4002'3830;

struct Port {
  char name;
  u32 block;
  u32 bit;
};

constexpr Port kPorts[] = {
    {'A', 0x4002'0000, 0x001}, {'B', 0x4002'0400, 0x002}, {'C', 0x4002'0800, 0x004}, {'D', 0x4002'0C00, 0x008},
    {'E', 0x4002'1000, 0x010}, {'F', 0x4002'1400, 0x020}, {'G', 0x4002'1800, 0x040}, {'H', 0x4002'1C00, 0x080},
    {'I', 0x4002'2000, 0x100}, {'J', 0x4002'2400, 0x200}, {'K', 0x4002'2800, 0x400},
};

class PortClock : public DriverTest {
 protected:
  // Runs one call and checks its three accesses; returns the value written.
  u32 enable(const Port& p) {
    take_accesses();
    ZR_System_ClockEnable(stm32::Block{p.block});
    const std::vector<sim::Access> t = take_accesses();
    EXPECT_EQ(t.size(), 3u);
    if (t.size() != 3) return 0;
    EXPECT_TRUE(!t[0].write && t[0].address == AHB1ENR) << "first a read of AHB1ENR";
    EXPECT_TRUE(t[1].write && t[1].address == AHB1ENR) << "then a write of AHB1ENR";
    EXPECT_EQ(t[1].value, t[0].value | p.bit) << "the port's bit ORed into what was read, nothing else";
    EXPECT_TRUE(!t[2].write && t[2].address == AHB1ENR) << "then the read-back";
    return t[1].value;
  }
};

TEST_F(PortClock, EachPortSetsItsOwnBitAndTheBitsStayOn) {
  const u32 before = bus::read(stm32::rcc::ahb1enr);
  u32 on = 0;
  for (const Port& p : kPorts) {
    SCOPED_TRACE(::testing::Message() << "port " << p.name);
    enable(p);
    on |= p.bit;
    EXPECT_EQ(bus::read(stm32::rcc::ahb1enr), before | on);
  }
  EXPECT_EQ(board_.diagnostics().all().size(), 0u);
}

TEST_F(PortClock, ASecondCallForThePortWritesTheSameValueAgain) {
  const Port& i = kPorts[8];
  const u32 first = enable(i);
  EXPECT_EQ(enable(i), first);
  EXPECT_EQ(bus::read(stm32::rcc::ahb1enr) & 0x7FF, 0x100u);
}

TEST_F(PortClock, AnyOtherAddressIsIgnoredWithoutAnAccess) {
  constexpr u32 kOthers[] = {
      0,            // no port
      0x4002'0004,  // inside port A's block, not its start
      0x4002'23FC,  // the last word of port I's block
      0x4002'2C00,  // where a twelfth port would start
      0x4002'3800,  // the RCC itself
      0x3FFF'FC00,  // one block below port A
  };
  for (u32 a : kOthers) {
    SCOPED_TRACE(::testing::Message() << "address 0x" << std::hex << a);
    take_accesses();
    ZR_System_ClockEnable(stm32::Block{a});
    EXPECT_TRUE(take_accesses().empty());
  }
}

}  // namespace
