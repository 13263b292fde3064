// What an object needs so that an event loop can wait on it: a link back to
// the loop's subscriptions (one per direction) and a contract that finds the
// link and reports whether a direction's condition holds now.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornEventLoopEventIn = 0x00000001u,   // the object can be read or taken from
    VornEventLoopEventOut = 0x00000002u,  // it can be written or given to
    VornEventLoopEventMask = 0x00000003u,
    VornEventLoopEventFlagEdge = 0x00000004u,
    VornEventLoopEventFlagOnce = 0x00000008u,
    VornEventLoopEventFlagMask = 0xFFFFFFFCu,
    VornEventLoopEventReserved = 0xFFFFFFFFu,
} VornEventLoopEvent;

// An object an event loop can wait on (message queue, semaphore, stream
// buffer, ...).
typedef void VornEventLoopObject;

typedef struct VornEventLoopItem VornEventLoopItem;

typedef struct {
    VornEventLoopItem* item_in;   // subscription for In, or NULL
    VornEventLoopItem* item_out;  // subscription for Out, or NULL
} VornEventLoopLink;

typedef VornEventLoopLink* (*VornEventLoopContractGetLink)(VornEventLoopObject* object);
typedef bool (*VornEventLoopContractGetLevel)(VornEventLoopObject* object, VornEventLoopEvent event);

typedef struct {
    VornEventLoopContractGetLink get_link;
    VornEventLoopContractGetLevel get_level;
} VornEventLoopContract;

// Called by the objects after every successful operation that changes what
// a waiter could do next (also from interrupts). Provided by the event loop.
void vorn_event_loop_link_notify(VornEventLoopLink* link, VornEventLoopEvent event);

#ifdef __cplusplus
}
#endif
