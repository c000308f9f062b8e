// The register cache between stops: reads answered once, writes kept until
// the core starts, and the emulator's own order of effects kept for the
// registers that change how others read.
#include <gtest/gtest.h>

#include "sim/arm/core.hpp"

namespace {

TEST(Registers, ReadsOncePerStopAndKeepsWritesUntilTheStart) {
  sim::Board board;
  sim::arm::Core core(board);
  sim::arm::Registers& regs = core.registers();
  regs.reset_calls();
  core.set_reg(UC_ARM_REG_R4, 0x1234);
  core.set_reg(UC_ARM_REG_S3, 0x3F80'0000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(core.reg(UC_ARM_REG_R4), 0x1234u);
    EXPECT_EQ(core.reg(UC_ARM_REG_S3), 0x3F80'0000u);
    core.reg(UC_ARM_REG_R5);
  }
  EXPECT_EQ(regs.calls(), 1u) << "only R5 was read from the emulator";
  // Written before the emulator starts, and read from it again after.
  regs.starting();
  u32 r4 = 0;
  ASSERT_EQ(uc_reg_read(core.engine(), UC_ARM_REG_R4, &r4), UC_ERR_OK);
  EXPECT_EQ(r4, 0x1234u);
  r4 = 0x5678;
  ASSERT_EQ(uc_reg_write(core.engine(), UC_ARM_REG_R4, &r4), UC_ERR_OK);
  regs.stopped();
  EXPECT_EQ(core.reg(UC_ARM_REG_R4), 0x5678u);
}

TEST(Registers, AControlWriteComesAfterTheWritesBeforeItAndBanksTheStack) {
  sim::Board board;
  sim::arm::Core core(board);
  core.set_reg(UC_ARM_REG_PSP, 0x2000'1000);
  core.set_reg(UC_ARM_REG_SP, 0x2000'4000);  // the main stack while CONTROL.SPSEL is 0
  core.set_reg(UC_ARM_REG_CONTROL, 2);      // thread mode on the process stack
  EXPECT_EQ(core.reg(UC_ARM_REG_MSP), 0x2000'4000u);
  EXPECT_EQ(core.reg(UC_ARM_REG_SP), 0x2000'1000u);
  core.set_reg(UC_ARM_REG_SP, 0x2000'0F00);
  core.set_reg(UC_ARM_REG_CONTROL, 0);
  EXPECT_EQ(core.reg(UC_ARM_REG_PSP), 0x2000'0F00u);
  EXPECT_EQ(core.reg(UC_ARM_REG_SP), 0x2000'4000u);
}

TEST(Registers, ADoubleRegisterReadsTheSingleWritesKept) {
  sim::Board board;
  sim::arm::Core core(board);
  core.set_reg(UC_ARM_REG_S0, 0x1111'1111);
  core.set_reg(UC_ARM_REG_S1, 0x2222'2222);
  u64 d0 = 0;
  core.registers().starting();
  ASSERT_EQ(uc_reg_read(core.engine(), UC_ARM_REG_D0, &d0), UC_ERR_OK);
  core.registers().stopped();
  EXPECT_EQ(d0, 0x2222'2222'1111'1111u);
  core.set_reg(UC_ARM_REG_S0, 0x3333'3333);
  EXPECT_EQ(core.reg(UC_ARM_REG_D0), 0x3333'3333u) << "the low word, read after the S0 write is made";
}

}  // namespace
