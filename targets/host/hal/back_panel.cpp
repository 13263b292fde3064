// Host board: the back panel's wiring. The SSD1320 model sits on SPI1 and
// sees chip select, data/command and the panel supply enable as the
// firmware drives them; its FR output drives the FR input pin (whose edges
// raise the EXTI interrupt the firmware armed).
#include <hal/gpio.h>
#include <hal/spi.h>

#include <host_gpio.h>
#include <host_spi.h>
#include <models/ssd1320_model.h>

namespace {

uint8_t back_panel_byte(uint8_t byte, bool readable, void* context) {
    (void)context;
    ssd1320_model_clock_byte(byte, readable);
    return 0;  // the controller drives no data line back
}

void back_panel_cs(bool level, void* context) {
    (void)context;
    ssd1320_model_set_cs(level);
}

void back_panel_dc(bool level, void* context) {
    (void)context;
    ssd1320_model_set_dc(level);
}

void back_panel_vcc(bool level, void* context) {
    (void)context;
    ssd1320_model_set_vcc(level);
}

void back_panel_fr(bool level, void* context) {
    (void)context;
    host_gpio_set_input(&gpio_back_display_fr, level);
}

}  // namespace

void host_back_panel_connect(void) {
    ssd1320_model_set_cs(host_gpio_get_output(&gpio_back_display_cs));
    ssd1320_model_set_dc(host_gpio_get_output(&gpio_back_display_dc));
    ssd1320_model_set_vcc(host_gpio_get_output(&gpio_back_display_vcc_en));
    host_gpio_watch_output(&gpio_back_display_cs, back_panel_cs, nullptr);
    host_gpio_watch_output(&gpio_back_display_dc, back_panel_dc, nullptr);
    host_gpio_watch_output(&gpio_back_display_vcc_en, back_panel_vcc, nullptr);
    ssd1320_model_set_fr_output(back_panel_fr, nullptr);
    host_spi_connect(&vorn_hal_spi_bus_1, back_panel_byte, nullptr);
}
