// The co-processor boot-loader driver: an event loop on the caller's thread
// for one attempt, bytes from the receive interrupt through a stream buffer
// into the text received since the last prompt, an inactivity watchdog, and
// the dialogue that answers each prompt.

#include "sl_updater.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/stream_buffer.h>
#include <core/string.h>
#include <hal/power.h>
#include <hal/serial.h>
#include <hal/serial_control.h>
#include <storage/storage.h>

#include <stdlib.h>

#include <string_view>

#include <kermit/kermit.h>

namespace {

constexpr const char* kTag = "SlUpdater";

constexpr size_t kRxBufferSize = 512;
constexpr size_t kRxBufferTriggerLevel = 1;
constexpr VornHalSerialId kSerialId = VornHalSerialIdUsart2;
constexpr uint32_t kInitialBaudRate = 115200;
constexpr uint32_t kWatchdogPeriodMs = 3000;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint8_t kKermitTimeoutSeconds = 2;
constexpr uint32_t kImageTypeDelayMs = 10;
constexpr uint8_t kBaudThrottleMax = 6;
// An attempt's whole duration is bounded as well: the watchdog only sees
// silence, and a loader that keeps talking without getting anywhere (its
// banner over and over, text where acknowledgements should be, progress
// lines without a verdict) would hold the attempt for ever. The bound is
// generous, a healthy attempt stays far below it:
//   the dialogue: boot, menu, speed change with its auto-baud wait, prompts;
constexpr uint32_t kAttemptDialogueMs = 60000;
//   the image on the line at the row's rate: each byte may go out prefixed
//   (two bytes), ten bits a byte on the UART;
constexpr uint32_t kKermitLineBytesPerImageByte = 2;
constexpr uint32_t kUartBitsPerByte = 10;
//   times a margin for packet framing, acknowledgements and the loader's
//   flash writes between its long packets;
constexpr uint32_t kAttemptTransferMargin = 4;
//   then the install: the watchdog's period and the install timeout.
// Longer images than this are bounded as this one (beyond any flash).
constexpr uint64_t kAttemptImageSizeMax = uint64_t{1} << 40;
// Event loop timers measure in 32-bit ticks.
constexpr uint32_t kAttemptLimitMaxMs = 0x7FFFFFFF;
// Text in which no prompt was found is kept up to this size; beyond it only
// its tail stays, which is longer than any prompt. A loader that babbles
// without end cannot exhaust the heap.
constexpr size_t kRxTextLimit = 1024;
constexpr size_t kRxTextTail = 64;

// The boot loader's prompts.
constexpr const char* kPromptLeader = "Enter 'U'";
constexpr const char* kPromptBaudRateMenu = "Change UART Baud Rate\r\n";
constexpr const char* kPromptBaudRateLast = "5 115200\r\n";
constexpr const char* kPromptBaudRateSuccess = "Baud Rate was updated successfully!";
constexpr const char* kPromptNextCommand = "Enter Next Command";
constexpr const char* kPromptStackSlot = "Enter Wireless Image No(0-f)";
constexpr const char* kPromptAppSlot = "Enter M4 Image No(1-f)";
constexpr const char* kPromptStackSend = "Send NWP firmware(*.rps) ";
constexpr const char* kPromptAppSend = "Send MCU firmware(*.rps)";
constexpr const char* kInstallSuccess = "Upgradation Successful";
constexpr const char* kInstallFailed = "Upgradation Failed";

// Answers.
constexpr char kLeader = 'U';
constexpr char kBaudRateChange = 'b';
constexpr char kImageTypeStack = 'B';
constexpr char kImageTypeApp = '4';
constexpr char kImageSlotStack = '0';
constexpr char kImageSlotApp = '1';

}  // namespace

const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT] = {
    {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600},
};

struct SlUpdater {
    VornEventLoop* event_loop;
    VornStreamBuffer* rx_buffer;
    VornString* rx_string;
    VornString* bootloader_version;
    VornHalSerialHandle* serial_handle;
    VornEventLoopTimer* idle_timer;
    // Ends an attempt that outlives its bound (one-shot).
    VornEventLoopTimer* attempt_timer;
    uint32_t attempt_limit_ms;
    // The watchdog's period: 3 s, or the install timeout once it waits for
    // the install.
    uint32_t idle_interval_ms;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
};

