// The command set on the fake core: the handshake and target description,
// registers, memory, running and stopping (breakpoints, watchpoints, Ctrl-C,
// faults, the end of the run), monitor commands, detach and kill; and every
// malformed packet answered with an error while the session goes on.
#include <regex>

#include "sim/gdb/target_description.hpp"
#include "tests/gdb/session_fixture.hpp"

namespace {

using gdb_test::Effect;
using gdb_test::kFlash;
using gdb_test::kRam;
using sim::gdb::Session;
using sim::gdb::StopKind;
namespace reg = sim::gdb::reg;

using SessionTest = gdb_test::SessionTest;

TEST_F(SessionTest, HandshakeOffersThePacketSizeAndDropsAcksOnRequest) {
  const std::string features = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
  EXPECT_NE(features.find("PacketSize=1000;"), std::string::npos) << features;
  for (const char* f : {"qXfer:features:read+", "QStartNoAckMode+", "swbreak+", "hwbreak+", "vContSupported+"}) {
    EXPECT_NE(features.find(f), std::string::npos) << f;
  }
  EXPECT_EQ(send("QStartNoAckMode"), std::vector<std::string>{"OK"});
  // From now on neither side acknowledges: the reply comes alone.
  session.receive(sim::gdb::frame("qC"));
  EXPECT_EQ(gdb_test::split_output(session.take_output()), std::vector<std::string>{"QC1"});
  EXPECT_EQ(ask("qfThreadInfo"), "m1");
  EXPECT_EQ(ask("qsThreadInfo"), "l");
  EXPECT_EQ(ask("qAttached"), "1");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("Hc-1"), "OK");
  EXPECT_EQ(ask("T1"), "OK");
  EXPECT_EQ(ask("vMustReplyEmpty"), "");
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
}

