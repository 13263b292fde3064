// The record registry: a mutex and a list of entries keyed by name. An
// entry is created by whichever comes first, create or open, and is never
// removed; openers wait on the entry's ready flag outside the registry lock.
// A record whose owning service is not in the image is known at start-up:
// opening it crashes with both names instead of waiting for ever.
#include <core/record.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/mutex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "deadlock_i.h"
#include "record_i.h"

namespace {

constexpr uint32_t kRecordReady = 1u << 0;

struct VornRecordData {
    VornEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct RecordEntry {
    RecordEntry* next;
    char* name;
    VornRecordData record;
    // The service that would create the record but is not in the image;
    // NULL when the record may still be created.
    const char* absent_owner;
};

struct VornRecord {
    VornMutex* mutex;
    RecordEntry* records;
};

VornRecord* vorn_record = nullptr;

void lock() {
    vorn_check(vorn_mutex_acquire(vorn_record->mutex, VornWaitForever) == VornStatusOk);
}

void unlock() {
    vorn_check(vorn_mutex_release(vorn_record->mutex) == VornStatusOk);
}

RecordEntry* find(const char* name) {
    for (RecordEntry* entry = vorn_record->records; entry; entry = entry->next) {
        if (strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

RecordEntry* find_or_create(const char* name) {
    RecordEntry* entry = find(name);
    if (entry == nullptr) {
        entry = static_cast<RecordEntry*>(malloc(sizeof(RecordEntry)));
        entry->name = strdup(name);
        entry->record.flags = vorn_event_flag_alloc();
        entry->record.data = nullptr;
        entry->record.holders_count = 0;
        entry->absent_owner = nullptr;
        entry->next = vorn_record->records;
        vorn_record->records = entry;
    }
    return entry;
}

// An open that could only wait for ever. The message lives on the heap (the
// crash routine reads it after this thread has stopped; nothing frees it).
[[noreturn]] void crash_owner_absent(const char* name, const char* owner) {
    constexpr size_t kMessageSize = 128;
    char* message = static_cast<char*>(malloc(kMessageSize));
    if (message == nullptr) vorn_crash("Record of a service not built into this image");
    snprintf(message, kMessageSize, "Record \"%s\" is never created: service %s is not built into this image", name,
             owner);
    vorn_crash(message);
}

}  // namespace

const char* vorn_record_name_of_flag(const VornEventFlag* flag) {
    if (vorn_record == nullptr) return nullptr;
    for (RecordEntry* entry = vorn_record->records; entry; entry = entry->next) {
        if (entry->record.flags == flag) return entry->name;
    }
    return nullptr;
}

extern "C" {

void vorn_record_init(void) {
    vorn_record = static_cast<VornRecord*>(malloc(sizeof(VornRecord)));
    vorn_record->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    vorn_record->records = nullptr;
}

void vorn_record_create(const char* name, void* data) {
    vorn_check(vorn_record != nullptr);
    vorn_check(name != nullptr);

    lock();
    RecordEntry* entry = find_or_create(name);
    vorn_check(entry->record.data == nullptr);
    entry->record.data = data;
    entry->absent_owner = nullptr;
    vorn_event_flag_set(entry->record.flags, kRecordReady);
    unlock();
}

void* vorn_record_open(const char* name) {
    vorn_check(vorn_record != nullptr);
    vorn_check(name != nullptr);

    lock();
    RecordEntry* entry = find_or_create(name);
    const char* absent_owner = entry->record.data == nullptr ? entry->absent_owner : nullptr;
    if (absent_owner == nullptr) entry->record.holders_count++;
    unlock();
    if (absent_owner != nullptr) crash_owner_absent(name, absent_owner);

    uint32_t flags =
        vorn_event_flag_wait(entry->record.flags, kRecordReady, VornFlagWaitAny | VornFlagNoClear, VornWaitForever);
    vorn_check(flags == kRecordReady);
    return entry->record.data;
}

void vorn_record_close(const char* name) {
    vorn_check(vorn_record != nullptr);
    vorn_check(name != nullptr);

    lock();
    RecordEntry* entry = find(name);
    vorn_check(entry != nullptr);
    entry->record.holders_count--;
    unlock();
}

// For tests and diagnostics: opens minus closes of `name`, 0 when unknown.
size_t vorn_record_get_holders_count(const char* name) {
    vorn_check(vorn_record != nullptr);
    vorn_check(name != nullptr);
    lock();
    RecordEntry* entry = find(name);
    size_t count = entry ? entry->record.holders_count : 0;
    unlock();
    return count;
}

}  // extern "C"

void vorn_record_set_owner_absent(const char* name, const char* owner) {
    vorn_check(vorn_record != nullptr);
    vorn_check(name != nullptr && owner != nullptr);
    lock();
    RecordEntry* entry = find_or_create(name);
    if (entry->record.data == nullptr) entry->absent_owner = owner;
    unlock();
}
