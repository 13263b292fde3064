// VornStreamBuffer: a byte stream with a receive trigger level.
#pragma once

#include <core/base.h>
#include <core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornStreamBuffer VornStreamBuffer;

VornStreamBuffer* vorn_stream_buffer_alloc(size_t size, size_t trigger_level);
void vorn_stream_buffer_free(VornStreamBuffer* stream_buffer);
// Bytes written; from an interrupt the timeout is ignored.
size_t vorn_stream_buffer_send(VornStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
size_t vorn_stream_buffer_receive(VornStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
size_t vorn_stream_buffer_bytes_available(VornStreamBuffer* stream_buffer);
size_t vorn_stream_buffer_spaces_available(VornStreamBuffer* stream_buffer);

// In: bytes available; Out: free space.
extern const VornEventLoopContract vorn_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
