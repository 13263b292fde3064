// VornStreamBuffer: one heap block holding the kernel stream buffer, the
// event-loop link and the size + 1 bytes of storage.
#include <core/stream_buffer.h>

#include <core/check.h>

#include <stdlib.h>

#include "corvane_kernel.h"

// trigger_level is stored because send uses it to decide when to wake the event loop; the storage
// array trails the struct in the same allocation.
struct VornStreamBuffer {
    StaticStreamBuffer_t container;
    VornEventLoopLink event_loop_link;
    size_t trigger_level;
    uint8_t storage[];
};

namespace {

bool in_exception() {
    return xPortIsInsideInterrupt() == pdTRUE;
}

VornEventLoopLink* get_link(VornEventLoopObject* object) {
    return &static_cast<VornStreamBuffer*>(object)->event_loop_link;
}

// In is ready while any byte is readable and Out while any space remains; this level test ignores
// trigger_level, and other events crash.
bool get_level(VornEventLoopObject* object, VornEventLoopEvent event) {
    auto* stream_buffer = static_cast<VornStreamBuffer*>(object);
    if (event == VornEventLoopEventIn) return vorn_stream_buffer_bytes_available(stream_buffer) > 0;
    if (event == VornEventLoopEventOut) return vorn_stream_buffer_spaces_available(stream_buffer) > 0;
    vorn_crash(nullptr);
}

}  // namespace

extern "C" {

const VornEventLoopContract vorn_stream_buffer_event_loop_contract = {get_link, get_level};

VornStreamBuffer* vorn_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vorn_check(size != 0);
    auto* stream_buffer = static_cast<VornStreamBuffer*>(malloc(sizeof(VornStreamBuffer) + size + 1));
    // Static creation returns the address of the container on success, which confirms the buffer
    // was built in place.
    vorn_check(xStreamBufferCreateStatic(size, trigger_level, stream_buffer->storage, &stream_buffer->container) ==
               &stream_buffer->container);
    stream_buffer->event_loop_link = {nullptr, nullptr};
    stream_buffer->trigger_level = trigger_level;
    return stream_buffer;
}

void vorn_stream_buffer_free(VornStreamBuffer* stream_buffer) {
    vorn_check(stream_buffer != nullptr);
    vorn_check(stream_buffer->event_loop_link.item_in == nullptr);
    vorn_check(stream_buffer->event_loop_link.item_out == nullptr);
    vStreamBufferDelete(&stream_buffer->container);
    free(stream_buffer);
}

size_t vorn_stream_buffer_send(VornStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    vorn_check(stream_buffer != nullptr);

    size_t written;
    // Inside an interrupt the send cannot wait and timeout is unused; the result may be fewer than
    // length bytes when space runs short.
    if (in_exception()) {
        BaseType_t woken = pdFALSE;
        written = xStreamBufferSendFromISR(&stream_buffer->container, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        written = xStreamBufferSend(&stream_buffer->container, data, length, timeout);
    }

    // In is signalled only once the buffered bytes reach trigger_level: with trigger 4, a 3-byte
    // send stays quiet and a further 1-byte send notifies; with trigger 0, any nonzero write
    // notifies.
    if (written > 0 && vorn_stream_buffer_bytes_available(stream_buffer) >= stream_buffer->trigger_level) {
        vorn_event_loop_link_notify(&stream_buffer->event_loop_link, VornEventLoopEventIn);
    }
    return written;
}

size_t vorn_stream_buffer_receive(VornStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    vorn_check(stream_buffer != nullptr);

    size_t received;
    if (in_exception()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(&stream_buffer->container, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(&stream_buffer->container, data, length, timeout);
    }

    // Any received byte frees room, so Out is signalled; a zero result from an empty buffer or an
    // expired wait signals nothing.
    if (received > 0) {
        vorn_event_loop_link_notify(&stream_buffer->event_loop_link, VornEventLoopEventOut);
    }
    return received;
}

size_t vorn_stream_buffer_bytes_available(VornStreamBuffer* stream_buffer) {
    vorn_check(stream_buffer != nullptr);
    return xStreamBufferBytesAvailable(&stream_buffer->container);
}

size_t vorn_stream_buffer_spaces_available(VornStreamBuffer* stream_buffer) {
    vorn_check(stream_buffer != nullptr);
    return xStreamBufferSpacesAvailable(&stream_buffer->container);
}

}  // extern "C"
