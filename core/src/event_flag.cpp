// VornEventFlag over the kernel's event groups (24 usable bits).
#include <core/event_flag.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/event_loop_link.h>

#include <stdlib.h>

#include "corvane_kernel.h"

// The event group must stay the first member, so a pointer to the kernel object is also a pointer
// to the flag; the deadlock report relies on this. The link holds at most one subscription per
// direction: In is notified on set, Out on clear or a successful wait.
struct VornEventFlag {
    StaticEventGroup_t container;
    VornEventLoopLink event_loop_link;
};

namespace {

bool in_exception() {
    return xPortIsInsideInterrupt() == pdTRUE;
}

// Results with bit 31 set are status codes, not flags.
bool is_error(uint32_t result) {
    // Flag arguments are limited to VORN_EVENT_FLAG_MASK, so a real flags result never has bit 31
    // set.
    return (result & 0x80000000u) != 0;
}

}  // namespace

extern "C" {

// The event group is built in place inside the allocation, so freeing the flag frees the group
// too. The cleared link means no loop is subscribed yet.
VornEventFlag* vorn_event_flag_alloc(void) {
    vorn_check(!in_exception());
    auto* flag = static_cast<VornEventFlag*>(malloc(sizeof(VornEventFlag)));
    vorn_check(xEventGroupCreateStatic(&flag->container) == &flag->container);
    flag->event_loop_link = {nullptr, nullptr};
    return flag;
}

// Both directions must be unsubscribed first; otherwise an event loop would keep pointers into
// freed memory.
void vorn_event_flag_free(VornEventFlag* flag) {
    vorn_check(!in_exception());
    vorn_check(flag != nullptr);
    vorn_check(flag->event_loop_link.item_in == nullptr);
    vorn_check(flag->event_loop_link.item_out == nullptr);
    vEventGroupDelete(&flag->container);
    free(flag);
}

// From an interrupt the set is deferred through the kernel's timer task, and the result is the
// requested flags rather than the group's bits. From a thread the result is the group's bits after
// the call. The In notification goes out only when at least one requested bit shows in the result.
uint32_t vorn_event_flag_set(VornEventFlag* flag, uint32_t flags) {
    vorn_check(flag != nullptr);
    vorn_check((flags & ~VORN_EVENT_FLAG_MASK) == 0);

    uint32_t result;
    VornCriticalSection critical;
    if (in_exception()) {
        BaseType_t woken = pdFALSE;
        if (xEventGroupSetBitsFromISR(&flag->container, flags, &woken) != pdPASS) {
            result = static_cast<uint32_t>(VornStatusErrorResource);
        } else {
            result = flags;
            portYIELD_FROM_ISR(woken);
        }
    } else {
        result = xEventGroupSetBits(&flag->container, flags);
    }

    // A failed deferral changed nothing: no notification for it.
    if (!is_error(result) && (result & flags) != 0) {
        vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventIn);
    }
    return result;
}

// From a thread, xEventGroupClearBits returns the bits before clearing, so Out fires only if a
// requested bit was actually set. Example: group 0x5, clear 0x2 gives 0x5 & 0x2 = 0, so no
// notification; clear 0x4 gives 0x4, so Out is notified.
uint32_t vorn_event_flag_clear(VornEventFlag* flag, uint32_t flags) {
    vorn_check(flag != nullptr);
    vorn_check((flags & ~VORN_EVENT_FLAG_MASK) == 0);

    uint32_t result;
    if (in_exception()) {
        if (xEventGroupClearBitsFromISR(&flag->container, flags) != pdPASS) {
            result = static_cast<uint32_t>(VornStatusErrorResource);
        } else {
            result = flags;
        }
    } else {
        result = xEventGroupClearBits(&flag->container, flags);
    }

    if (!is_error(result) && (result & flags) != 0) {
        vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventOut);
    }
    return result;
}

uint32_t vorn_event_flag_get(VornEventFlag* flag) {
    vorn_check(flag != nullptr);
    return in_exception() ? xEventGroupGetBitsFromISR(&flag->container) : xEventGroupGetBits(&flag->container);
}

// Waits for any of `flags`, or all with VornFlagWaitAll, and clears them on success unless
// VornFlagNoClear is given. Example: flags 0x3 in any mode with the group at 0x2 is satisfied and
// returns 0x2. A timeout returns the group's current bits, which fail the test. A zero timeout is
// a poll and reports a resource error instead of a timeout.
uint32_t vorn_event_flag_wait(VornEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    vorn_check(!in_exception());
    vorn_check(flag != nullptr);
    vorn_check((flags & ~VORN_EVENT_FLAG_MASK) == 0);

    bool wait_all = (options & VornFlagWaitAll) != 0;
    bool clear = (options & VornFlagNoClear) == 0;
    uint32_t result =
        xEventGroupWaitBits(&flag->container, flags, clear ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout);

    bool satisfied = wait_all ? (result & flags) == flags : (result & flags) != 0;
    if (!satisfied) {
        return static_cast<uint32_t>(timeout > 0 ? VornStatusErrorTimeout : VornStatusErrorResource);
    }
    // Out is notified on every satisfied wait, even with VornFlagNoClear.
    vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventOut);
    return result;
}

}  // extern "C"
