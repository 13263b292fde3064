// Start-up, memory, tick, delay, log, the global lock, areas and timers.

#include "lv_private.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <cstdio>
#include <cstring>

namespace {

// Set only by lv_init; lv_lock refuses to run while it is false, because the mutex is created
// there.
bool g_initialized;
lv_tick_get_cb_t g_tick_cb;
lv_delay_cb_t g_delay_cb;
lv_log_print_g_cb_t g_log_cb;
lv_mutex_t g_lock;

// Singly linked through next, newest timer first, because lv_timer_create pushes at the head.
lv_timer_t* g_timers;
bool g_timers_changed;         // the list changed while the handler ran
// Makes lv_timer_periodic_handler run the timers at once instead of waiting for g_next_due;
// cleared when lv_timer_handler starts.
volatile bool g_timer_ready;   // a timer wants to run before g_next_due
volatile uint32_t g_next_due;  // tick at which the earliest timer is due
// Guards against re-entry: a timer callback that calls lv_timer_handler gets 1 back and nothing
// runs.
bool g_timer_handler_running;

constexpr size_t kLogLineSize = 256;
// Lines below this level are dropped.
constexpr lv_log_level_t kLogLevel = LV_LOG_LEVEL_WARN;

// Compares pointers only and never dereferences timer, so it can be asked about a timer a callback
// may already have freed.
bool timer_in_list(const lv_timer_t* timer) {
    for (const lv_timer_t* t = g_timers; t; t = t->next) {
        if (t == timer) return true;
    }
    return false;
}

void timers_touched() {
    g_timers_changed = true;
    g_timer_ready = true;
}

}  // namespace

extern "C" {

// ---- Areas and colour formats ---------------------------------------------

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a, const lv_area_t* b) {
    // Coordinates are inclusive and the result is written even when empty; e.g. {0,0,4,4} and
    // {5,0,9,4} give x1=5 > x2=4, so false.
    res->x1 = a->x1 > b->x1 ? a->x1 : b->x1;
    res->y1 = a->y1 > b->y1 ? a->y1 : b->y1;
    res->x2 = a->x2 < b->x2 ? a->x2 : b->x2;
    res->y2 = a->y2 < b->y2 ? a->y2 : b->y2;
    return res->x1 <= res->x2 && res->y1 <= res->y2;
}

void lv_area_join(lv_area_t* res, const lv_area_t* a, const lv_area_t* b) {
    // Building the result in r lets res alias a or b, as lv_refr_now does with &flushed.
    lv_area_t r;
    r.x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    r.y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    r.x2 = a->x2 > b->x2 ? a->x2 : b->x2;
    r.y2 = a->y2 > b->y2 ? a->y2 : b->y2;
    *res = r;
}

bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 && inner->y2 <= outer->y2;
}

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8: return 8;
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        default: return 0;
    }
}

// ---- Memory ---------------------------------------------------------------

void* lv_malloc(size_t size) {
    // A request for 0 bytes asks memmgr for 1 byte.
    return memmgr_malloc(size ? size : 1);
}

void* lv_malloc_zeroed(size_t size) {
    void* data = lv_malloc(size);
    memset(data, 0, size);
    return data;
}

void* lv_realloc(void* data, size_t new_size) {
    return memmgr_realloc(data, new_size ? new_size : 1);
}

void lv_free(void* data) {
    if (data) memmgr_free(data);
}

// ---- Start-up, tick, delay ------------------------------------------------

void lv_init(void) {
    if (g_initialized) return;
    lv_mutex_init(&g_lock);
    g_initialized = true;
}

bool lv_is_initialized(void) {
    return g_initialized;
}

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    g_tick_cb = cb;
}

uint32_t lv_tick_get(void) {
    // Without a tick callback the tick stays 0, so only timers with period 0 ever become due.
    return g_tick_cb ? g_tick_cb() : 0;
}

uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction wraps, so elapsed time is right across overflow: prev 0xFFFFFFF0 and
    // now 0x10 give 0x20.
    return lv_tick_get() - prev_tick;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    g_delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if (g_delay_cb) {
        g_delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    // Busy-waits on the tick; the g_tick_cb test ends the wait at once when there is no tick,
    // which would otherwise stay 0 forever.
    while (lv_tick_elaps(start) < ms && g_tick_cb) {}
}

