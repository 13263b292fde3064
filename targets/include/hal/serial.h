// Hardware layer: serial ports.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The values double as array indices for the six ports; VornHalSerialIdMax is the count, and
// serial control also takes it to mean "no port" when turning logging off.
typedef enum {
    VornHalSerialIdUsart1 = 0,
    VornHalSerialIdUsart2 = 1,
    VornHalSerialIdUsart3 = 2,
    VornHalSerialIdUart4 = 3,
    VornHalSerialIdUart5 = 4,
    VornHalSerialIdUsart6 = 5,
    VornHalSerialIdMax = 6,
} VornHalSerialId;

// One handle per port, named by `id`; serial control hands a handle to one user at a time and
// gives NULL for a port that is in use.
typedef struct {
    VornHalSerialId id;
    bool in_use;
} VornHalSerialHandle;

// Receive events (bit set).
typedef enum {
    // Each event is its own bit, so a callback may receive several at once, for example Data
    // together with FrameError as 1 | 4 = 5.
    VornHalSerialRxEventData = 1,
    VornHalSerialRxEventIdle = 2,
    VornHalSerialRxEventFrameError = 4,
    VornHalSerialRxEventNoiseError = 8,
    VornHalSerialRxEventParityError = 16,
    VornHalSerialRxEventOverrunError = 32,
} VornHalSerialRxEvent;

typedef enum {
    // The only transmit event, passed to the transmit callback with the context given to
    // vorn_hal_serial_set_callback.
    VornHalSerialTxEventComplete = 1,
} VornHalSerialTxEvent;

typedef enum {
    // These are codes, not bit counts: eight data bits is the value 1, not 8.
    VornHalSerialConfigDataBits7 = 0,
    VornHalSerialConfigDataBits8 = 1,
    VornHalSerialConfigDataBits9 = 2,
} VornHalSerialConfigDataBits;

typedef enum {
    VornHalSerialConfigParityNone = 0,
    VornHalSerialConfigParityEven = 1,
    VornHalSerialConfigParityOdd = 2,
} VornHalSerialConfigParity;

typedef enum {
    // Codes again: 0.5 stop bits is 0 and 2 stop bits is 3.
    VornHalSerialConfigStopBits_0_5 = 0,
    VornHalSerialConfigStopBits_1 = 1,
    VornHalSerialConfigStopBits_1_5 = 2,
    VornHalSerialConfigStopBits_2 = 3,
} VornHalSerialConfigStopBits;

typedef enum {
    // The values combine as bits: TxRx is Tx | Rx, 1 | 2 = 3, and None is neither.
    VornHalSerialDirectionNone = 0,
    VornHalSerialDirectionTx = 1,
    VornHalSerialDirectionRx = 2,
    VornHalSerialDirectionTxRx = 3,
} VornHalSerialDirection;

typedef enum {
    // The same bit layout: RtsCts is Rts | Cts, 1 | 2 = 3.
    VornHalSerialHwFlowControlNone = 0,
    VornHalSerialHwFlowControlRts = 1,
    VornHalSerialHwFlowControlCts = 2,
    VornHalSerialHwFlowControlRtsCts = 3,
} VornHalSerialHwFlowControl;

// The UART's own auto-baud-rate modes.
typedef enum {
    VornHalSerialAutoBaudRateModeStartBit = 0,
    VornHalSerialAutoBaudRateModeFallingEdge = 1,
    VornHalSerialAutoBaudRateMode0x7FFrame = 2,
    VornHalSerialAutoBaudRateMode0x55Frame = 3,
} VornHalSerialAutoBaudRateMode;

// Transmit timeout that waits as long as needed.
#define VORN_HAL_SERIAL_WAIT_FOREVER 0xFFFFFFFFu

// Both callbacks share one `context`, the pointer stored by vorn_hal_serial_set_callback.
typedef void (*VornHalSerialTxCallback)(VornHalSerialHandle* handle, VornHalSerialTxEvent event, void* context);
// Runs in interrupt context; must drain the data itself (rx_available/rx).
typedef void (*VornHalSerialRxCallback)(VornHalSerialHandle* handle, VornHalSerialRxEvent event, void* context);

void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate);
void vorn_hal_serial_deinit(VornHalSerialHandle* handle);
void vorn_hal_serial_set_config(VornHalSerialHandle* handle, VornHalSerialConfigDataBits data_bits,
                                VornHalSerialConfigParity parity, VornHalSerialConfigStopBits stop_bits);
void vorn_hal_serial_set_transfer_direction(VornHalSerialHandle* handle, VornHalSerialDirection direction);
void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle, VornHalSerialHwFlowControl mode);
// Lets a caller test a rate on this port before handing it to vorn_hal_serial_init or
// vorn_hal_serial_set_baud_rate.
bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, uint32_t baud_rate);
void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, uint32_t baud_rate);
// The rate the port actually runs at, computed back from its registers.
uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle);
// Runs the UART's auto-baud detection until it finishes or `timeout_ms`
// passes; true when it finished without error.
bool vorn_hal_serial_set_auto_baud_rate(VornHalSerialHandle* handle, VornHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);
// Writes the bytes; stops early when `timeout_ms` (not all ones) passes.
// Returns the number of bytes written.
size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout_ms);
void vorn_hal_serial_set_callback(VornHalSerialHandle* handle, VornHalSerialTxCallback tx_callback,
                                  VornHalSerialRxCallback rx_callback, void* context);
// Received bytes then reach the receive callback; `report_errors` chooses whether the error events
// are passed on as well.
void vorn_hal_serial_async_rx_start(VornHalSerialHandle* handle, bool report_errors);
void vorn_hal_serial_async_rx_stop(VornHalSerialHandle* handle);
bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle);
uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle);
// `direction` uses the same bits, so TxRx clears both sides.
void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction);
// Suspend and resume come as a pair around a stretch in which the port must stay idle.
void vorn_hal_serial_suspend(VornHalSerialHandle* handle);
void vorn_hal_serial_resume(VornHalSerialHandle* handle);
bool vorn_hal_serial_is_enabled(VornHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
