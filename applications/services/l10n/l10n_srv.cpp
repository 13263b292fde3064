// The localisation service: chooses the locale at start-up, keeps it in the
// configuration file and the backup-SRAM settings block, and stores a new
// one on request.
#include "l10n_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/nvm.h>
#include <toolbox/json_config.h>

#include <stdlib.h>

namespace {

constexpr const char kTag[] = "L10nSrv";
// The start-up choice reads this file and every store writes it, keeping the locale under the
// single key below as the integer value of L10nLocale.
constexpr const char kConfigPath[] = "/data/config.json";
constexpr const char kLocaleKey[] = "locale";

// Both places that remember the locale: the file first, then the block.
void l10n_store_locale(L10nLocale locale) {
    // Neither write is checked. If the file write fails, the block still gets the value, and it
    // becomes the fallback at the next start.
    json_config_write_single_int(kConfigPath, kLocaleKey, locale);
    vorn_hal_nvm_set_locale(locale);
}

// The value from the file wins only when it can be read and is in range. For example, a file value
// of 5 (COUNT is 2) falls back to the block, and a block value of 2 or more falls back to English.
L10nLocale l10n_choose_locale() {
    int value = 0;
    if (json_config_read_single_int(kConfigPath, kLocaleKey, &value, nullptr) == JsonConfigStatusOk &&
        static_cast<unsigned>(value) < L10nLocaleCOUNT) {
        return static_cast<L10nLocale>(value);
    }
    VORN_LOG_W(kTag, "Failed to read locale from storage, using backup RAM");
    const uint32_t stored = vorn_hal_nvm_get_locale();
    if (stored < L10nLocaleCOUNT) return static_cast<L10nLocale>(stored);
    VORN_LOG_W(kTag, "Failed to read locale backup RAM, using default");
    return L10nLocaleEnUs;
}

// Runs on the service thread. The queue holds a pointer to a request on the caller's stack. The
// unlock comes last because it lets the caller return, and after that the request no longer
// exists.
void l10n_srv_handle_request(VornEventLoopObject* object, void* context) {
    (void)object;
    L10nSrv* service = static_cast<L10nSrv*>(context);
    L10nSrvRequest* request = nullptr;
    // The timeout is zero because the loop calls this only when the queue holds an item; an empty
    // queue here is fatal.
    vorn_check(vorn_message_queue_get(service->request_queue, &request, 0) == VornStatusOk);
    if (request->type == L10nSrvRequestTypeSetLocale) {
        l10n_store_locale(static_cast<L10nLocale>(request->data.set_locale.locale));
    }
    vorn_api_lock_unlock(request->lock);
}

}  // namespace

L10nSrv* l10n_srv_alloc(void) {
    L10nSrv* service = static_cast<L10nSrv*>(calloc(1, sizeof(L10nSrv)));
    service->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    // Chosen only here. l10n_set_global_locale stores a new value but never changes
    // service->locale.
    service->locale = l10n_choose_locale();
    // the file gains the key on the first start even when it lacked it
    l10n_store_locale(service->locale);

    service->event_loop = vorn_event_loop_alloc();
    // Capacity 1: a second caller blocks in put until the handler has taken the first request.
    service->request_queue = vorn_message_queue_alloc(1, sizeof(L10nSrvRequest*));
    vorn_event_loop_subscribe_message_queue(service->event_loop, service->request_queue, VornEventLoopEventIn,
                                            l10n_srv_handle_request, service);
    return service;
}

int32_t l10n_srv(void* arg) {
    (void)arg;
    L10nSrv* service = l10n_srv_alloc();
    vorn_record_create(RECORD_L10N, service);
    vorn_event_loop_run(service->event_loop);
    return 0;
}

L10nLocale l10n_get_global_locale(L10nSrv* service) {
    vorn_check(service != nullptr);
    return service->locale;
}

void l10n_set_global_locale(L10nSrv* service, L10nLocale id) {
    vorn_check(service != nullptr);
    vorn_check(id < L10nLocaleCOUNT);
    // The request stays valid on this stack only because this function waits below until the
    // handler unlocks it.
    L10nSrvRequest request = {};
    request.lock = vorn_api_lock_alloc_locked();
    request.type = L10nSrvRequestTypeSetLocale;
    request.data.set_locale.locale = id;
    L10nSrvRequest* pointer = &request;
    vorn_check(vorn_message_queue_put(service->request_queue, &pointer, VornWaitForever) == VornStatusOk);
    vorn_api_lock_wait_unlock_and_free(request.lock);
}