// ---- Log ------------------------------------------------------------------

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    g_log_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...) {
    if (level < kLogLevel || level >= LV_LOG_LEVEL_NONE || !g_log_cb) return;
    static const char* const kLevelNames[] = {"Trace", "Info", "Warn", "Error", "User"};
    char line[kLogLineSize];
    int used = snprintf(line, sizeof(line), "[%s] %s: ", kLevelNames[level], func);
    if (used < 0) return;
    // snprintf returns the length it wanted, so at is clamped to 255; a 300-character prefix
    // leaves vsnprintf one byte, for the terminator only.
    size_t at = static_cast<size_t>(used) < sizeof(line) ? static_cast<size_t>(used) : sizeof(line) - 1;
    va_list args;
    va_start(args, format);
    vsnprintf(line + at, sizeof(line) - at, format, args);
    va_end(args);
    // Keep room for the line feed even when the text was cut.
    size_t len = strlen(line);
    // At most 254 characters of text remain, then '\n' and NUL fill the 256 bytes.
    if (len > sizeof(line) - 2) len = sizeof(line) - 2;
    line[len] = '\n';
    line[len + 1] = '\0';
    g_log_cb(level, line);
}

// ---- Lock -----------------------------------------------------------------

void lv_lock(void) {
    vorn_check(g_initialized);
    vorn_check(lv_mutex_lock(&g_lock) == LV_RESULT_OK);
}

// Locking from an interrupt is not offered: the result is always invalid.
lv_result_t lv_lock_isr(void) {
    return LV_RESULT_INVALID;
}

void lv_unlock(void) {
    vorn_check(lv_mutex_unlock(&g_lock) == LV_RESULT_OK);
}

// ---- Timers ---------------------------------------------------------------

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    auto* timer = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    timer->period = period;
    timer->timer_cb = timer_xcb;
    timer->user_data = user_data;
    // A repeat count of -1 never reaches 0, so the timer repeats forever; last_run = now makes the
    // first run one period after creation.
    timer->repeat_count = -1;
    timer->auto_delete = 1;
    timer->last_run = lv_tick_get();
    timer->next = g_timers;
    g_timers = timer;
    timers_touched();
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    // Walking the link pointers unlinks the head and inner nodes alike; a timer not in the list is
    // ignored.
    for (lv_timer_t** link = &g_timers; *link; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            lv_free(timer);
            g_timers_changed = true;
            return;
        }
    }
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = 1;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    timers_touched();
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
    timers_touched();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) {
    timer->auto_delete = auto_delete;
}

void lv_timer_ready(lv_timer_t* timer) {
    // Puts last_run period+1 ticks back so the timer is due at once: at tick 1000 with period 30,
    // last_run is 969 and elapsed is 31.
    timer->last_run = lv_tick_get() - timer->period - 1;
    timers_touched();
}

void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
    timers_touched();
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

uint32_t lv_timer_handler(void) {
    if (g_timer_handler_running) return 1;
    g_timer_handler_running = true;
    g_timer_ready = false;
    // Each due timer runs once per call, even with a period of 0.
    static uint32_t round;
    round++;
    bool ran;
    do {
        ran = false;
        g_timers_changed = false;
        for (lv_timer_t* timer = g_timers; timer; timer = timer->next) {
            if (timer->paused || timer->round == round) continue;
            if (lv_tick_elaps(timer->last_run) < timer->period) continue;
            timer->round = round;
            timer->last_run = lv_tick_get();
            // With a count of 3 the runs leave 2, 1 and 0, so the third run is the last. finished
            // is taken before the callback, so the timer is read again only if it is still listed.
            if (timer->repeat_count > 0) timer->repeat_count--;
            bool finished = timer->repeat_count == 0;
            if (timer->timer_cb) timer->timer_cb(timer);
            // The callback may have deleted the timer itself; only a finished timer still in the
            // list is deleted or paused.
            if (finished && timer_in_list(timer)) {
                if (timer->auto_delete) {
                    lv_timer_delete(timer);
                } else {
                    timer->paused = 1;
                }
            }
            ran = true;
            // A callback may have created or deleted timers: start over.
            break;
        }
    } while (ran);

    // Finds the fewest ms until any unpaused timer is due; e.g. period 30 with 12 elapsed gives
    // 18, and an overdue timer gives 0.
    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t* timer = g_timers; timer; timer = timer->next) {
        if (timer->paused) continue;
        uint32_t elapsed = lv_tick_elaps(timer->last_run);
        uint32_t left = elapsed >= timer->period ? 0 : timer->period - elapsed;
        if (left < next) next = left;
    }
    // With no timer, the due tick is 0x7FFFFFFF ahead, which keeps the signed difference in
    // lv_timer_periodic_handler positive.
    g_next_due = lv_tick_get() + (next == LV_NO_TIMER_READY ? 0x7FFFFFFF : next);
    g_timer_handler_running = false;
    return next;
}

uint32_t lv_timer_periodic_handler(void) {
    uint32_t now = lv_tick_get();
    // A signed difference survives tick wrap-around; 0 or less means due.
    int32_t left = static_cast<int32_t>(g_next_due - now);
    // Skips the lock entirely while nothing is due, returning the ms left.
    if (!g_timer_ready && left > 0) return static_cast<uint32_t>(left);
    lv_lock();
    uint32_t next = lv_timer_handler();
    lv_unlock();
    return next;
}

}  // extern "C"
