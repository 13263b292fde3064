// The updater service.

#include "updater.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>
#include <core/string.h>
#include <storage/storage.h>

#include <stdlib.h>

#include "update_task.h"

namespace {

constexpr const char* kTag = "Updater";

}  // namespace

struct Updater {
    Storage* storage;
    VornEventLoop* event_loop;
    UpdateTask* update_task;
    VornString* startup_arg;  // kept, not used
    VornString* last_report;  // the last progress line logged
};

void updater_task_on_progress(const char* status, uint8_t percent, bool failed, void* context) {
    vorn_check(context);
    Updater* updater = static_cast<Updater*>(context);
    // an error text carries its stage code on a second line; the log keeps
    // one line per report
    VornString* text = vorn_string_alloc_set_str(status ? status : (failed ? "Unknown error" : "Unknown stage"));
    for (size_t index = 0; index < vorn_string_size(text); index++) {
        if (vorn_string_get_char(text, index) == '\n') vorn_string_replace_at(text, index, 1, " ");
    }
    VornString* report = vorn_string_alloc();
    if (failed) {
        vorn_string_printf(report, "Error: %s, failed at %d%%", vorn_string_get_cstr(text), percent);
    } else {
        vorn_string_printf(report, "%s, update progress: %d%%", vorn_string_get_cstr(text), percent);
    }
    // the worker reports often; the log keeps the reports that change
    // something a person would see
    if (vorn_string_cmp(report, updater->last_report) != 0) {
        VORN_LOG_I(kTag, "%s", vorn_string_get_cstr(report));
        vorn_string_set(updater->last_report, report);
    }
    vorn_string_free(report);
    vorn_string_free(text);
}

Updater* updater_alloc(const char* arg) {
    Updater* updater = static_cast<Updater*>(malloc(sizeof(Updater)));
    updater->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    updater->startup_arg = vorn_string_alloc_set_str(arg ? arg : "");
    updater->last_report = vorn_string_alloc();
    updater->update_task = update_task_alloc();
    updater->event_loop = vorn_event_loop_alloc();
    update_task_set_progress_cb(updater->update_task, updater_task_on_progress, updater);
    update_task_start(updater->update_task);
    return updater;
}

void updater_free(Updater* updater) {
    vorn_check(updater);
    update_task_set_progress_cb(updater->update_task, nullptr, nullptr);
    update_task_free(updater->update_task);
    vorn_event_loop_free(updater->event_loop);
    vorn_string_free(updater->startup_arg);
    vorn_string_free(updater->last_report);
    vorn_record_close(RECORD_STORAGE);
    free(updater);
}

int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(static_cast<const char*>(arg));
    vorn_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}
