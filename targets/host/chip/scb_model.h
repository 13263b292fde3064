// Host board: the model of the core's system control block (and the
// floating-point extension's context control), at the architectural
// addresses.
//
// A fault is provoked as the core meets one: the fault status and address
// registers are set, then the fault's exception runs, or HardFault when
// the fault's own exception is not enabled in SHCSR (escalation). A
// system reset request through AIRCR (with its key) resets the board.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exception numbers of the vectors the model runs.
enum {
    kScbExceptionNmi = 2,
    kScbExceptionHardFault = 3,
    kScbExceptionMemManage = 4,
    kScbExceptionBusFault = 5,
    kScbExceptionUsageFault = 6,
};
typedef void (*ScbVector)(void);
// The board's vector table: the handler of exception `exception`.
void scb_model_set_vector(uint32_t exception, ScbVector vector);
// What the board does on a system reset request (does not return).
void scb_model_set_reset(void (*reset)(void));

// Test hooks. The core meets a fault: the CFSR bits of `status` (all of
// one kind: MemManage, BusFault or UsageFault) are set, with `address` in
// MMFAR or BFAR when `status` carries MMARVALID or BFARVALID; then the
// fault's handler runs on the calling code's stack, as the exception
// would pre-empt it.
void scb_model_raise_fault(uint32_t status, uint32_t address);
// The non-maskable interrupt (clock security).
void scb_model_raise_nmi(void);

#ifdef __cplusplus
}
#endif
