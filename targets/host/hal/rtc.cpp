// Host board: the calendar comes from the host clock.
#include <hal/rtc.h>

#include <time.h>

extern "C" uint32_t vorn_hal_rtc_get_timestamp(void) {
    return (uint32_t)time(nullptr);
}