namespace {

int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t length) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    const size_t read = storage_file_read(updater->firmware_file, buffer, length);
    if (updater->progress_callback && read > 0) {
        const uint64_t position = storage_file_tell(updater->firmware_file);
        const uint64_t size = storage_file_size(updater->firmware_file);
        updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING,
                                   static_cast<uint8_t>(position * 100 / (size + 1)),
                                   updater->progress_callback_context);
    }
    return static_cast<int32_t>(read);
}

int32_t kermit_comms_send(void* context, const uint8_t* buffer, size_t length) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    VORN_LOG_T(kTag, "Sending %d bytes", static_cast<int>(length));
    vorn_hal_serial_tx(updater->serial_handle, buffer, length, VORN_HAL_SERIAL_WAIT_FOREVER);
    return static_cast<int32_t>(length);
}

const kermit_io_t kermit_io = {
    .src_file_read = kermit_src_file_read,
    .comms_send = kermit_comms_send,
};

void sl_updater_send(SlUpdater* updater, char byte) {
    const uint8_t data = static_cast<uint8_t>(byte);
    vorn_hal_serial_tx(updater->serial_handle, &data, 1, VORN_HAL_SERIAL_WAIT_FOREVER);
}

// Interrupt side: everything the UART holds goes into the stream buffer. A
// full buffer drops the bytes: the dialogue only expects short prompts and
// acknowledgements, and the watchdog or the Kermit receiver fails the
// attempt.
void sl_updater_serial_irq_callback(VornHalSerialHandle* handle, VornHalSerialRxEvent event, void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    if (!(event & VornHalSerialRxEventData)) return;
    uint8_t chunk[32];
    size_t count = 0;
    while (vorn_hal_serial_rx_available(handle)) {
        chunk[count++] = vorn_hal_serial_rx(handle);
        if (count == sizeof(chunk)) {
            vorn_stream_buffer_send(updater->rx_buffer, chunk, count, 0);
            count = 0;
        }
    }
    if (count > 0) vorn_stream_buffer_send(updater->rx_buffer, chunk, count, 0);
}

// True when the text received so far holds `text`; a match drops all of it.
// The whole text is searched: a NUL byte (line noise around a speed change)
// must not hide a prompt that follows it.
bool sl_updater_check_rx_for(SlUpdater* updater, const char* text) {
    const std::string_view received(vorn_string_get_cstr(updater->rx_string), vorn_string_size(updater->rx_string));
    if (received.find(text) == std::string_view::npos) return false;
    vorn_string_reset(updater->rx_string);
    return true;
}

void sl_updater_stop(SlUpdater* updater) {
    VORN_LOG_I(kTag, "Stopping event loop, state: %d", updater->bootloader_state);
    vorn_event_loop_stop(updater->event_loop);
}

void sl_updater_change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudeRate* row = &sl_updater_baudrate[updater->baud_throttle];
    sl_updater_send(updater, row->choice);
    const char choice[2] = {row->choice, '\0'};
    VORN_LOG_I(kTag, "UART Baud Rate speed request sent: %s", choice);
    vorn_hal_serial_set_baud_rate(updater->serial_handle, row->baudrate);
    VORN_LOG_I(kTag, "Reference baud set %ld",
               static_cast<long>(vorn_hal_serial_get_baud_rate(updater->serial_handle)));
    sl_updater_send(updater, kLeader);
    if (vorn_hal_serial_set_auto_baud_rate(updater->serial_handle, VornHalSerialAutoBaudRateMode0x55Frame,
                                           kAutoBaudTimeoutMs)) {
        VORN_LOG_I(kTag, "Baud rate auto set %ld",
                   static_cast<long>(vorn_hal_serial_get_baud_rate(updater->serial_handle)));
    } else {
        VORN_LOG_E(kTag, "Baud rate auto set failed");
    }
}

// The verdict after the image.
void sl_updater_check_install(SlUpdater* updater) {
    if (sl_updater_check_rx_for(updater, kInstallSuccess)) {
        VORN_LOG_W(kTag, "Install success");
        updater->bootloader_state = Si917BootloaderStateInstallSuccess;
    } else if (sl_updater_check_rx_for(updater, kInstallFailed)) {
        VORN_LOG_E(kTag, "Install failed");
        updater->bootloader_state = Si917BootloaderStateInstallFail;
    } else {
        return;
    }
    sl_updater_stop(updater);
}

