// The device's places in the initialisation order for the modules it does
// not have yet; each fills its own place when its driver arrives.
#include <hal/i2c.h>
#include <hal/sdmmc.h>
#include <hal/serial_control.h>
#include <hal/spi.h>

extern "C" {

// SD/MMC host: no card bus on the device yet.
void vorn_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
}

// Serial control: the log port alone (log_port.cpp) until the serial ports arrive.
void vorn_hal_serial_control_init(void) {}

// SPI configuration: no SPI bus on the device yet.
void vorn_hal_spi_config_init_early(void) {}

// SPI configuration: no SPI bus on the device yet.
void vorn_hal_spi_config_init(void) {}

// I2C: no I2C bus on the device yet.
void vorn_hal_i2c_init_early(void) {}

// I2C: no I2C bus on the device yet.
void vorn_hal_i2c_deinit_early(void) {}

// I2C: no I2C bus on the device yet.
void vorn_hal_i2c_init(void) {}

}  // extern "C"
