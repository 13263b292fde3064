// VornMessageQueue: a FIFO of fixed-size messages.
#pragma once

#include <core/base.h>
#include <core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornMessageQueue VornMessageQueue;

VornMessageQueue* vorn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Frees an unsubscribed queue (the system itself never frees queues).
void vorn_message_queue_free(VornMessageQueue* queue);
VornStatus vorn_message_queue_put(VornMessageQueue* queue, const void* msg, uint32_t timeout);
VornStatus vorn_message_queue_get(VornMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t vorn_message_queue_get_capacity(VornMessageQueue* queue);
uint32_t vorn_message_queue_get_message_size(VornMessageQueue* queue);
uint32_t vorn_message_queue_get_count(VornMessageQueue* queue);
uint32_t vorn_message_queue_get_space(VornMessageQueue* queue);

// In: a message can be taken; Out: a message can be put.
extern const VornEventLoopContract vorn_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
