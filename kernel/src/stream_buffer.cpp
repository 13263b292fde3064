// Corvane kernel: byte stream buffers.
//
// A ring of size + 1 bytes (one byte stays free to tell full from empty).
// A receiver blocks only while the buffer is empty and is woken once the
// bytes available reach the trigger level; after a timeout it takes what is
// there. A sender waits until its whole message fits (at most the buffer
// size), or until the timeout, and then writes what fits.

#include <string.h>

#include "kernel_private.hpp"

using namespace kernel;

namespace {

// Counts the bytes stored from head to tail with wrap-around. Example: length 9 (size 8), head 6,
// tail 2 gives 9 - 6 + 2 = 5.
size_t available(const KernelStreamBuffer* stream) {
    return stream->tail >= stream->head ? stream->tail - stream->head : stream->length - stream->head + stream->tail;
}

// One slot is always kept free, so head == tail means empty. With length 9 and 5 bytes stored
// there are 9 - 1 - 5 = 3 spaces.
size_t spaces(const KernelStreamBuffer* stream) {
    return stream->length - 1 - available(stream);
}

// Writes as many bytes as fit and returns how many were written; a short write is normal, not an
// error.
size_t write_bytes(KernelStreamBuffer* stream, const uint8_t* data, size_t length) {
    const size_t count = length < spaces(stream) ? length : spaces(stream);
    if (count == 0) return 0;
    // The copy is split at the end of storage. Example: length 9, tail 7, count 4: the first 2
    // bytes go to slots 7 and 8, the other 2 go to slots 0 and 1, and tail becomes (7 + 4) % 9 =
    // 2. When nothing wraps, the second memcpy copies zero bytes.
    size_t first = stream->length - stream->tail;
    if (first > count) first = count;
    memcpy(stream->storage + stream->tail, data, first);
    memcpy(stream->storage, data + first, count - first);
    stream->tail = (stream->tail + count) % stream->length;
    return count;
}

// Reads up to length bytes, fewer when fewer are stored. It uses the same two-part copy as
// write_bytes, with head advancing instead of tail.
size_t read_bytes(KernelStreamBuffer* stream, uint8_t* data, size_t length) {
    const size_t count = length < available(stream) ? length : available(stream);
    if (count == 0) return 0;
    size_t first = stream->length - stream->head;
    if (first > count) first = count;
    memcpy(data, stream->storage + stream->head, first);
    memcpy(data + first, stream->storage, count - first);
    stream->head = (stream->head + count) % stream->length;
    return count;
}

// After a write: wake the receiver once the trigger level is reached.
bool after_write(KernelStreamBuffer* stream, size_t written) {
    if (written == 0 || available(stream) < stream->trigger_level) return false;
    return wake_first(&stream->waiting_receiver);
}

// Any read frees room, so the first waiting sender is woken to re-check whether its message now
// fits.
bool after_read(KernelStreamBuffer* stream, size_t read) {
    if (read == 0) return false;
    return wake_first(&stream->waiting_sender);
}

}  // namespace

extern "C" StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                                          StaticStreamBuffer_t* buffer) {
    // trigger_level may not exceed size. Storage must provide size + 1 bytes, because the indices
    // run from 0 to size.
    if (buffer == nullptr || storage == nullptr || size == 0 || trigger_level > size) return nullptr;
    memset(buffer, 0, sizeof(*buffer));
    buffer->storage = storage;
    buffer->length = size + 1;
    // A trigger level of 0 is stored as 1, so after_write wakes a receiver on the first byte.
    buffer->trigger_level = trigger_level == 0 ? 1 : trigger_level;
    list_init(&buffer->waiting_receiver);
    list_init(&buffer->waiting_sender);
    return buffer;
}

extern "C" void vStreamBufferDelete(StreamBufferHandle_t stream) {
    KERNEL_ASSERT(stream != nullptr);
    Critical critical;
    KERNEL_ASSERT(list_empty(&stream->waiting_receiver) && list_empty(&stream->waiting_sender));
    // As with queues, no task may be waiting and the caller's memory is kept; only length is
    // cleared.
    stream->length = 0;
}