TEST_F(SessionTest, ServesTheTargetDescriptionInParts) {
  std::string xml;
  for (u32 offset = 0;;) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%x,%x", offset, 0x100);
    const std::string part = ask(request);
    ASSERT_FALSE(part.empty());
    ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
    const std::string data = *sim::gdb::unescape(part.substr(1));
    xml += data;
    offset += static_cast<u32>(data.size());
    if (part[0] == 'l') break;
    ASSERT_LT(offset, 100'000u);
  }
  EXPECT_EQ(xml, sim::gdb::target_xml());
  for (const char* feature : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system", "org.gnu.gdb.arm.vfp"}) {
    EXPECT_NE(xml.find(std::string("<feature name=\"") + feature + "\">"), std::string::npos) << feature;
  }
  // Every register once, with its number and size; the doubles that the debugger splits into s0-s31.
  const auto regs = sim::gdb::registers();
  ASSERT_EQ(regs.size(), reg::count);
  for (unsigned n = 0; n < regs.size(); ++n) {
    const std::regex line("<reg name=\"" + std::string(regs[n].name) + "\" bitsize=\"(\\d+)\" regnum=\"" +
                          std::to_string(n) + "\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, line)) << regs[n].name;
    EXPECT_EQ(m[1], std::string(n >= reg::d0 && n < reg::fpscr ? "64" : "32")) << regs[n].name;
  }
  EXPECT_EQ(sim::gdb::register_bytes(), 17 * 4 + 6 * 4 + 16 * 8 + 4u);
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,100"), "E03");
  EXPECT_EQ(ask("qXfer:features:read:target.xml:100000,10"), "E01") << "an offset past the end";
}

TEST_F(SessionTest, ReadsAndWritesRegistersByNumberAndAllAtOnce) {
  core.set_register(reg::r0 + 1, 0x1122'3344);
  core.set_register(reg::d0, 0x0102'0304'0506'0708);
  const std::string all = ask("g");
  ASSERT_EQ(all.size(), 2 * sim::gdb::register_bytes());
  EXPECT_EQ(all.substr(8, 8), "44332211") << "r1, little-endian";
  EXPECT_EQ(all.substr(15 * 8, 8), le(kFlash)) << "pc";
  EXPECT_EQ(all.substr(23 * 8, 16), "0807060504030201") << "d0: s0 in its low word";

  EXPECT_EQ(ask("p1"), "44332211");
  EXPECT_EQ(ask("Pf=00010008"), "OK");
  EXPECT_EQ(ask("pf"), le(0x0800'0100));
  EXPECT_EQ(ask("P17=1122334455667788"), "OK") << "d0 by its number, 0x17";
  EXPECT_EQ(*core.read_register(reg::d0), 0x8877'6655'4433'2211u);

  // G writes back what g read.
  const std::string before = ask("g");
  EXPECT_EQ(ask("P0=efbeadde"), "OK");
  EXPECT_EQ(ask("G" + before), "OK");
  EXPECT_EQ(ask("g"), before);

  struct Case {
    const char* packet;
    const char* reply;
  };
  // clang-format off
  const Case kErrors[] = {
      {"p28", "E03"},         // one past fpscr
      {"pzz", "E01"},         {"p", "E01"},
      {"P0=1234", "E01"},     // a 32-bit register written with two bytes
      {"P0", "E01"},          {"P28=00000000", "E03"},
      {"G00", "E01"},         // too short
  };
  // clang-format on
  for (const Case& c : kErrors) {
    SCOPED_TRACE(c.packet);
    EXPECT_EQ(ask(c.packet), c.reply);
  }
  EXPECT_EQ(ask("g"), before) << "no error changed a register";
}

TEST_F(SessionTest, ReadsAndWritesMemoryInHexAndBinary) {
  EXPECT_EQ(ask("m8000000,4"), "00bf00bf") << "the no-ops in flash";
  EXPECT_EQ(ask("M20000000,4:78563412"), "OK");
  EXPECT_EQ(ask("m20000000,4"), "78563412");
  EXPECT_EQ(ask("m20000ffe,4"), "0000") << "the readable part of a read past the end of RAM";

  // Binary data with the framing characters escaped.
  const std::string data = std::string("#$}*") + '\0';
  std::string x = "X20000010,5:";
  sim::gdb::append_escaped(x, data);
  EXPECT_EQ(ask(x), "OK");
  EXPECT_EQ(ask("m20000010,5"), "23247d2a00");
  EXPECT_EQ(ask("X20000000,0:"), "OK") << "the client's probe for X";

  // A read is cut to what one reply holds.
  const std::string big = ask("m8000000,10000");
  EXPECT_EQ(big.size(), sim::gdb::max_payload) << "two digits a byte";

  struct Case {
    const char* packet;
    const char* reply;
  };
  // clang-format off
  const Case kErrors[] = {
      {"m40000000,4", "E03"},         // nothing there
      {"M40000000,1:00", "E03"},      {"M20000ffe,4:00000000", "E03"},  // partly outside: nothing written
      {"m20000000,0", "E01"},         {"m20000000", "E01"},             {"m,4", "E01"},
      {"mzz,4", "E01"},               {"m1,100000000", "E01"},          // a length of more than 32 bits
      {"M20000000,4:0011", "E01"},    // fewer bytes than said
      {"M20000000,1:zz", "E01"},      {"M20000000,1", "E01"},
      {"X20000000,2:}", "E01"},       // data ending inside an escape
      {"Xffffffff,2:ab", "E03"},      // past the top of the address space
  };
  // clang-format on
  for (const Case& c : kErrors) {
    SCOPED_TRACE(c.packet);
    EXPECT_EQ(ask(c.packet), c.reply);
  }
  EXPECT_EQ(ask("m20000ffc,4"), "00000000") << "the refused writes left RAM as it was";
}

TEST_F(SessionTest, StepMovesOneInstructionAndReportsThePc) {
  EXPECT_EQ(ask("?"), "T05thread:1;0f:" + le(kFlash) + ";") << "held at the reset vector";
  EXPECT_TRUE(send("s").empty()) << "the reply comes when the core stops";
  EXPECT_EQ(session.state(), Session::State::running);
  EXPECT_EQ(run(), std::vector<std::string>{"T05thread:1;0f:" + le(kFlash + 2) + ";"});
  EXPECT_EQ(core.cycles(), 1u);
  EXPECT_TRUE(send("vCont;s:1;c").empty());
  EXPECT_EQ(run(), std::vector<std::string>{"T05thread:1;0f:" + le(kFlash + 4) + ";"}) << "the action for thread 1";
  EXPECT_TRUE(send("s8000100").empty()) << "a step from a given address";
  EXPECT_EQ(run(), std::vector<std::string>{"T05thread:1;0f:" + le(kFlash + 0x102) + ";"});
  EXPECT_TRUE(send("S05").empty()) << "with a signal, which the core has none to deliver";
  EXPECT_EQ(run().size(), 1u);
}

TEST_F(SessionTest, BreakpointsStopBeforeTheirInstructionAndLetTheCoreLeave) {
  ask("qSupported:swbreak+;hwbreak+");
  EXPECT_EQ(ask("Z0,8000100,2"), "OK");
  EXPECT_EQ(ask("Z1,8000200,4"), "OK");
  send("c");
  EXPECT_EQ(run(), std::vector<std::string>{"T05thread:1;swbreak:;0f:" + le(0x0800'0100) + ";"});
  EXPECT_EQ(core.cycles(), 0x80u) << "the breakpoint's instruction has not run";
  send("vCont;c");
  EXPECT_EQ(run(), std::vector<std::string>{"T05thread:1;hwbreak:;0f:" + le(0x0800'0200) + ";"});
  EXPECT_EQ(ask("z1,8000200,4"), "OK");
  EXPECT_EQ(ask("z1,8000200,4"), "E03") << "none left there";
  send("c");
  EXPECT_EQ(run(), std::vector<std::string>{"T05thread:1;swbreak:;0f:" + le(0x0800'0100) + ";"})
      << "round the loop to the software breakpoint";

  ask("qSupported:xmlRegisters=arm");  // a client that does not know the kinds
  send("c");
  EXPECT_EQ(run(), std::vector<std::string>{"T05thread:1;0f:" + le(0x0800'0100) + ";"});

  EXPECT_EQ(ask("Z0,8000100,7"), "E01") << "not an instruction size";
  EXPECT_EQ(ask("Z5,8000100,2"), "") << "a kind the server does not offer";
  EXPECT_EQ(ask("Z0,8000100"), "E01");
  EXPECT_EQ(ask("Z0,8000100,2;X1,0"), "OK") << "conditions are ignored";
  for (u32 a = 0; a < gdb_test::FakeCore::max_points; ++a) ask("Z0," + std::to_string(a * 2) + ",2");
  EXPECT_EQ(ask("Z0,8000300,2"), "E03") << "the core has no room for more";
}

TEST_F(SessionTest, WatchpointsReportTheKindAndTheAddress) {
  struct Case {
    const char* name;
    const char* insert;
    Effect::Kind access;
    const char* reported;  // empty: the access does not stop the core
  };
  const Case kCases[] = {
      {"a store, watched for writes", "Z2,20000010,4", Effect::Kind::store, "watch:20000012;"},
      {"a load, watched for reads", "Z3,20000010,4", Effect::Kind::load, "rwatch:20000012;"},
      {"a store, watched for any access", "Z4,20000010,4", Effect::Kind::store, "awatch:20000012;"},
      {"a load, watched for any access", "Z4,20000010,4", Effect::Kind::load, "awatch:20000012;"},
      {"a load, watched for writes", "Z2,20000010,4", Effect::Kind::load, ""},
      {"a store beside the watched bytes", "Z2,20000014,4", Effect::Kind::store, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    core.plant(kFlash + 0x40, {.kind = c.access, .address = 0x2000'0012, .value = 42});
    EXPECT_EQ(ask("Pf=" + le(kFlash)), "OK");
    EXPECT_EQ(ask(c.insert), "OK");
    send("c");
    const auto replies = run(2);  // the access comes in the first slice
    if (*c.reported == '\0') {
      EXPECT_TRUE(replies.empty());
      raw("\x03");
      EXPECT_EQ(run().size(), 1u);
    } else {
      EXPECT_EQ(replies,
                std::vector<std::string>{std::string("T05thread:1;") + c.reported + "0f:" + le(kFlash + 0x40) + ";"})
          << "the stop comes before the accessing instruction";
    }
    const std::string remove = std::string("z") + (c.insert + 1);
    EXPECT_EQ(ask(remove), "OK");
    EXPECT_EQ(ask(remove), "E03");
  }
  EXPECT_EQ(ask("Z2,20000010,0"), "E01") << "no bytes to watch";
}

TEST_F(SessionTest, CtrlCStopsARunningCoreWithSigint) {
  send("c");
  run(3);
  ASSERT_EQ(session.state(), Session::State::running) << "nothing stops the core by itself";
  EXPECT_TRUE(raw(sim::gdb::frame("g")).empty()) << "a packet while the core runs is dropped";
  raw("\x03");
  EXPECT_EQ(run(),
            std::vector<std::string>{"T02thread:1;0f:" + le(static_cast<u32>(*core.read_register(reg::pc))) + ";"});
  EXPECT_EQ(core.cycles(), 3u * gdb_test::FakeCore::slice) << "stopped at the next slice's start";
  EXPECT_EQ(session.state(), Session::State::halted);
  raw("\x03");
  EXPECT_EQ(ask("?").substr(0, 3), "T02") << "a Ctrl-C while halted changes nothing";
}

TEST_F(SessionTest, FaultsAndBreachesStopWithTheirSignalAndTheirWords) {
  struct Case {
    StopKind kind;
    const char* signal;
  };
  const Case kCases[] = {
      {StopKind::memory_fault, "0b"},   {StopKind::bus_fault, "0a"},  {StopKind::usage_fault, "04"},
      {StopKind::divide_by_zero, "08"}, {StopKind::hard_fault, "0b"}, {StopKind::rule_breach, "06"},
  };
  u32 pc = kFlash + 0x20;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signal);
    core.plant(pc, {.kind = Effect::Kind::stop, .stop = c.kind, .message = "bus fault: 4-byte read at 0x60000000"});
    send("c");
    const auto replies = run();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], console("bus fault: 4-byte read at 0x60000000\n")) << "shown first";
    EXPECT_EQ(replies[1], std::string("T") + c.signal + "thread:1;0f:" + le(pc) + ";");
    ask("Pf=" + le(pc + 2));  // over the faulting instruction
    pc += 0x20;
  }
}

TEST_F(SessionTest, TheEndOfTheRunIsAnExit) {
  core.end_after(10);
  send("c");
  EXPECT_EQ(run(), (std::vector<std::string>{console("time limit reached\n"), "W00"}));
  EXPECT_EQ(session.state(), Session::State::ended);
  EXPECT_TRUE(raw(sim::gdb::frame("g")).empty()) << "nothing more is answered";
}

TEST_F(SessionTest, MonitorCommandsAnswerOnTheConsole) {
  const auto time = [&] { return send("qRcmd," + sim::gdb::to_hex("time")); };
  EXPECT_EQ(time(), (std::vector<std::string>{console("0 cycles\n"), "OK"}));
  ask("m8000000,4");
  EXPECT_EQ(time()[0], console("0 cycles\n")) << "time stands still while the core is halted";
  send("s");
  run();
  EXPECT_EQ(time()[0], console("1 cycles\n"));

  EXPECT_EQ(send("qRcmd," + sim::gdb::to_hex("reset")), (std::vector<std::string>{console("reset\n"), "OK"}));
  EXPECT_EQ(ask("pf"), le(kFlash));
  EXPECT_EQ(send("qRcmd," + sim::gdb::to_hex("frobnicate")),
            (std::vector<std::string>{console("unknown monitor command 'frobnicate'\n"), "E01"}));
  EXPECT_EQ(ask("qRcmd,7"), "E01") << "not hex";
}

TEST_F(SessionTest, DetachLeavesTheRunWithoutBreakpointsAndKillEndsIt) {
  ask("Z0,8000100,2");
  ask("Z2,20000000,4");
  EXPECT_EQ(ask("D"), "OK");
  EXPECT_EQ(session.state(), Session::State::detached);
  EXPECT_TRUE(core.detached());
  EXPECT_EQ(core.points(), 0u);
  EXPECT_TRUE(raw(sim::gdb::frame("g")).empty()) << "the session is over";

  gdb_test::FakeCore other;
  Session killed(other);
  killed.receive(sim::gdb::frame("k"));
  EXPECT_EQ(gdb_test::split_output(killed.take_output()), std::vector<std::string>{"+"}) << "no reply to k";
  EXPECT_EQ(killed.state(), Session::State::killed);
  EXPECT_FALSE(other.detached());
}

// Malformed and truncated commands each get an error reply (or the empty
// "not supported"), and the session answers the next packet as before.
TEST_F(SessionTest, MalformedCommandsGetAnErrorAndTheSessionGoesOn) {
  struct Case {
    const char* packet;
    const char* reply;
  };
  const Case kCases[] = {
      {"", ""},
      {"\x01", ""},
      {"Q", ""},
      {"qUnknown", ""},
      {"H", "E01"},
      {"Hg5", "E01"},
      {"T2", "E03"},
      {"cxyz", "E01"},
      {"C", "E01"},
      {"Szz", "E01"},
      {"vCont;", "E01"},
      {"vCont;x", "E01"},
      {"vCont;c:2", "E01"},
      {"vCont;Cz", "E01"},
      {"Z", "E01"},
      {"z9,0,0", ""},
      {"qXfer:features:read:target.xml:", "E01"},
      {"qXfer:features:read:", "E01"},
      {"M", "E01"},
      {"X", "E01"},
      {"mffffffff", "E01"},
  };
  const std::string stop = ask("?");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.packet);
    EXPECT_EQ(ask(c.packet), c.reply);
    EXPECT_EQ(session.state(), Session::State::halted);
  }
  EXPECT_EQ(ask("?"), stop);
}

TEST_F(SessionTest, BadChecksumsAndOversizedPacketsAreAnsweredNotObeyed) {
  EXPECT_EQ(raw("$g#00"), std::vector<std::string>{"-"}) << "asked again, not answered";
  session.receive(sim::gdb::frame(std::string(sim::gdb::max_payload + 10, 'M')));
  EXPECT_EQ(gdb_test::split_output(session.take_output()), (std::vector<std::string>{"+", "E02"}));
  // A '-' from the client has the last packet sent again.
  ask("qC");
  EXPECT_EQ(raw("-"), std::vector<std::string>{"QC1"});

  ask("QStartNoAckMode");
  EXPECT_EQ(raw("$g#00"), std::vector<std::string>{"E01"}) << "without acknowledgments, an error reply";
  EXPECT_TRUE(raw("-").empty()) << "and no resending";
}

}  // namespace
