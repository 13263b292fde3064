// The services table: the services started by the "Init" thread, in launch
// order, each on its own thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CorvaneInternalApplicationFlagDefault = 0,
    CorvaneInternalApplicationFlagInsomniaSafe = 1,
} CorvaneInternalApplicationFlag;

typedef struct {
    // Entry function; receives a null context and never returns. NULL when
    // the service is not built into this image.
    VornThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    CorvaneInternalApplicationFlag flags;
} CorvaneInternalApplication;

#define CORVANE_SERVICES_COUNT 7

extern const CorvaneInternalApplication CORVANE_SERVICES[CORVANE_SERVICES_COUNT];

// The record each service of the table creates, in table order; NULL for a
// service that creates none. Start-up marks the records of the services
// missing from the image, so that opening one fails at once.
extern const char* const CORVANE_SERVICE_RECORDS[CORVANE_SERVICES_COUNT];

// Service entry functions. Each is provided by its service; a service that
// is not linked into the image leaves its table entry without entry.
int32_t l10n_srv(void* context);
int32_t storage_srv(void* context);
int32_t power_srv_app(void* context);
int32_t back_display_srv(void* context);
int32_t front_display_srv(void* context);
int32_t gui_srv(void* context);
int32_t updater_srv(void* context);

#ifdef __cplusplus
}
#endif
