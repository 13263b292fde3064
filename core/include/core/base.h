// Types shared by the whole runtime: status codes, wait values, flag options
// and thread ids.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornStatusOk = 0,
    VornStatusError = -1,
    VornStatusErrorTimeout = -2,
    VornStatusErrorResource = -3,
    VornStatusErrorParameter = -4,
    VornStatusErrorNoMemory = -5,
    VornStatusErrorISR = -6,
    VornStatusReserved = 0x7FFFFFFF,
} VornStatus;

// Timeouts are kernel ticks (1 ms); this one means no limit.
typedef enum {
    VornWaitForever = 0xFFFFFFFFu,
} VornWait;

// Options of flag waits (thread flags and event flags).
typedef enum {
    VornFlagWaitAny = 0,
    VornFlagWaitAll = 1,
    VornFlagNoClear = 2,
    VornFlagError = (int)0x80000000u,
} VornFlag;

// Opaque handle of a kernel task; for a VornThread it is the thread itself.
typedef void* VornThreadId;

#ifdef __cplusplus
}
#endif
