// ZR_LCD_Init's and ZR_LCD_LayerInit_Fullscreen's exact steps: SDRAM first,
// the pixel clock, the board step only on a handle in its reset state, the
// controller, the panel lines; the result is the SDRAM's.
#include "src/stm32_zr_lcd_480x272.hpp"
#include "src/stm32_zr_sdram.hpp"
#include "tests/bringup/transcript.hpp"

namespace {

using namespace stm32;
using steps::call;
using steps::R;
using steps::W;

constexpr u32 LTDC_REGS = 0x4001'6800;
constexpr u32 PORT_E = 0x4002'1000, PORT_G = 0x4002'1800, PORT_I = 0x4002'2000, PORT_J = 0x4002'2400,
              PORT_K = 0x4002'2800;

const std::string kPixelClock = call("HAL_RCCEx_PeriphCLKConfig", {0x8, 192, 5, 0, 0, 0, 0x1'0000});
const std::string kGetState = call("HAL_LTDC_GetState", {LTDC_REGS});
// Polarities all active low, the accumulated timing, a black background.
const std::string kLtdcInit =
    call("HAL_LTDC_Init", {LTDC_REGS, 0, 0, 0, 0, 40, 9, 53, 11, 533, 283, 565, 285, 0, 0, 0});
const steps::List kPanelLines = {call("HAL_GPIO_WritePin", {PORT_I, 0x1000, 1}),
                                 call("HAL_GPIO_WritePin", {PORT_K, 0x0008, 1})};

// The board step, after the SDRAM's port clocks C to H.
steps::List msp_init() {
  steps::List s = {R(rcc::apb2enr), W(rcc::apb2enr, 1u << 26), R(rcc::apb2enr)};
  u32 ahb1 = steps::AHB1ENR_SDRAM;
  for (unsigned bit : {23u, 4u, 6u, 8u, 9u, 10u, 8u, 10u}) {  // 2D-DMA, E, G, I, J, K, then I and K again
    ahb1 |= 1u << bit;
    steps::append(s, {R(rcc::ahb1enr), W(rcc::ahb1enr, ahb1), R(rcc::ahb1enr)});
  }
  steps::append(
      s, {
             call("HAL_GPIO_Init", {PORT_E, 0x0010, 2, 0, 2, 14}), call("HAL_GPIO_Init", {PORT_G, 0x1000, 2, 0, 2, 9}),
             call("HAL_GPIO_Init", {PORT_I, 0xE700, 2, 0, 2, 14}), call("HAL_GPIO_Init", {PORT_J, 0xEFFF, 2, 0, 2, 14}),
             call("HAL_GPIO_Init", {PORT_K, 0x00F7, 2, 0, 2, 14}),
             call("HAL_GPIO_Init", {PORT_I, 0x1000, 1, 0, 2, 14}),  // display enable: only pin and mode change
             call("HAL_GPIO_Init", {PORT_K, 0x0008, 1, 0, 2, 14}),  // backlight enable
         });
  return s;
}

steps::List first_init(const steps::List& sdram) {
  steps::List s = sdram;
  steps::append(s, {kPixelClock, kGetState});
  steps::append(s, msp_init());
  s.push_back(kLtdcInit);
  steps::append(s, kPanelLines);
  return s;
}

using LcdInitTest = BringUpTest;

TEST_F(LcdInitTest, FirstCallBringsUpSdramClockBoardStepControllerAndPanelLines) {
  LCD_DISPLAY_MODE = PORTRAIT;
  LCD_CurrentLayer = 1;
  LCD_CurrentFrameBuffer = LCD_FRAME_BUFFER_2;

  EXPECT_EQ(ZR_LCD_Init(), 1);
  EXPECT_TRUE(steps::same(first_init(steps::sdram_bring_up()), taken()));
  EXPECT_EQ(LCD_DISPLAY_MODE, LANDSCAPE);
  EXPECT_EQ(LCD_CurrentLayer, 0u);
  EXPECT_EQ(LCD_CurrentFrameBuffer, LCD_FRAME_BUFFER_1);
}

TEST_F(LcdInitTest, SecondCallSkipsTheBoardStepAndTheSdram) {
  ASSERT_EQ(ZR_LCD_Init(), 1);
  forget();
  LCD_CurrentLayer = 1;
  EXPECT_EQ(ZR_LCD_Init(), 1);
  steps::List expected = {kPixelClock, kGetState, kLtdcInit};
  steps::append(expected, kPanelLines);
  EXPECT_TRUE(steps::same(expected, taken())) << "no pin set-up, no clock-enable access";
  EXPECT_EQ(LCD_CurrentLayer, 0u);
}

TEST_F(LcdInitTest, ReturnsZeroWhenTheSdramDidNotComeUpAndStillBringsUpTheController) {
  struct Case {
    const char* what;
    const char* operation;
    HAL_StatusTypeDef status;
  };
  const Case kCases[] = {
      {"set-up refused", "HAL_SDRAM_Init", HAL_ERROR},
      {"a command timed out", "HAL_SDRAM_SendCommand", HAL_TIMEOUT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    init_ok = 0;
    sdramstatus = 0;
    hLtdcHandler.State = HAL_LTDC_STATE_RESET;
    bus::write(rcc::ahb1enr, steps::AHB1ENR_RESET);
    bus::write(rcc::ahb3enr, steps::AHB3ENR_RESET);
    bus::write(rcc::apb2enr, 0);
    forget();
    rec::script_status(c.operation, {c.status});
    EXPECT_EQ(ZR_LCD_Init(), 0);
    EXPECT_TRUE(steps::same(first_init(steps::sdram_bring_up()), taken()));
    EXPECT_EQ(LCD_CurrentFrameBuffer, LCD_FRAME_BUFFER_1);
  }
}

TEST_F(LcdInitTest, LayerInitConfiguresLayerOneThenLayerTwoFullScreen) {
  ASSERT_EQ(ZR_LCD_Init(), 1);
  rec::clear_calls();
  ZR_LCD_LayerInit_Fullscreen();
  // Window 0..480 x 0..272, RGB565, opaque, pixel x constant alpha blending, 480 x 272 image, black default.
  const auto layer = [](u32 frame_buffer, u32 index) {
    return rec::Call{"HAL_LTDC_ConfigLayer",
                     {LTDC_REGS, 0, 480, 0, 272, 2, 255, 0, 0x600, 7, frame_buffer, 480, 272, 0, 0, 0, index}};
  };
  EXPECT_TRUE(rec::matches({layer(0xC000'0000, 0), layer(0xC003'FC00, 1)}));
}

}  // namespace