extern "C" size_t xStreamBufferSend(StreamBufferHandle_t stream, const void* data, size_t length, TickType_t ticks) {
    KERNEL_ASSERT(stream != nullptr && (data != nullptr || length == 0));
    assert_can_block(ticks);
    // required caps the wait condition at the buffer size. A message longer than the buffer waits
    // for an empty buffer and then writes only size bytes. Example: size 8 and length 20 waits for
    // 8 free bytes and returns 8.
    const size_t size = stream->length - 1;
    const size_t required = length < size ? length : size;
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        TickType_t remaining = ticks;
        bool give_up = false;
        // The timeout is started or checked only while space is short. Once there is room, the
        // write happens whatever the time.
        if (spaces(stream) < required) {
            if (first) {
                // With ticks 0 the sender gives up at once and writes whatever fits, possibly 0
                // bytes.
                give_up = ticks == 0;
                timeout_start(&timeout, ticks);
                first = false;
            } else {
                give_up = timeout_expired(&timeout, &remaining);
            }
        }
        if (spaces(stream) >= required || give_up) {
            // The full length is passed rather than required, so a give-up write still stores as
            // much as fits, and the return value tells how much.
            const size_t written = write_bytes(stream, static_cast<const uint8_t*>(data), length);
            if (after_write(stream, written)) request_switch();
            return written;
        }
        block_current(&stream->waiting_sender, remaining, eWaitStreamSend, stream);
    }
}

// Never waits: it writes what fits and may set *higher_priority_task_woken to pdTRUE, but never
// clears it.
extern "C" size_t xStreamBufferSendFromISR(StreamBufferHandle_t stream, const void* data, size_t length,
                                           BaseType_t* higher_priority_task_woken) {
    KERNEL_ASSERT(stream != nullptr && (data != nullptr || length == 0));
    assert_in_isr_context();
    IsrCritical critical;
    const size_t written = write_bytes(stream, static_cast<const uint8_t*>(data), length);
    if (after_write(stream, written) && higher_priority_task_woken != nullptr) *higher_priority_task_woken = pdTRUE;
    return written;
}

// A receiver waits only while the buffer is empty. Any stored byte is returned at once, even below
// the trigger level, which only governs when after_write wakes a blocked receiver.
extern "C" size_t xStreamBufferReceive(StreamBufferHandle_t stream, void* data, size_t length, TickType_t ticks) {
    KERNEL_ASSERT(stream != nullptr && (data != nullptr || length == 0));
    assert_can_block(ticks);
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        TickType_t remaining = ticks;
        bool give_up = false;
        if (available(stream) == 0) {
            if (first) {
                give_up = ticks == 0;
                timeout_start(&timeout, ticks);
                first = false;
            } else {
                give_up = timeout_expired(&timeout, &remaining);
            }
        }
        if (available(stream) > 0 || give_up) {
            // When giving up on an empty buffer, this read returns 0.
            const size_t read = read_bytes(stream, static_cast<uint8_t*>(data), length);
            if (after_read(stream, read)) request_switch();
            return read;
        }
        block_current(&stream->waiting_receiver, remaining, eWaitStreamReceive, stream);
    }
}

extern "C" size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t stream, void* data, size_t length,
                                              BaseType_t* higher_priority_task_woken) {
    KERNEL_ASSERT(stream != nullptr && (data != nullptr || length == 0));
    assert_in_isr_context();
    IsrCritical critical;
    const size_t read = read_bytes(stream, static_cast<uint8_t*>(data), length);
    if (after_read(stream, read) && higher_priority_task_woken != nullptr) *higher_priority_task_woken = pdTRUE;
    return read;
}

extern "C" size_t xStreamBufferBytesAvailable(StreamBufferHandle_t stream) {
    KERNEL_ASSERT(stream != nullptr);
    IsrCritical critical;
    return available(stream);
}

extern "C" size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t stream) {
    KERNEL_ASSERT(stream != nullptr);
    IsrCritical critical;
    return spaces(stream);
}

// As at creation, 0 becomes 1. A level above size is refused and the old level is kept.
extern "C" BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t stream, size_t trigger_level) {
    KERNEL_ASSERT(stream != nullptr);
    Critical critical;
    if (trigger_level == 0) trigger_level = 1;
    if (trigger_level > stream->length - 1) return pdFALSE;
    stream->trigger_level = trigger_level;
    return pdTRUE;
}

// Returns pdFAIL while any task waits on either side. Otherwise, setting head equal to tail
// empties the buffer.
extern "C" BaseType_t xStreamBufferReset(StreamBufferHandle_t stream) {
    KERNEL_ASSERT(stream != nullptr);
    Critical critical;
    if (!list_empty(&stream->waiting_receiver) || !list_empty(&stream->waiting_sender)) return pdFAIL;
    stream->head = 0;
    stream->tail = 0;
    return pdPASS;
}

extern "C" BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t stream) {
    KERNEL_ASSERT(stream != nullptr);
    IsrCritical critical;
    return available(stream) == 0 ? pdTRUE : pdFALSE;
}

// Full means spaces is 0, that is, size bytes are stored.
extern "C" BaseType_t xStreamBufferIsFull(StreamBufferHandle_t stream) {
    KERNEL_ASSERT(stream != nullptr);
    IsrCritical critical;
    return spaces(stream) == 0 ? pdTRUE : pdFALSE;
}
