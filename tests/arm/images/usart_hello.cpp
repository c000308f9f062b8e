// USART1 at 115 200 baud from the 16 MHz HSI, by polling: "hello, board"
// once, then every character received is sent back. The millisecond
// SysTick keeps the core waking. With PROBE set, it first reads a register
// of SPI2, a block the board does not model.
#include <stdint.h>

#define REG(address) (*reinterpret_cast<volatile uint32_t*>(address))
#define RCC_AHB1ENR REG(0x40023830)
#define RCC_APB2ENR REG(0x40023844)
#define GPIOA_MODER REG(0x40020000)
#define GPIOA_AFRH REG(0x40020024)
#define USART1_CR1 REG(0x40011000)
#define USART1_BRR REG(0x4001100C)
#define USART1_ISR REG(0x4001101C)
#define USART1_RDR REG(0x40011024)
#define USART1_TDR REG(0x40011028)
#define SPI2_CR1 REG(0x40003800)
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)

constexpr uint32_t kUe = 1u << 0, kRe = 1u << 2, kTe = 1u << 3;
constexpr uint32_t kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7;

volatile uint32_t g_probe;

static void put(char c) {
  while ((USART1_ISR & kTxe) == 0) {}
  USART1_TDR = static_cast<uint8_t>(c);
}

int main() {
#ifdef PROBE
  g_probe = SPI2_CR1;
#endif
  // PA9 (TX) and PA10 (RX) on alternate function 7, USART1's.
  RCC_AHB1ENR = RCC_AHB1ENR | 1u;
  (void)RCC_AHB1ENR;
  GPIOA_MODER = (GPIOA_MODER & ~(0xFu << 18)) | (0xAu << 18);
  GPIOA_AFRH = (GPIOA_AFRH & ~0xFF0u) | 0x770u;
  RCC_APB2ENR = RCC_APB2ENR | (1u << 4);
  (void)RCC_APB2ENR;
  USART1_BRR = 139;  // 16 MHz / 115 200
  USART1_CR1 = kUe | kTe | kRe;
  for (const char* s = "hello, board\r\n"; *s != 0; ++s) put(*s);
  while ((USART1_ISR & kTc) == 0) {}
  SYST_RVR = 16'000 - 1;
  SYST_CVR = 0;
  SYST_CSR = 7;  // the core clock, the exception, enabled
  for (;;) {
    if ((USART1_ISR & kRxne) != 0) put(static_cast<char>(USART1_RDR));
  }
}

extern "C" void SysTick_Handler() {}