void sl_updater_handle_kermit(SlUpdater* updater) {
    if (kermit_is_active(updater->kermit)) {
        const size_t size = vorn_string_size(updater->rx_string);
        if (size == 0) return;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vorn_string_get_cstr(updater->rx_string));
        if (!kermit_feed_serial_data(updater->kermit, bytes, size)) {
            VORN_LOG_E(kTag, "Kermit error");
            sl_updater_stop(updater);
            return;
        }
        vorn_string_reset(updater->rx_string);
        // The loader stays silent from its last acknowledgement until the
        // install verdict: the wait for the install starts with the step
        // that completed the transfer, so that the watchdog gives the
        // install its timeout.
        if (kermit_is_active(updater->kermit)) return;
    }
    VORN_LOG_I(kTag, "Kermit upload complete");
    updater->bootloader_state = Si917BootloaderStateWaitInstall;
    if (updater->progress_callback) {
        updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0, updater->progress_callback_context);
    }
}

void sl_updater_handle_rx(SlUpdater* updater) {
    switch (updater->bootloader_state) {
        case Si917BootloaderStateInit:
            if (sl_updater_check_rx_for(updater, kPromptLeader)) {
                sl_updater_send(updater, kLeader);
                VORN_LOG_I(kTag, "Leader sent: %c", kLeader);
                updater->bootloader_state = Si917BootloaderStateBoot;
            }
            break;
        case Si917BootloaderStateBoot:
            if (sl_updater_check_rx_for(updater, kPromptBaudRateMenu)) {
                sl_updater_send(updater, kBaudRateChange);
                VORN_LOG_I(kTag, "UART Baud Rate change request sent: %c", kBaudRateChange);
                updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
            }
            break;
        case Si917BootloaderStateChangeBaudRate:
            if (sl_updater_check_rx_for(updater, kPromptBaudRateLast)) {
                sl_updater_change_baud_rate(updater);
                updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
            }
            break;
        case Si917BootloaderStateChangeBaudRateNewLeader:
            sl_updater_send(updater, kLeader);
            VORN_LOG_I(kTag, "New Leader sent: %c", kLeader);
            [[fallthrough]];
        case Si917BootloaderStateChangeBaudRateSuccess:
            if (sl_updater_check_rx_for(updater, kPromptBaudRateSuccess)) {
                VORN_LOG_I(kTag, "BL baud rate set to %ld",
                           static_cast<long>(sl_updater_baudrate[updater->baud_throttle].baudrate));
                updater->bootloader_state = Si917BootloaderStateSetImageType;
            }
            break;
        case Si917BootloaderStateSetImageType:
            if (sl_updater_check_rx_for(updater, kPromptNextCommand)) {
                vorn_delay_ms(kImageTypeDelayMs);
                const char type = updater->is_stack_image ? kImageTypeStack : kImageTypeApp;
                sl_updater_send(updater, type);
                VORN_LOG_I(kTag, "Image type set to: %c", type);
                updater->bootloader_state = Si917BootloaderStateSetImageSlot;
            }
            break;
        case Si917BootloaderStateSetImageSlot:
            if (sl_updater_check_rx_for(updater, updater->is_stack_image ? kPromptStackSlot : kPromptAppSlot)) {
                const char slot = updater->is_stack_image ? kImageSlotStack : kImageSlotApp;
                sl_updater_send(updater, slot);
                VORN_LOG_I(kTag, "Image slot set to: %c", slot);
                updater->bootloader_state = Si917BootloaderStateKermitInit;
            }
            break;
        case Si917BootloaderStateKermitInit:
            if (sl_updater_check_rx_for(updater, updater->is_stack_image ? kPromptStackSend : kPromptAppSend)) {
                VORN_LOG_W(kTag, "Kermit init");
                updater->bootloader_state = Si917BootloaderStateKermitSend;
                kermit_start(updater->kermit, kKermitTimeoutSeconds);
            }
            break;
        case Si917BootloaderStateKermitSend: sl_updater_handle_kermit(updater); break;
        case Si917BootloaderStateWaitInstall: sl_updater_check_install(updater); break;
        case Si917BootloaderStateInstallSuccess:
        case Si917BootloaderStateInstallFail: sl_updater_stop(updater); break;
        default:
            VORN_LOG_E(kTag, "Invalid state: %d", updater->bootloader_state);
            sl_updater_stop(updater);
            break;
    }
}

