#include "sim/cache.hpp"

#include "platform/stm32f746.hpp"

namespace sim {

namespace ca = stm32::cache;

CacheMaintenance::CacheMaintenance(Board& board) : Peripheral(board, "CACHE", ca::block.base, 0x2C) {
  define(0x00, "ICIALLU").write_only().on_write([this](u32) {
    ++iciallu_;
    icache_invalidated_ = true;
  });
  define(0x08, "ICIMVAU").write_only();
  define(0x0C, "DCIMVAC").write_only();
  define(0x10, "DCISW").write_only().on_write([this](u32 v) {
    ++dcisw_;
    const u32 level = (v >> 1) & 7;
    const u32 stray = v & ~(ca::dcisw_way.mask() | ca::dcisw_set.mask() | 0xE);
    if (level != 0 || stray != 0) {
      report(Rule::configuration, 0x10, "operand 0x" + hex(v) + " names no line of the level 1 data cache (way 31:30, set 9:5)");
      return;
    }
    dcache_lines_.set(ca::dcisw_set.extract(v) * ca::dcache_ways + ca::dcisw_way.extract(v));
  });
  define(0x14, "DCCMVAU").write_only();
  define(0x18, "DCCMVAC").write_only();
  define(0x1C, "DCCSW").write_only();
  define(0x20, "DCCIMVAC").write_only();
  define(0x24, "DCCISW").write_only();
  define(0x28, "BPIALL").write_only();
}

}  // namespace sim
