#include "platform/hal/stm32f7xx_hal_cortex.hpp"

#include "platform/stm32f746.hpp"

namespace {

using namespace stm32;

constexpr unsigned unused_priority_bits = 8 - nvic_priority_bits;

// Splits the implemented priority bits between pre-emption and sub-priority as
// PRIGROUP does: PRIGROUP g leaves bits [7:g+1] of the byte to pre-emption.
u8 encode_priority(u32 group, u32 preempt, u32 sub) {
  const u32 preempt_bits = (7 - group) < nvic_priority_bits ? 7 - group : nvic_priority_bits;
  const u32 sub_bits = nvic_priority_bits - preempt_bits;
  const u32 value = ((preempt & ((1u << preempt_bits) - 1)) << sub_bits) | (sub & ((1u << sub_bits) - 1));
  return static_cast<u8>(value << unused_priority_bits);
}

// System exception n of the core's numbering is IRQn + 16.
constexpr unsigned exception_number(IRQn_Type irq) { return static_cast<unsigned>(irq + 16); }

}  // namespace

void HAL_NVIC_SetPriorityGrouping(u32 priority_group) {
  u32 v = bus::read(scb::aircr);
  // The key half reads back as its complement, and the action bits must not be written back as 1.
  v &= ~(scb::aircr_vectkey.mask() | scb::aircr_prigroup.mask() | scb::aircr_action.mask());
  v |= scb::aircr_vectkey.place(scb::aircr_key) | scb::aircr_prigroup.place(priority_group);
  bus::write(scb::aircr, v);
}

void HAL_NVIC_SetPriority(IRQn_Type irq, u32 preempt_priority, u32 sub_priority) {
  const u32 group = bus::get(scb::aircr_prigroup);
  const u8 encoded = encode_priority(group, preempt_priority, sub_priority);
  if (irq < 0) {
    bus::put(scb::shpr_byte(exception_number(irq)), encoded);
  } else {
    bus::put(nvic::ipr_byte(static_cast<unsigned>(irq)), encoded);
  }
}

u32 HAL_SYSTICK_Config(u32 ticks_per_interrupt) {
  // Unsigned: a count of 0 wraps to 0xFFFFFFFF and is rejected with the too-large ones.
  if (ticks_per_interrupt - 1 > systick::reload_max) return 1;
  bus::write(systick::rvr, ticks_per_interrupt - 1);
  bus::put(scb::shpr3_systick, ((1u << nvic_priority_bits) - 1) << unused_priority_bits);
  bus::write(systick::cvr, 0);
  bus::write(systick::csr, systick::clksource.mask() | systick::tickint.mask() | systick::enable.mask());
  return 0;
}

void HAL_SYSTICK_IRQHandler(void) { HAL_SYSTICK_Callback(); }
__attribute__((weak)) void HAL_SYSTICK_Callback(void) {}

void HAL_MPU_ConfigRegion(const MPU_Region_InitTypeDef* init) {
  bus::write(mpu::rnr, init->Number);
  if (init->Enable == MPU_REGION_DISABLE) {
    bus::write(mpu::rbar, 0);
    bus::write(mpu::rasr, 0);
    return;
  }
  // The base goes in as given: the MPU itself ignores the bits below the region's size.
  bus::write(mpu::rbar, init->BaseAddress & mpu::rbar_addr.mask());
  bus::write(mpu::rasr, mpu::rasr_xn.mask() * (init->DisableExec & 1) | mpu::rasr_ap.place(init->AccessPermission) |
                            mpu::rasr_tex.place(init->TypeExtField) | mpu::rasr_s.mask() * (init->IsShareable & 1) |
                            mpu::rasr_c.mask() * (init->IsCacheable & 1) |
                            mpu::rasr_b.mask() * (init->IsBufferable & 1) |
                            mpu::rasr_srd.place(init->SubRegionDisable) | mpu::rasr_size.place(init->Size) |
                            mpu::rasr_enable.mask());
}
