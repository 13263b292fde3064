// VornSemaphore over the kernel's binary and counting semaphores.
#include <core/semaphore.h>

#include <core/check.h>

#include <stdlib.h>

#include "corvane_kernel.h"

// max_count is kept because get_space derives the remaining room as max_count minus the current
// count.
struct VornSemaphore {
    StaticSemaphore_t container;
    VornEventLoopLink event_loop_link;
    uint32_t max_count;
};

namespace {

bool in_exception() {
    return xPortIsInsideInterrupt() == pdTRUE;
}

VornEventLoopLink* get_link(VornEventLoopObject* object) {
    return &static_cast<VornSemaphore*>(object)->event_loop_link;
}

// Tells the event loop whether an event is ready: In while a token can be taken, Out while a token
// can still be given below max_count; any other event crashes.
bool get_level(VornEventLoopObject* object, VornEventLoopEvent event) {
    auto* semaphore = static_cast<VornSemaphore*>(object);
    if (event == VornEventLoopEventIn) return vorn_semaphore_get_count(semaphore) > 0;
    if (event == VornEventLoopEventOut) return vorn_semaphore_get_space(semaphore) > 0;
    vorn_crash(nullptr);
}

}  // namespace

extern "C" {

const VornEventLoopContract vorn_semaphore_event_loop_contract = {get_link, get_level};

VornSemaphore* vorn_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vorn_check(!in_exception());
    vorn_check(max_count > 0 && initial_count <= max_count);

    auto* semaphore = static_cast<VornSemaphore*>(malloc(sizeof(VornSemaphore)));
    SemaphoreHandle_t handle;
    // A maximum of 1 uses a binary semaphore, which the kernel creates empty, so an initial count
    // of 1 is given once afterwards; larger maxima use a counting semaphore seeded directly, e.g.
    // alloc(5, 2) starts with 2 of 5 tokens.
    if (max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&semaphore->container);
        vorn_check(handle == &semaphore->container);
        if (initial_count == 1) vorn_check(xSemaphoreGive(handle) == pdPASS);
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
        vorn_check(handle == &semaphore->container);
    }
    semaphore->event_loop_link = {nullptr, nullptr};
    semaphore->max_count = max_count;
    return semaphore;
}

void vorn_semaphore_free(VornSemaphore* semaphore) {
    vorn_check(!in_exception());
    vorn_check(semaphore != nullptr);
    vorn_check(semaphore->event_loop_link.item_in == nullptr);
    vorn_check(semaphore->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(&semaphore->container);
    free(semaphore);
}

VornStatus vorn_semaphore_acquire(VornSemaphore* semaphore, uint32_t timeout) {
    vorn_check(semaphore != nullptr);

    // Inside an interrupt the take cannot wait, so only timeout 0 is accepted.
    if (in_exception()) {
        if (timeout != 0) return VornStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(&semaphore->container, &woken) != pdPASS) {
            return VornStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreTake(&semaphore->container, timeout) != pdPASS) {
        // Timeout 0 with no token yields Resource; a nonzero wait that runs out yields Timeout.
        return timeout != 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
    }

    vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

VornStatus vorn_semaphore_release(VornSemaphore* semaphore) {
    vorn_check(semaphore != nullptr);

    // Release never blocks and takes no timeout; giving to a semaphore already at its maximum
    // fails with Resource.
    if (in_exception()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(&semaphore->container, &woken) != pdPASS) {
            return VornStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreGive(&semaphore->container) != pdPASS) {
        return VornStatusErrorResource;
    }

    vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

uint32_t vorn_semaphore_get_count(VornSemaphore* semaphore) {
    vorn_check(semaphore != nullptr);
    // Inside an interrupt the count is read through the queue ISR call, which for a semaphore
    // returns the number of tokens available.
    return in_exception() ? uxQueueMessagesWaitingFromISR(&semaphore->container)
                          : uxSemaphoreGetCount(&semaphore->container);
}

uint32_t vorn_semaphore_get_space(VornSemaphore* semaphore) {
    vorn_check(semaphore != nullptr);
    // For example, max_count 5 with 2 tokens held gives space 3.
    return semaphore->max_count - vorn_semaphore_get_count(semaphore);
}

}  // extern "C"
