// Hardware layer: serial ports.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalSerialIdUsart1 = 0,
    VornHalSerialIdUsart2 = 1,
    VornHalSerialIdUsart3 = 2,
    VornHalSerialIdUart4 = 3,
    VornHalSerialIdUart5 = 4,
    VornHalSerialIdUsart6 = 5,
    VornHalSerialIdMax = 6,
} VornHalSerialId;

typedef struct {
    VornHalSerialId id;
    bool in_use;
} VornHalSerialHandle;

void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate);
void vorn_hal_serial_deinit(VornHalSerialHandle* handle);
bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, uint32_t baud_rate);
uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle);
// Writes the bytes; stops early when `timeout_ms` (not all ones) passes.
// Returns the number of bytes written.
size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
