// Hardware layer: GPIO pins, their configuration and the external interrupt
// (EXTI) lines, and the board's pin assignment.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The register block of one GPIO port (A to J). Each board defines it: the
// device as the chip's registers, the host board as a simulated port.
typedef struct GpioPortRegs GpioPortRegs;

typedef struct {
    GpioPortRegs* port;
    uint16_t pin;  // exactly one bit set: bit n for pin n
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

// Alternate-function numbers of the chip's table (several names per number).
typedef enum {
    GpioAltFn0 = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4 = 4,
    GpioAltFn4I2C1 = 4,
    GpioAltFn5 = 5,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn6 = 6,
    GpioAltFn7 = 7,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART6 = 7,
    GpioAltFn8 = 8,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn11 = 11,
    GpioAltFn11UCPD1 = 11,
    GpioAltFn12 = 12,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn13 = 13,
    GpioAltFn13SAI1 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

// Full configuration in one critical section. An invalid port or mask is
// the fatal check "Invalid argument".
void vorn_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
// The same without an alternate function; the alternate-function modes are
// refused (fatal check).
void vorn_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
// No pull, low speed.
void vorn_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

// Set (true) or reset (false) an output through the port's atomic bit
// set/reset register; read the input data register. No locking.
void vorn_hal_gpio_write(const GpioPin* gpio, bool state);
bool vorn_hal_gpio_read(const GpioPin* gpio);

// One callback per EXTI line (pin number), shared by the pins of that number
// on every port. Adding stores the callback and unmasks the line; a second
// callback on a line is a fatal check.
void vorn_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void vorn_hal_gpio_enable_int_callback(const GpioPin* gpio);
// Masks the line and clears its pending flags; the callback stays stored.
void vorn_hal_gpio_disable_int_callback(const GpioPin* gpio);

// Port clocks on and the sixteen EXTI line interrupts enabled (level 10);
// port clocks off again.
void vorn_hal_resources_init_early(void);
void vorn_hal_resources_deinit_early(void);

// The board's pins by role.
extern const GpioPin gpio_log_usart_tx;                 // PC3
extern const GpioPin gpio_log_usart_rx;                 // PC2
extern const GpioPin gpio_usart1_tx;                    // PB6
extern const GpioPin gpio_usart1_rx;                    // PB7
extern const GpioPin gpio_usart1_rts;                   // PB3
extern const GpioPin gpio_usart1_cts;                   // PB4
extern const GpioPin gpio_usart2_tx;                    // PA2
extern const GpioPin gpio_usart2_rx;                    // PA3
extern const GpioPin gpio_917_rst;                      // PA4
extern const GpioPin gpio_917_swo;                      // PC7
extern const GpioPin gpio_audio_en;                     // PC7
extern const GpioPin gpio_i2s_sck;                      // PA8
extern const GpioPin gpio_i2s_fs;                       // PA9
extern const GpioPin gpio_i2s_sd;                       // PA10
extern const GpioPin gpio_bq25798_irq;                  // PC0
extern const GpioPin gpio_i2c_scl;                      // PB8
extern const GpioPin gpio_i2c_sda;                      // PB9
extern const GpioPin gpio_sd_card_ck;                   // PC12
extern const GpioPin gpio_sd_card_cmd;                  // PD2
extern const GpioPin gpio_sd_card_d0;                   // PC8
extern const GpioPin gpio_sd_card_d1;                   // PC9
extern const GpioPin gpio_sd_card_d2;                   // PC10
extern const GpioPin gpio_sd_card_d3;                   // PC11
extern const GpioPin gpio_usb_dm;                       // PA11
extern const GpioPin gpio_usb_dp;                       // PA12
extern const GpioPin gpio_ucpd_cc1;                     // PA15
extern const GpioPin gpio_ucpd_cc2;                     // PB15
extern const GpioPin gpio_back_display_spi_sclk;        // PA5
extern const GpioPin gpio_back_display_spi_sdin;        // PA7
extern const GpioPin gpio_back_display_cs;              // PA6
extern const GpioPin gpio_back_display_dc;              // PC4
extern const GpioPin gpio_back_display_fr;              // PC5
extern const GpioPin gpio_back_display_vcc_en;          // PA0
extern const GpioPin gpio_front_display_dclk_ospi_clk;  // PB10
extern const GpioPin gpio_front_display_sdi_ospi_d0;    // PB1
extern const GpioPin gpio_front_display_le_ospi_d1;     // PB0
extern const GpioPin gpio_front_display_gclk;           // PB2
extern const GpioPin gpio_front_display_scan_clk;       // PB13
extern const GpioPin gpio_front_display_scan_sdi;       // PC1
extern const GpioPin gpio_front_display_scan_latch;     // PA1
extern const GpioPin gpio_front_display_power_en;       // PB12

#ifdef __cplusplus
}
#endif
