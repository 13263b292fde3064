// Serial control: port ownership and the log port, run on its own thread.

#include <hal/serial_control.h>

#include <core/api_lock.h>
#include <core/check.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>

#include <stdlib.h>

namespace {

// Capacity of the request queue; when it is full, a caller waits in serial_control_call, because
// the put uses an unbounded wait.
constexpr uint32_t kSerialControlQueueLength = 8;
constexpr uint32_t kSerialControlStackSize = 512;
// Bounds for the log port's baud rate, checked in vorn_hal_serial_control_set_logging_config
// before any request is queued.
constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;

// Request kinds handled by the control thread. Stop only ends the thread's loop, and
// serial_control_handle crashes on any other value.
typedef enum {
    VornHalSerialControlMessageTypeStop = 0,
    VornHalSerialControlMessageTypeAcquire = 1,
    VornHalSerialControlMessageTypeRelease = 2,
    VornHalSerialControlMessageTypeIsBusy = 3,
    VornHalSerialControlMessageTypeLogging = 4,
} VornHalSerialControlMessageType;

typedef struct {
    VornHalSerialId id;
    uint32_t baud_rate;
} SerialControlLoggingConfig;

// One request. input and output point into the caller's stack, which stays valid because the
// caller blocks on api_lock until the thread unlocks it after handling.
typedef struct {
    VornHalSerialControlMessageType type;
    VornApiLock api_lock;
    const void* input;
    void* output;
} VornHalSerialControlMessage;

typedef struct {
    VornHalSerialHandle handles[VornHalSerialIdMax];
    VornMessageQueue* queue;
    VornThread* thread;
    // The port that logging is configured for. VornHalSerialIdMax, set in init, matches no real
    // port, so acquire and release then leave logging alone.
    VornHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VornLogHandler log_handler;
    // The handle the log currently goes to; null while logging is off or while its port is held by
    // a caller.
    VornHalSerialHandle* log_serial;
} VornHalSerialControl;

VornHalSerialControl* serial_control = nullptr;

void serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    vorn_hal_serial_tx(static_cast<VornHalSerialHandle*>(context), data, size, 0xFFFFFFFFu);
}

// Switches the log output to handle, or turns it off when handle is null. The old handler is
// removed before its port is deinitialized, so no log write reaches a closed port. The new port is
// initialized at the configured baud rate before its handler is registered.
void serial_control_set_log_handle(VornHalSerialHandle* handle) {
    if (serial_control->log_serial) {
        vorn_log_remove_handler(serial_control->log_handler);
        vorn_hal_serial_deinit(serial_control->log_serial);
        serial_control->log_serial = nullptr;
    }
    if (handle) {
        vorn_hal_serial_init(handle, serial_control->log_config_serial_baud_rate);
        serial_control->log_handler = {serial_control_log_callback, handle};
        vorn_log_add_handler(serial_control->log_handler);
        serial_control->log_serial = handle;
    }
}

bool serial_control_is_log_port(VornHalSerialId id) {
    return serial_control->log_config_serial_id == id;
}

// Runs only on the control thread, one request at a time, so handles and the log state are changed
// in one place. Ids arriving here were range-checked by the public functions.
void serial_control_handle(VornHalSerialControlMessage* message) {
    switch (message->type) {
        case VornHalSerialControlMessageTypeStop: break;
        case VornHalSerialControlMessageTypeAcquire: {
            const VornHalSerialId id = *static_cast<const VornHalSerialId*>(message->input);
            VornHalSerialHandle* handle = &serial_control->handles[id];
            VornHalSerialHandle* result = nullptr;
            if (!handle->in_use) {
                // A port that carries the log is taken from the logger first, so the caller holds
                // it alone; logging resumes when the port is released.
                if (serial_control_is_log_port(id)) serial_control_set_log_handle(nullptr);
                handle->in_use = true;
                result = handle;
            }
            *static_cast<VornHalSerialHandle**>(message->output) = result;
            break;
        }
        case VornHalSerialControlMessageTypeRelease: {
            VornHalSerialHandle* handle =
                const_cast<VornHalSerialHandle*>(static_cast<const VornHalSerialHandle*>(message->input));
            // Releasing a port that is not held is a crash.
            vorn_check(handle->in_use);
            vorn_hal_serial_deinit(handle);
            handle->in_use = false;
            // The released port goes back to the logger when it is the configured log port,
            // reinitialized at the log baud rate.
            if (serial_control_is_log_port(handle->id)) serial_control_set_log_handle(handle);
            break;
        }
        case VornHalSerialControlMessageTypeIsBusy: {
            const VornHalSerialId id = *static_cast<const VornHalSerialId*>(message->input);
            *static_cast<bool*>(message->output) = serial_control->handles[id].in_use;
            break;
        }
        // The config is stored even when its port cannot be used now. Example: logging set to a
        // port a caller holds leaves handle null, so logging stops; the later release of that port
        // matches log_config_serial_id and restarts it. An id of VornHalSerialIdMax turns logging
        // off.
        case VornHalSerialControlMessageTypeLogging: {
            const SerialControlLoggingConfig* config = static_cast<const SerialControlLoggingConfig*>(message->input);
            serial_control->log_config_serial_id = config->id;
            serial_control->log_config_serial_baud_rate = config->baud_rate;
            VornHalSerialHandle* handle = nullptr;
            // The id < VornHalSerialIdMax test also keeps the "no port" id from indexing past the
            // end of handles.
            if (config->id < VornHalSerialIdMax && !serial_control->handles[config->id].in_use) {
                handle = &serial_control->handles[config->id];
            }
            serial_control_set_log_handle(handle);
            break;
        }
        default: vorn_crash(VORN_CRASH_MESSAGE_CHECK);
    }
}

