// Localisation internals: the service record, its requests and the list of built-in tables.
#pragma once

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include "l10n.h"

#ifdef __cplusplus
extern "C" {
#endif

#define L10N_APP_LIST_COUNT 4u

typedef struct {
    const char* app_id;
    L10nLocale locale;
    const L10nTable* table;
} L10nAppListEntry;

extern const L10nAppListEntry L10N_APP_LIST[L10N_APP_LIST_COUNT];

struct L10nSrv {
    VornEventLoop* event_loop;
    VornMessageQueue* request_queue;  // one L10nSrvRequest* at a time
    L10nLocale locale;
    Storage* storage;
};

typedef enum : uint8_t {
    L10nSrvRequestTypeSetLocale = 0,
} L10nSrvRequestType;

typedef struct {
    VornApiLock lock;
    uint8_t type;  // L10nSrvRequestType
    union {
        struct {
            uint8_t locale;  // L10nLocale
        } set_locale;
    } data;
} L10nSrvRequest;

// Chooses the locale (configuration file, then backup SRAM, then English),
// writes it back to both places and sets up the loop and the queue.
L10nSrv* l10n_srv_alloc(void);

#ifdef __cplusplus
}
#endif
