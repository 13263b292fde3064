// Hardware layer: the real-time clock. The calendar runs in the
// battery-backed domain from the 32.768 kHz crystal (LSE) and keeps date and
// time across resets; a marker in backup register 0 tells a kept calendar
// from one that was never set, which starts at 2025-01-01 00:00:00.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The calendar's date and time (toolbox/datetime.h defines it).
struct DateTime;

// The value of backup register 0 that marks a kept calendar.
#define VORN_HAL_RTC_MARKER 0x10F1u

// Early start: unless the RTC already runs from the LSE, starts the LSE
// and selects it (vorn_hal_rtc_start_clock_and_switch); then the clock
// enable below.
void vorn_hal_rtc_init_early(void);
// Does nothing.
void vorn_hal_rtc_deinit_early(void);
// Enables the RTC in the backup domain and switches its bus clock on (also
// in sleep mode).
void vorn_hal_rtc_clock_enable(void);
// When the RTC's clock source is not the LSE: resets the backup domain,
// starts the LSE at its lowest drive, waits until it is ready and selects
// it. Nothing when the LSE is already the source.
void vorn_hal_rtc_start_clock_and_switch(void);

// 24-hour format, prescalers for one calendar second from the LSE, RTC and
// tamper block open to unprivileged and non-secure code; a calendar without
// the marker is set to the default date.
void vorn_hal_rtc_init(void);

// The current date and time. Fatal from an interrupt or with NULL.
void vorn_hal_rtc_get_datetime(struct DateTime* datetime);
// Sets the calendar. Fatal from an interrupt or with NULL.
void vorn_hal_rtc_set_datetime(const struct DateTime* datetime);
// Waits until the calendar's shadow registers were copied afresh (nothing
// when the RTC reads the calendar directly).
void vorn_hal_rtc_sync_shadow(void);

// Current date and time as seconds since 1970-01-01 00:00:00.
uint32_t vorn_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
