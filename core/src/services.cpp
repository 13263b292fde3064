// The services table.
//
// Entry functions are weak references: a service that is not linked into
// the image leaves a null entry, which start-up reports instead of running,
// and opening the record that service would create crashes at once. A
// program that runs the table links every service with
// corvane_link_services (core/CMakeLists.txt); test programs may link fewer.

#include <core/services.h>

extern "C" {
int32_t l10n_srv(void* context) __attribute__((weak));
int32_t storage_srv(void* context) __attribute__((weak));
int32_t power_srv_app(void* context) __attribute__((weak));
int32_t back_display_srv(void* context) __attribute__((weak));
int32_t front_display_srv(void* context) __attribute__((weak));
int32_t gui_srv(void* context) __attribute__((weak));
int32_t updater_srv(void* context) __attribute__((weak));
}

const CorvaneInternalApplication CORVANE_SERVICES[CORVANE_SERVICES_COUNT] = {
    {l10n_srv, "L10nSrv", "l10n", 2048, CorvaneInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, CorvaneInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, CorvaneInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, CorvaneInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, CorvaneInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, CorvaneInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 2048, CorvaneInternalApplicationFlagDefault},
};

const char* const CORVANE_SERVICE_RECORDS[CORVANE_SERVICES_COUNT] = {
    "l10n", "storage", "power", "back_display", "front_display", "gui", nullptr,
};
