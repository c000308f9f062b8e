// System bring-up and port clock enabling.
#include "src/stm32_zr_system.hpp"

#include <bit>

#include "platform/core.hpp"
#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/hal/stm32f7xx_hal_cortex.hpp"
#include "platform/hal/stm32f7xx_hal_pwr_ex.hpp"
#include "platform/hal/stm32f7xx_hal_rcc.hpp"

using namespace stm32;

namespace {

// Stage 1: one write-through region over the internal SRAM, the default map behind it.
void protect_memory() {
  bus::clear(scb::memfaultena);
  bus::clear(mpu::ctrl_enable);

  MPU_Region_InitTypeDef region{};
  region.Enable = MPU_REGION_ENABLE;
  region.Number = MPU_REGION_NUMBER0;
  region.BaseAddress = 0x2001'0000;  // 64 KiB above the start of the internal RAM
  region.Size = MPU_REGION_SIZE_256KB;
  region.SubRegionDisable = 0x00;
  region.TypeExtField = MPU_TEX_LEVEL0;
  region.AccessPermission = MPU_REGION_FULL_ACCESS;
  region.DisableExec = MPU_INSTRUCTION_ACCESS_ENABLE;
  region.IsShareable = MPU_ACCESS_NOT_SHAREABLE;
  region.IsCacheable = MPU_ACCESS_CACHEABLE;
  region.IsBufferable = MPU_ACCESS_NOT_BUFFERABLE;
  HAL_MPU_ConfigRegion(&region);

  // Written whole: MPU on, default map for privileged accesses, off in the hard-fault and NMI handlers.
  bus::write(mpu::ctrl, mpu::ctrl_enable.mask() | mpu::ctrl_privdefena.mask());
  bus::set(scb::memfaultena);
}

void invalidate_icache() {
  core::dsb();
  core::isb();
  bus::write(cache::iciallu, 0);
}

// One pass of set/way invalidations over the level 1 data cache, with the
// loop values derived from the CCSIDR value read before it.
void invalidate_dcache_pass() {
  bus::write(scb::csselr, 0);  // level 1, data
  const u32 ccsidr = bus::read(scb::ccsidr);
  core::dsb();
  zr_system::dcache_set_way_pass(ccsidr);
  core::dsb();
}

// Stage 2: branch prediction, then the instruction cache, then the data cache, each invalidated first.
void enable_caches() {
  invalidate_icache();
  core::dsb();
  core::isb();
  bus::set(scb::ccr_bp);
  core::dsb();

  invalidate_icache();
  bus::set(scb::ccr_ic);
  core::dsb();
  core::isb();

  invalidate_dcache_pass();
  core::isb();
  invalidate_dcache_pass();
  bus::set(scb::ccr_dc);
  core::dsb();
  core::isb();
}

// Stage 4: regulator at scale 1 with over-drive, 200 MHz from the 25 MHz crystal through the main PLL.
void configure_clocks() {
  bus::set(rcc::pwren);
  (void)bus::read(rcc::apb1enr);
  bus::write(pwr::cr1, bus::read(pwr::cr1) | pwr::vos.place(pwr::vos_scale1));
  (void)bus::read(pwr::cr1);

  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.PLL.PLLState = RCC_PLL_ON;
  osc.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  osc.PLL.PLLM = 25;   // 1 MHz into the PLL, shared with PLLSAI
  osc.PLL.PLLN = 400;  // VCO 400 MHz
  osc.PLL.PLLP = RCC_PLLP_DIV2;
  osc.PLL.PLLQ = 8;
  (void)HAL_RCC_OscConfig(&osc);

  (void)HAL_PWREx_EnableOverDrive();

  RCC_ClkInitTypeDef clk{};
  clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
  clk.APB1CLKDivider = RCC_HCLK_DIV4;
  clk.APB2CLKDivider = RCC_HCLK_DIV2;
  // Six wait states: 180 MHz < HCLK <= 210 MHz at 2.7-3.6 V needs them.
  (void)HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_6);
}

}  // namespace

void zr_system::dcache_set_way_pass(u32 ccsidr) {
  const u32 ways = scb::ccsidr_associativity.extract(ccsidr);
  const u32 sets = scb::ccsidr_numsets.extract(ccsidr);
  const u32 set_shift = scb::ccsidr_linesize.extract(ccsidr) + 4;
  const u32 way_shift = static_cast<u32>(std::countl_zero(ways)) % 32;  // a direct-mapped cache: 0
  for (u32 s = sets + 1; s-- > 0;) {
    for (u32 w = ways + 1; w-- > 0;) bus::write(cache::dcisw, (w << way_shift) | (s << set_shift));
  }
}

void ZR_System_Init(void) {
  protect_memory();
  enable_caches();
  (void)HAL_Init();  // the tick that times the HAL's waits from here on
  configure_clocks();
}

void ZR_System_ClockEnable(GPIO_TypeDef port) {
  for (unsigned n = 0; n < gpio::port_count; ++n) {
    if (port == gpio::port(n)) {
      bus::set(rcc::gpioen(n));
      (void)bus::read(rcc::ahb1enr);  // the port is accessed only once the enable has landed
      return;
    }
  }
}