// Moves the received bytes (text of the boot loader, or Kermit packets) to
// the end of the text received since the last match.
void sl_updater_drain_rx_buffer(SlUpdater* updater, VornString* target) {
    uint8_t chunk[64];
    size_t count;
    while ((count = vorn_stream_buffer_receive(updater->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        if (target == nullptr) continue;
        for (size_t index = 0; index < count; index++) vorn_string_push_back(target, static_cast<char>(chunk[index]));
    }
}

void sl_updater_rx_buffer_callback(VornEventLoopObject* object, void* context) {
    (void)object;
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    // Restarted with the period it should have: a restart takes the last
    // period the loop carried out, which is not yet the new one while a
    // start is still pending.
    vorn_event_loop_timer_start(updater->idle_timer, updater->idle_interval_ms);
    sl_updater_drain_rx_buffer(updater, updater->rx_string);
    sl_updater_handle_rx(updater);
    const size_t size = vorn_string_size(updater->rx_string);
    if (updater->bootloader_state != Si917BootloaderStateKermitSend && size > kRxTextLimit) {
        vorn_string_right(updater->rx_string, size - kRxTextTail);
    }
}

void sl_update_idle_timer_callback(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    const uint32_t install_timeout_ms = uint32_t{updater->install_timeout_seconds} * 1000;
    if (updater->bootloader_state == Si917BootloaderStateWaitInstall &&
        vorn_event_loop_timer_get_interval(updater->idle_timer) != install_timeout_ms) {
        updater->idle_interval_ms = install_timeout_ms;
        vorn_event_loop_timer_start(updater->idle_timer, install_timeout_ms);
        VORN_LOG_I(kTag, "Setting install timeout to %d seconds", updater->install_timeout_seconds);
        return;
    }
    VORN_LOG_W(kTag, "Watchdog expired");
    vorn_event_loop_stop(updater->event_loop);
}

// The bound of one attempt with an image of `image_size` bytes at `baud_rate`.
uint32_t sl_updater_attempt_limit_ms(uint64_t image_size, uint32_t baud_rate, uint8_t install_timeout_seconds) {
    const uint64_t size = image_size < kAttemptImageSizeMax ? image_size : kAttemptImageSizeMax;
    const uint64_t line_ms = size * kKermitLineBytesPerImageByte * kUartBitsPerByte * 1000 / baud_rate;
    const uint64_t limit_ms = kAttemptDialogueMs + line_ms * kAttemptTransferMargin + kWatchdogPeriodMs +
                              uint64_t{install_timeout_seconds} * 1000;
    return limit_ms < kAttemptLimitMaxMs ? static_cast<uint32_t>(limit_ms) : kAttemptLimitMaxMs;
}

void sl_update_attempt_timer_callback(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    VORN_LOG_W(kTag, "Attempt time limit of %lu s expired, state: %d",
               static_cast<unsigned long>(updater->attempt_limit_ms / 1000), updater->bootloader_state);
    vorn_event_loop_stop(updater->event_loop);
}

bool sl_update_inner_run(SlUpdater* updater, uint8_t baud_throttle) {
    updater->baud_throttle = baud_throttle < SL_UPDATER_BAUDRATE_COUNT ? baud_throttle : SL_UPDATER_BAUDRATE_COUNT - 1;
    updater->attempt_limit_ms = sl_updater_attempt_limit_ms(storage_file_size(updater->firmware_file),
                                                            sl_updater_baudrate[updater->baud_throttle].baudrate,
                                                            updater->install_timeout_seconds);
    VORN_LOG_I(kTag, "Attempt time limit: %lu s", static_cast<unsigned long>(updater->attempt_limit_ms / 1000));

    kermit_reset_state(updater->kermit);
    // nothing of an earlier attempt is read as an answer of this one
    vorn_string_reset(updater->rx_string);
    sl_updater_drain_rx_buffer(updater, nullptr);
    updater->idle_interval_ms = kWatchdogPeriodMs;
    vorn_event_loop_timer_start(updater->idle_timer, kWatchdogPeriodMs);
    vorn_event_loop_timer_start(updater->attempt_timer, updater->attempt_limit_ms);
    updater->bootloader_state = Si917BootloaderStateInit;

    updater->serial_handle = vorn_hal_serial_control_acquire(kSerialId);
    vorn_check(updater->serial_handle);
    vorn_hal_serial_init(updater->serial_handle, kInitialBaudRate);
    vorn_hal_serial_set_callback(updater->serial_handle, nullptr, sl_updater_serial_irq_callback, updater);
    vorn_hal_serial_async_rx_start(updater->serial_handle, false);

    vorn_hal_power_reset_917(true);
    sl_updater_send(updater, '\0');

    vorn_event_loop_run(updater->event_loop);

    const bool success = updater->bootloader_state == Si917BootloaderStateInstallSuccess;
    vorn_event_loop_timer_stop(updater->idle_timer);
    vorn_event_loop_timer_stop(updater->attempt_timer);
    vorn_hal_power_reset_917(false);
    vorn_hal_serial_async_rx_stop(updater->serial_handle);
    vorn_hal_serial_set_callback(updater->serial_handle, nullptr, nullptr, nullptr);
    vorn_hal_serial_control_release(updater->serial_handle);
    updater->serial_handle = nullptr;
    return success;
}

}  // namespace

SlUpdater* sl_updater_alloc(void) {
    VORN_LOG_I(kTag, "Starting");
    SlUpdater* updater = static_cast<SlUpdater*>(malloc(sizeof(SlUpdater)));
    updater->event_loop = vorn_event_loop_alloc();
    updater->rx_buffer = vorn_stream_buffer_alloc(kRxBufferSize, kRxBufferTriggerLevel);
    updater->rx_string = vorn_string_alloc();
    updater->bootloader_version = vorn_string_alloc();
    updater->serial_handle = nullptr;
    updater->idle_interval_ms = kWatchdogPeriodMs;
    updater->install_timeout_seconds = 1;
    updater->is_stack_image = false;
    updater->baud_throttle = 0;
    updater->bootloader_state = Si917BootloaderStateInit;
    updater->bootloader_mode = Si917BootloaderModeDefault;
    updater->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    updater->firmware_file = storage_file_alloc(updater->storage);
    updater->kermit = kermit_alloc(&kermit_io, updater);
    updater->progress_callback = nullptr;
    updater->progress_callback_context = nullptr;
    updater->idle_timer = vorn_event_loop_timer_alloc(updater->event_loop, sl_update_idle_timer_callback,
                                                      VornEventLoopTimerTypePeriodic, updater);
    updater->attempt_timer = vorn_event_loop_timer_alloc(updater->event_loop, sl_update_attempt_timer_callback,
                                                         VornEventLoopTimerTypeOnce, updater);
    updater->attempt_limit_ms = 0;
    vorn_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer, VornEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, updater);
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    vorn_check(updater);
    vorn_event_loop_timer_free(updater->idle_timer);
    vorn_event_loop_timer_free(updater->attempt_timer);
    vorn_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    vorn_string_free(updater->rx_string);
    vorn_string_free(updater->bootloader_version);
    vorn_stream_buffer_free(updater->rx_buffer);
    vorn_event_loop_free(updater->event_loop);
    kermit_free(updater->kermit);
    storage_file_free(updater->firmware_file);
    vorn_record_close(RECORD_STORAGE);
    free(updater);
    VORN_LOG_I(kTag, "Stopped");
}

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    vorn_check(updater);
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image, uint8_t install_timeout_seconds,
                    uint8_t baud_throttle) {
    vorn_check(updater);
    vorn_check(firmware_path);
    vorn_check(updater->serial_handle == nullptr);
    vorn_check(baud_throttle <= kBaudThrottleMax);
    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    if (!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VORN_LOG_E(kTag, "Failed to open firmware file");
        return false;
    }
    const bool success = sl_update_inner_run(updater, baud_throttle);
    storage_file_close(updater->firmware_file);
    return success;
}
