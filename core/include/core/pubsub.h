// VornPubSub: a hub on which a producer publishes a message to every
// subscribed callback.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VornPubSubCallback)(const void* message, void* context);

typedef struct VornPubSubSubscription VornPubSubSubscription;
typedef struct VornPubSub VornPubSub;

VornPubSub* vorn_pubsub_alloc(void);
VornPubSubSubscription* vorn_pubsub_subscribe(VornPubSub* pubsub, VornPubSubCallback callback, void* callback_context);
void vorn_pubsub_unsubscribe(VornPubSub* pubsub, VornPubSubSubscription* subscription);
// Calls every callback, newest subscription first, on the calling thread.
// A callback must not subscribe, unsubscribe or publish on the same hub.
void vorn_pubsub_publish(VornPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
