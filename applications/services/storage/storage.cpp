// Storage service: construction and the request loop.
#include "storage_i.h"
#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/message_queue.h>
#include <core/record.h>

#include <stdlib.h>

// Allocates the service state: the request queue, the event hub, two path buffers reserved up
// front, and one data entry per volume, each initialised and timestamped before the volumes are
// bound.
extern "C" Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(malloc(sizeof(Storage)));
    app->message_queue = vorn_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = vorn_pubsub_alloc();
    app->path_aliased = vorn_string_alloc();
    vorn_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    app->path_storage = vorn_string_alloc();
    vorn_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);

    for (size_t i = 0; i < ST_MAX; i++) {
        storage_data_init(&app->storage[i]);
        storage_data_timestamp(&app->storage[i]);
    }

    // The backup volume gets argument 0 and the main volume argument 1, and both are left
    // writable.
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    app->storage[ST_BKP].read_only = false;
    app->storage[ST_EXT].read_only = false;

    storage_ext_start(app);

    storage_posix_init(app);
    return app;
}

extern "C" int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    // The record is created only after construction has finished, so a client that opens it finds
    // a fully built service.
    vorn_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    // Requests are handled one at a time, in queue order, on this thread.
    while (true) {
        if (vorn_message_queue_get(app->message_queue, &message, VornWaitForever) == VornStatusOk) {
            storage_process_message(app, &message);
        }
    }
    return 0;
}
