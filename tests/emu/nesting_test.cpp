// The exception model on the emulated core: pre-emption, tail-chaining,
// priority grouping, BASEPRI, escalation of an SVC that cannot be taken,
// and an unprivileged thread on the process stack, each as the order in
// which handlers entered (upper case) and returned (lower case).
#include "tests/emu/emu_fixture.hpp"

namespace {

std::string log_of(EmulatedImage& image) {
  const u32 size = image.word("log_size");
  const u32 at = image.runner->image().address_of("log_text");
  std::string out;
  for (u32 i = 0; i < size && i < 32; ++i) out.push_back(static_cast<char>(image.sram_word(at + i) & 0xFF));
  return out;
}

TEST(EmulatedExceptionModel, HandlersNestChainAndEscalateByPriority) {
  struct Case {
    const char* name;
    int image;
    const char* log;
    sim::End end;
  };
  const Case kCases[] = {
      {"IRQ37 above PendSV pre-empts it", 1, "PAapm", sim::End::stalled},
      {"PendSV below IRQ37 is tail-chained after it", 2, "AaPpm", sim::End::stalled},
      {"PRIGROUP 4: 0x40 does not pre-empt 0x50, one group", 3, "BbAam", sim::End::stalled},
      {"PRIGROUP 3: it does, groups apart", 4, "BAabm", sim::End::stalled},
      {"BASEPRI holds IRQ37 off until lowered", 5, "mAam", sim::End::stalled},
      {"SVC under a handler of higher priority escalates", 6, "A", sim::End::fault_handler},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EmulatedImage image(test_image("nesting_" + std::to_string(c.image)));
    const sim::RunOutcome out = image.run_for(sim::milliseconds(5));
    EXPECT_EQ(log_of(image), c.log) << out.reason;
    EXPECT_STREQ(sim::end_name(out.end), sim::end_name(c.end)) << out.reason;
  }
}

TEST(EmulatedExceptionModel, ATailChainedHandlerReturnsWhereTheFirstWouldHave) {
  EmulatedImage image(test_image("nesting_2"));
  image.run_for(sim::milliseconds(5));
  EXPECT_EQ(image.word("chained_lr"), 0xFFFF'FFF9u) << "thread mode, main stack, basic frame";
}

TEST(EmulatedExceptionModel, AnUnprivilegedThreadOnTheProcessStackCallsSvcAndGoesOn) {
  EmulatedImage image(test_image("nesting_7"));
  const sim::RunOutcome out = image.run_for(sim::milliseconds(5));
  EXPECT_EQ(log_of(image), "Ssm") << out.reason;
  EXPECT_STREQ(sim::end_name(out.end), "stalled") << out.reason;
  EXPECT_EQ(image.word("svc_frame_r0"), 0x1234'5678u) << "the frame is on the process stack";
  EXPECT_EQ(image.word("thread_sp_after"), image.runner->image().address_of("g_process_stack") + 512)
      << "the frame popped off the process stack";
  EXPECT_EQ(image.word("thread_control_after") & 3u, 3u) << "still unprivileged, still on the process stack";
}

}  // namespace
