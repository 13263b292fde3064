// VornPubSub: a list of subscriptions (newest first) under a mutex that is
// held while the callbacks run.
#include <core/pubsub.h>

#include <core/check.h>
#include <core/mutex.h>

#include <stdlib.h>

// One node per subscriber in a singly linked list; the node pointer itself is the handle that
// subscribe returns and unsubscribe takes back.
struct VornPubSubSubscription {
    VornPubSubCallback callback;
    void* callback_context;
    VornPubSubSubscription* next;
};

struct VornPubSub {
    VornPubSubSubscription* items;
    // A normal, non-recursive mutex guards items and stays held while callbacks run, so a callback
    // must not subscribe, unsubscribe or publish on the same pubsub.
    VornMutex* mutex;
};

extern "C" {

VornPubSub* vorn_pubsub_alloc(void) {
    auto* pubsub = static_cast<VornPubSub*>(malloc(sizeof(VornPubSub)));
    pubsub->items = nullptr;
    pubsub->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    return pubsub;
}

VornPubSubSubscription* vorn_pubsub_subscribe(VornPubSub* pubsub, VornPubSubCallback callback, void* callback_context) {
    vorn_check(pubsub != nullptr);
    vorn_check(callback != nullptr);
    vorn_check(vorn_mutex_acquire(pubsub->mutex, VornWaitForever) == VornStatusOk);

    auto* subscription = static_cast<VornPubSubSubscription*>(malloc(sizeof(VornPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = callback_context;
    // Each new subscription is pushed at the head, so publish calls the newest subscriber first.
    subscription->next = pubsub->items;
    pubsub->items = subscription;

    vorn_check(vorn_mutex_release(pubsub->mutex) == VornStatusOk);
    return subscription;
}

void vorn_pubsub_unsubscribe(VornPubSub* pubsub, VornPubSubSubscription* subscription) {
    vorn_assert(pubsub != nullptr);
    vorn_assert(subscription != nullptr);
    vorn_check(vorn_mutex_acquire(pubsub->mutex, VornWaitForever) == VornStatusOk);

    bool found = false;
    // Walking by pointer-to-link lets removal of the head and of an inner node take the same path.
    for (VornPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if (*link == subscription) {
            *link = subscription->next;
            found = true;
            break;
        }
    }

    vorn_check(vorn_mutex_release(pubsub->mutex) == VornStatusOk);
    // Checked after the lock is released but before free, so an unknown subscription fails the
    // check instead of being freed.
    vorn_check(found);
    free(subscription);
}

void vorn_pubsub_publish(VornPubSub* pubsub, const void* message) {
    vorn_check(pubsub != nullptr);
    vorn_check(vorn_mutex_acquire(pubsub->mutex, VornWaitForever) == VornStatusOk);
    for (VornPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    vorn_check(vorn_mutex_release(pubsub->mutex) == VornStatusOk);
}

}  // extern "C"
