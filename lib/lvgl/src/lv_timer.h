// Timers run from lv_timer_handler on the thread that calls it.
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;  // -1: for ever
    uint8_t paused : 1;
    uint8_t auto_delete : 1;
    uint32_t round;  // last handler call that ran it
    lv_timer_t* next;
};

#define LV_NO_TIMER_READY 0xFFFFFFFFu

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
// Runs at the next lv_timer_handler.
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_reset(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
// Runs every due timer; returns the ms until the next one is due.
uint32_t lv_timer_handler(void);
// Takes the lock and runs lv_timer_handler, but only when a timer is due.
uint32_t lv_timer_periodic_handler(void);

#ifdef __cplusplus
}
#endif
