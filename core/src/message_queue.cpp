// VornMessageQueue: one heap block holding the kernel queue, the event-loop
// link and the message storage.
#include <core/message_queue.h>

#include <core/check.h>
#include <core/kernel.h>

#include <stdlib.h>

#include "corvane_kernel.h"

// The kernel queue in container uses the trailing storage array as its ring of msg_count *
// msg_size bytes, so header and messages are one allocation that is freed as a whole, and storage
// must stay the last member.
struct VornMessageQueue {
    StaticQueue_t container;
    VornEventLoopLink event_loop_link;
    // msg_count and msg_size are kept here because capacity, message size and the interrupt-side
    // free-space count are read from these fields rather than asked of the kernel.
    uint32_t msg_count;
    uint32_t msg_size;
    uint8_t storage[];
};

namespace {

VornEventLoopLink* get_link(VornEventLoopObject* object) {
    return &static_cast<VornMessageQueue*>(object)->event_loop_link;
}

// Tells the event loop whether an event is ready now: In while at least one message is queued, Out
// while at least one slot is free; any other event value crashes.
bool get_level(VornEventLoopObject* object, VornEventLoopEvent event) {
    auto* queue = static_cast<VornMessageQueue*>(object);
    if (event == VornEventLoopEventIn) return vorn_message_queue_get_count(queue) > 0;
    if (event == VornEventLoopEventOut) return vorn_message_queue_get_space(queue) > 0;
    vorn_crash(nullptr);
}

}  // namespace

extern "C" {

const VornEventLoopContract vorn_message_queue_event_loop_contract = {get_link, get_level};

VornMessageQueue* vorn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(msg_count > 0 && msg_size > 0);

    // The count is widened before multiplying so the product is computed in size_t; for example 8
    // messages of 16 bytes give 128 bytes appended to the struct.
    size_t storage_size = static_cast<size_t>(msg_count) * msg_size;
    auto* queue = static_cast<VornMessageQueue*>(malloc(sizeof(VornMessageQueue) + storage_size));
    // Static creation returns the address of the container on success, so comparing against it
    // confirms the queue was built in place.
    vorn_check(xQueueCreateStatic(msg_count, msg_size, queue->storage, &queue->container) == &queue->container);
    queue->event_loop_link = {nullptr, nullptr};
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    return queue;
}

void vorn_message_queue_free(VornMessageQueue* queue) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(queue != nullptr);
    vorn_check(queue->event_loop_link.item_in == nullptr);
    vorn_check(queue->event_loop_link.item_out == nullptr);
    vQueueDelete(&queue->container);
    free(queue);
}

VornStatus vorn_message_queue_put(VornMessageQueue* queue, const void* msg, uint32_t timeout) {
    vorn_check(queue != nullptr);
    if (msg == nullptr) return VornStatusErrorParameter;

    // With interrupts masked or inside an interrupt the call cannot block, so only timeout 0 is
    // accepted and the ISR variant is used; a higher-priority task it woke is switched to on exit.
    if (vorn_kernel_is_irq_or_masked()) {
        if (timeout != 0) return VornStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(&queue->container, msg, &woken) != pdPASS) {
            return VornStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if (xQueueSendToBack(&queue->container, msg, timeout) != pdPASS) {
        // A failed send with timeout 0 means the queue was full at once (Resource); with a nonzero
        // timeout it means the wait ran out (Timeout).
        return timeout != 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
    }

    // Reached only after a successful send, so the event loop is told that data is in.
    vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

VornStatus vorn_message_queue_get(VornMessageQueue* queue, void* msg, uint32_t timeout) {
    vorn_check(queue != nullptr);
    if (msg == nullptr) return VornStatusErrorParameter;

    if (vorn_kernel_is_irq_or_masked()) {
        if (timeout != 0) return VornStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(&queue->container, msg, &woken) != pdPASS) {
            return VornStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if (xQueueReceive(&queue->container, msg, timeout) != pdPASS) {
        return timeout != 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
    }

    // A successful receive frees a slot, so the Out side is signalled, mirroring put.
    vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

uint32_t vorn_message_queue_get_capacity(VornMessageQueue* queue) {
    vorn_check(queue != nullptr);
    return queue->msg_count;
}

uint32_t vorn_message_queue_get_message_size(VornMessageQueue* queue) {
    vorn_check(queue != nullptr);
    return queue->msg_size;
}

uint32_t vorn_message_queue_get_count(VornMessageQueue* queue) {
    vorn_check(queue != nullptr);
    return vorn_kernel_is_irq_or_masked() ? uxQueueMessagesWaitingFromISR(&queue->container)
                                          : uxQueueMessagesWaiting(&queue->container);
}

uint32_t vorn_message_queue_get_space(VornMessageQueue* queue) {
    vorn_check(queue != nullptr);
    // Space is capacity minus the queued count, read with BASEPRI raised so the count is taken
    // under the kernel's interrupt mask; from a task the kernel answers directly.
    if (vorn_kernel_is_irq_or_masked()) {
        UBaseType_t mask = ulPortRaiseBASEPRI();
        uint32_t space = queue->msg_count - uxQueueMessagesWaitingFromISR(&queue->container);
        vPortSetBASEPRI(mask);
        return space;
    }
    return uxQueueSpacesAvailable(&queue->container);
}

}  // extern "C"
