// Hardware layer: the USB Type-C / Power Delivery interface (UCPD1) as the
// Power Delivery sink drives it. The interface detects which CC line is
// attached and what current the source advertises (Type-C voltage states),
// runs the BMC physical layer and adds or checks the ordered sets and the
// CRC in hardware; message bytes move through two DMA channels that the
// caller allocates (<hal/dma.h>) and names here. The interrupt source is
// VornHalInterruptIdUCPD1 (<hal/interrupt.h>); its handler reads and clears
// the flags below.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Event flags (status register) and the interrupts of the same name.
typedef enum {
    VornHalUcpdFlagTypeCEventCc1 = (1u << 0),       // the Type-C state of CC1 was evaluated
    VornHalUcpdFlagTypeCEventCc2 = (1u << 1),       // the Type-C state of CC2 was evaluated
    VornHalUcpdFlagTxMessageSent = (1u << 2),       // a message left completely
    VornHalUcpdFlagTxMessageDiscarded = (1u << 3),  // a message was not sent (line busy)
    VornHalUcpdFlagRxOrderedSetDetected = (1u << 4),
    VornHalUcpdFlagRxMessageEnd = (1u << 5),
    VornHalUcpdFlagRxOverrun = (1u << 6),    // a byte arrived with no room for it
    VornHalUcpdFlagRxHardReset = (1u << 7),  // a Hard Reset ordered set arrived
    VornHalUcpdFlagRxError = (1u << 8),      // status only: the message that ended is broken
    VornHalUcpdFlagTxHardResetSent = (1u << 9),
} VornHalUcpdFlag;

#define VORN_HAL_UCPD_FLAG_TYPEC_EVENTS (VornHalUcpdFlagTypeCEventCc1 | VornHalUcpdFlagTypeCEventCc2)

// Type-C voltage state of a CC line seen through Rd: 0 nothing (or Ra),
// 1 default USB current, 2 1.5 A, 3 3.0 A.
typedef enum {
    VornHalUcpdCcStateNone = 0,
    VornHalUcpdCcStateDefault = 1,
    VornHalUcpdCcState1A5 = 2,
    VornHalUcpdCcState3A0 = 3,
} VornHalUcpdCcState;

// Received ordered-set types (3 bits) and the receive filter built of them.
typedef enum {
    VornHalUcpdRxOrderedSetSop = 0,
    VornHalUcpdRxOrderedSetSop1 = 1,
    VornHalUcpdRxOrderedSetSop2 = 2,
    VornHalUcpdRxOrderedSetSop1Debug = 3,
    VornHalUcpdRxOrderedSetSop2Debug = 4,
    VornHalUcpdRxOrderedSetCableReset = 5,
} VornHalUcpdRxOrderedSet;

typedef enum {
    VornHalUcpdRxFilterSop = (1u << 0),
    VornHalUcpdRxFilterHardReset = (1u << 5),
} VornHalUcpdRxFilter;

// The interface's timing configuration (register field values).
typedef struct {
    uint8_t kernel_clock_prescaler;  // field value (1: divide by 2)
    uint8_t transition_window;
    uint8_t inter_frame_gap;
    uint8_t half_bit_clock_divider;
} VornHalUcpdConfig;

// CC pins to analog, clocks of the interface and of the CRC unit on; with
// the interface disabled, writes `config` and switches fast-role-swap
// reception off.
void vorn_hal_ucpd_configure(const VornHalUcpdConfig* config);

// Programs the receive channel (receive data register into `rx_buffer`,
// byte-wise, destination increment, high priority) and the transmit channel
// (memory to the transmit data register, source increment, high priority).
void vorn_hal_ucpd_dma_setup(uint32_t rx_channel, uint8_t* rx_buffer, uint32_t tx_channel);

// Interrupts of the flags in `mask` on / off.
void vorn_hal_ucpd_enable_interrupts(uint32_t mask);
void vorn_hal_ucpd_disable_interrupts(uint32_t mask);

// Ordered sets the receiver accepts (VornHalUcpdRxFilter bits), dead-battery
// pull-downs off, interface on, both CC lines on in sink mode (Rd), DMA
// requests of both directions on.
void vorn_hal_ucpd_enable_sink(uint32_t rx_filter);

uint32_t vorn_hal_ucpd_get_flags(void);
void vorn_hal_ucpd_clear_flags(uint32_t mask);

// Type-C voltage state of CC1 (line 1) or CC2 (line 2).
VornHalUcpdCcState vorn_hal_ucpd_get_cc_state(uint8_t line);
// Both Type-C detectors on / off. Switching them on evaluates both lines
// again, which flags a Type-C event on each.
void vorn_hal_ucpd_set_typec_detectors(bool enabled);

// The CC line (1 or 2) the physical layer uses.
void vorn_hal_ucpd_select_cc_line(uint8_t line);
void vorn_hal_ucpd_set_rx(bool enabled);
// Ordered-set type of the message being received (3 bits).
uint8_t vorn_hal_ucpd_get_rx_ordered_set(void);

// Receive DMA: (re)arm for `size` bytes into the buffer given at set-up, or
// stop it.
void vorn_hal_ucpd_rx_dma_start(uint32_t rx_channel, uint32_t size);
void vorn_hal_ucpd_rx_dma_stop(uint32_t rx_channel);

// Sends `size` bytes of `buffer` after the ordered set `ordered_set` (20-bit
// K-code pattern); the hardware appends the CRC. Completion is flagged as
// TxMessageSent or TxMessageDiscarded.
void vorn_hal_ucpd_transmit(uint32_t tx_channel, const uint8_t* buffer, uint32_t size, uint32_t ordered_set);
// Sends a Hard Reset ordered set.
void vorn_hal_ucpd_transmit_hard_reset(void);

#ifdef __cplusplus
}
#endif