int32_t serial_control_thread(void* context) {
    (void)context;
    bool running = true;
    // After Stop, requests already in the queue are still handled, so no caller stays blocked on
    // its api lock.
    while (running || vorn_message_queue_get_count(serial_control->queue) > 0) {
        VornHalSerialControlMessage message;
        vorn_check(vorn_message_queue_get(serial_control->queue, &message, VornWaitForever) == VornStatusOk);
        if (message.type == VornHalSerialControlMessageTypeStop) running = false;
        serial_control_handle(&message);
        // Unlocking only after handling lets the caller read its output as soon as its wait
        // returns.
        vorn_api_lock_unlock(message.api_lock);
    }
    return 0;
}

// Sends a request and blocks until the control thread has handled it. Called from the control
// thread itself, it would wait on a lock that only that thread unlocks.
void serial_control_call(VornHalSerialControlMessageType type, const void* input, void* output) {
    vorn_check(serial_control);
    VornHalSerialControlMessage message = {type, vorn_api_lock_alloc_locked(), input, output};
    vorn_check(vorn_message_queue_put(serial_control->queue, &message, VornWaitForever) == VornStatusOk);
    vorn_api_lock_wait_unlock_and_free(message.api_lock);
}

}  // namespace

void vorn_hal_serial_control_init(void) {
    // calloc leaves log_serial null, so the first serial_control_set_log_handle has nothing to
    // tear down. This must run before any other call in this file.
    serial_control = static_cast<VornHalSerialControl*>(calloc(1, sizeof(VornHalSerialControl)));
    for (uint32_t id = 0; id < VornHalSerialIdMax; id++) {
        serial_control->handles[id].id = static_cast<VornHalSerialId>(id);
        serial_control->handles[id].in_use = false;
    }
    serial_control->queue = vorn_message_queue_alloc(kSerialControlQueueLength, sizeof(VornHalSerialControlMessage));
    // Logging starts off until vorn_hal_serial_control_set_logging_config names a port.
    serial_control->log_config_serial_id = VornHalSerialIdMax;
    serial_control->thread =
        vorn_thread_alloc_ex("SerialControlDriver", kSerialControlStackSize, serial_control_thread, nullptr);
    vorn_thread_set_priority(serial_control->thread, VornThreadPriorityHighest);
    vorn_thread_start(serial_control->thread);
}

// Returns null when the port is already held; it does not wait for it.
VornHalSerialHandle* vorn_hal_serial_control_acquire(VornHalSerialId serial_id) {
    vorn_check(serial_id < VornHalSerialIdMax);
    VornHalSerialHandle* handle = nullptr;
    serial_control_call(VornHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void vorn_hal_serial_control_release(VornHalSerialHandle* handle) {
    vorn_check(handle);
    serial_control_call(VornHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool vorn_hal_serial_control_is_busy(VornHalSerialId serial_id) {
    vorn_check(serial_id < VornHalSerialIdMax);
    bool busy = false;
    serial_control_call(VornHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

void vorn_hal_serial_control_set_logging_config(VornHalSerialId serial_id, uint32_t baud_rate) {
    // The <= comparison lets VornHalSerialIdMax through as the request to turn logging off; only
    // real ports get the baud-rate check.
    vorn_check(serial_id <= VornHalSerialIdMax);
    vorn_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    if (serial_id < VornHalSerialIdMax) {
        // A temporary handle used only to ask whether the port supports the rate; it is not one of
        // the managed handles.
        VornHalSerialHandle probe = {serial_id, false};
        vorn_check(vorn_hal_serial_is_baud_rate_supported(&probe, baud_rate));
    }
    const SerialControlLoggingConfig config = {serial_id, baud_rate};
    serial_control_call(VornHalSerialControlMessageTypeLogging, &config, nullptr);
}
