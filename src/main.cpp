// The demo: bring the board up, compose the start screen, then blink the LED
// and show the picture while the button reads as pressed.
#include "platform/hal/stm32f7xx_hal.hpp"
#include "src/assets/breakingbad.hpp"
#include "src/assets/zr_font_arial_10x15.hpp"
#include "src/stm32_zr_button.hpp"
#include "src/stm32_zr_font.hpp"
#include "src/stm32_zr_graphic2d.hpp"
#include "src/stm32_zr_lcd_480x272.hpp"
#include "src/stm32_zr_led.hpp"
#include "src/stm32_zr_system.hpp"

namespace {

constexpr u16 GREEN = 0x07E0;
constexpr u16 RED = 0xF800;
constexpr u16 BLACK = 0x0000;
constexpr u16 BLUE = 0x001F;

constexpr char TITLE[] = "F746 Plaxeru (12.07.2015 / ZR)";
constexpr char PROMPT[] = "please press Button...";

constexpr u32 LOOP_PERIOD_MS = 100;

}  // namespace

int main(void) {
  ZR_System_Init();
  ZR_Led_Init();
  ZR_Button_Init();
  (void)ZR_LCD_Init();
  ZR_LCD_LayerInit_Fullscreen();

  ZR_LCD_SetLayer_2();
  ZR_LCD_FillLayer(GREEN);
  ZR_Font_DrawString(10, 20, TITLE, Arial_10x15, RED, BLACK);
  ZR_Font_DrawString(80, 120, PROMPT, Arial_10x15, BLACK, GREEN);
  ZR_Graphic2D_DrawFullRectDMA(10, 40, 100, 50, BLUE);

  for (;;) {
    HAL_Delay(LOOP_PERIOD_MS);
    ZR_Led_Toggle(LED_USER);
    if (ZR_Button_OnPressed(BUTTON_USER) != 0) {
      const ZR_CopyRegion whole_picture{
          .source_x = 0,
          .source_y = 0,
          .width = breakingbad.width,
          .height = breakingbad.height,
          .dest_x = 0,
          .dest_y = 0,
      };
      ZR_Graphic2D_CopyImgDMA(&breakingbad, whole_picture);
    }
  }
}
