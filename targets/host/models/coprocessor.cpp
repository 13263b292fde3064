// Host board: the wireless co-processor's boot loader (see
// host_coprocessor.h for what it says and when).
#include "coprocessor.h"

#include <host_port.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "uart_line.h"

namespace coprocessor {

namespace {

constexpr uint64_t kNsPerMs = 1000000;
// From the rising reset (boot-select low) to the banner.
constexpr uint64_t kBootNs = 50 * kNsPerMs;
// From a byte to the answer it asks for.
constexpr uint64_t kAnswerNs = 100000;
// Silence between the baud confirmation and the next prompt.
constexpr uint64_t kPromptPauseNs = 2 * kNsPerMs;
// A chatty loader's period.
constexpr uint64_t kChatterNs = HOST_COPROCESSOR_CHATTER_MS * kNsPerMs;
// The loader speaks at this rate from each boot_loader() start until the auto-baud on a 'U' takes
// over the sender's rate.
constexpr uint32_t kBootRate = 115200;
// The leader steps compare this against the byte as the MCU sent it, not as it was sampled. A 'U'
// sent at a rate other than rate_ can sample as some other value.
constexpr uint8_t kLeader = 0x55;  // 'U'
// The speed menu: choice '0' + index.
constexpr uint32_t kSpeeds[] = {9600, 38400, 230400, 460800, 921600, 115200};

// Said kBootNs after a rising reset with boot-select low. Under the Chatty fault it is repeated
// every chatter period instead.
constexpr char kBanner[] = "\r\n\r\nCo-processor boot loader\r\nEnter 'U' to start\r\n";
constexpr char kMenu[] =
    "\r\n"
    "Boot loader menu\r\n"
    "B  Burn wireless image\r\n"
    "4  Burn M4 image\r\n"
    "b  Change UART Baud Rate\r\n";
constexpr char kNextCommand[] = "\r\nEnter Next Command\r\n";
// Keep the lines in the same order as kSpeeds, because the SpeedChoice step maps choice '0' + i to
// kSpeeds[i]. For example, '3' selects 460800.
constexpr char kSpeedMenu[] =
    "\r\n"
    "Select the baud rate\r\n"
    "0 9600\r\n"
    "1 38400\r\n"
    "2 230400\r\n"
    "3 460800\r\n"
    "4 921600\r\n"
    "5 115200\r\n";
constexpr char kBaudUpdated[] = "\r\nBaud Rate was updated successfully!\r\n";
// These ranges match the Slot step: any hex digit is taken, but 0 is refused for the M4 image.
constexpr char kNwpSlotPrompt[] = "\r\nEnter Wireless Image No(0-f)";
constexpr char kM4SlotPrompt[] = "\r\nEnter M4 Image No(1-f)";
constexpr char kNwpSendPrompt[] = "\r\nSend NWP firmware(*.rps) ";
constexpr char kM4SendPrompt[] = "\r\nSend MCU firmware(*.rps)";
constexpr char kInstalled[] = "\r\nUpgradation Successful\r\n";
constexpr char kInstallFailed[] = "\r\nUpgradation Failed\r\n";
constexpr char kInstallProgress[] = "\r\nUpgrading...\r\n";

// Gives 0 to 15 for a hex digit in either case and -1 otherwise. For example, 'C' gives 12 and 'g'
// gives -1, which the Slot step ignores.
int hex_digit(uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

// A chatty transfer becomes a receiver Stall, which transfer_step answers by repeating the send
// prompt. Silence, chatty boot and install faults map to None, because the model acts these out
// itself rather than through the receiver.
KermitFault kermit_fault(HostCoprocessorFault fault) {
    switch (fault) {
        case HostCoprocessorFaultGarbage: return KermitFault::Garbage;
        case HostCoprocessorFaultNak: return KermitFault::Nak;
        case HostCoprocessorFaultWrongSequence: return KermitFault::WrongSequence;
        case HostCoprocessorFaultChattyTransfer: return KermitFault::Stall;
        default: return KermitFault::None;
    }
}

}  // namespace

// Registers line_receive with this model as its context, so bytes the MCU sends on the line reach
// handle().
void BootLoaderModel::attach() {
    host_uart_line_connect_device(line_, line_receive, this);
}

// Acts only on edges of the reset line. Low holds the chip in Reset. A rising edge starts the
// application if boot-select is high, or the loader if it is low. Calling set_lines(true, false)
// twice with no low between starts only one attempt.
void BootLoaderModel::set_lines(bool reset_high, bool boot_high) {
    const bool rising = reset_high && !reset_high_;
    reset_high_ = reset_high;
    if (!reset_high) {
        // Only the first low after running cancels queued output and timers; later lows find Reset
        // already set.
        if (power_ != Power::Reset) stop();
        power_ = Power::Reset;
        return;
    }
    if (!rising) return;
    if (boot_high) {
        power_ = Power::Application;
        step_ = Step::Silent;
    } else {
        boot_loader();
    }
}

// Puts reset high and power in Application again, so the next low-then-high edge starts a new
// attempt, numbered 0.
void BootLoaderModel::forget() {
    stop();
    power_ = Power::Application;
    reset_high_ = true;
    script_.clear();
    attempts_.clear();
    images_.clear();
    output_dir_.clear();
}

// Each later boot_loader() start n uses script entry n. Replacing the script also clears the
// recorded attempts, so numbering starts again at 0.
void BootLoaderModel::script(const HostCoprocessorAttempt* attempts, size_t count) {
    script_.assign(attempts, attempts + count);
    attempts_.clear();
}

// An attempt that has not happened gives 0 rather than failing.
char BootLoaderModel::speed_choice(uint32_t attempt) const {
    return attempt < attempts_.size() ? attempts_[attempt].speed_choice : 0;
}

HostCoprocessorOutcome BootLoaderModel::outcome(uint32_t attempt) const {
    return attempt < attempts_.size() ? attempts_[attempt].outcome : HostCoprocessorOutcomeNone;
}

// Images are keyed by (image, slot). A slot that never stored a complete file gives null.
const std::vector<uint8_t>* BootLoaderModel::image(HostCoprocessorImage image, uint8_t slot) const {
    const auto it = images_.find({image, slot});
    return it == images_.end() ? nullptr : &it->second;
}

// Each byte is resampled at the loader's current rate: the byte as sent at the MCU's baud becomes
// what a receiver at rate_ would read. Bytes arriving while the chip is in Reset or running the
// application are dropped, and the frame-error flag is ignored.
void BootLoaderModel::line_receive(const uint8_t* data, size_t size, uint32_t baud_rate, void* context) {
    BootLoaderModel* model = static_cast<BootLoaderModel*>(context);
    for (size_t i = 0; i < size && model->power_ == Power::Loader; i++) {
        bool frame_error = false;
        const uint8_t value = host_uart_line_sample(data[i], baud_rate, model->rate_, &frame_error);
        model->handle(value, data[i], baud_rate);
    }
}

// Each receiver answer goes out kAnswerNs after now, and not before the output already queued on
// the line has finished.
void BootLoaderModel::kermit_send(const uint8_t* data, size_t size, void* context) {
    static_cast<BootLoaderModel*>(context)->say(data, size, kAnswerNs);
}

// Fires when the install timer ends. The attempt counts as Installed only if the Kermit
// end-of-file did not discard the file and the attempt's fault is not InstallFail. The elapsed
// time is added before installing_ is cleared, so install_ns() does not count it twice.
void BootLoaderModel::install_done(void* context) {
    BootLoaderModel* model = static_cast<BootLoaderModel*>(context);
    model->install_event_ = 0;
    model->installing_ = false;
    model->install_ns_ += host_time_now_ns() - model->install_started_ns_;
    const bool installed = model->kermit_.file_complete() && model->current().fault != HostCoprocessorFaultInstallFail;
    model->attempts_.back().outcome = installed ? HostCoprocessorOutcomeInstalled : HostCoprocessorOutcomeFailed;
    model->say(installed ? kInstalled : kInstallFailed, 0);
    model->say(kNextCommand, 0, kPromptPauseNs);
    model->step_ = Step::Command;
}

// Re-arms itself every kChatterNs. Only stop() cancels it, so chatter runs until a reset or
// forget().
void BootLoaderModel::chatter(void* context) {
    BootLoaderModel* model = static_cast<BootLoaderModel*>(context);
    model->say(model->chatter_text_, 0);
    model->chatter_event_ = host_event_schedule(host_time_now_ns() + kChatterNs, chatter, model);
}

void BootLoaderModel::start_chatter(const char* text, uint64_t first_delay_ns) {
    chatter_text_ = text;
    chatter_event_ = host_event_schedule(host_time_now_ns() + first_delay_ns, chatter, this);
}

// The time of an install cut short is added before installing_ is cleared, so install_ns() counts
// it up to the reset. Resetting the receiver drops any partial transfer.
void BootLoaderModel::stop() {
    host_uart_line_cancel_to_mcu(line_);
    if (install_event_ != 0) host_event_cancel(install_event_);
    if (installing_) install_ns_ += host_time_now_ns() - install_started_ns_;
    if (chatter_event_ != 0) host_event_cancel(chatter_event_);
    install_event_ = 0;
    installing_ = false;
    chatter_event_ = 0;
    kermit_.reset();
    step_ = Step::Silent;
    rate_ = 0;
}

// Each loader start is one attempt. It takes the scripted attempt with that index, or a
// value-initialised one when the script is shorter, and records a blank outcome. Under the Silence
// fault the step stays Silent, so nothing is said and every byte is ignored.
void BootLoaderModel::boot_loader() {
    stop();
    power_ = Power::Loader;
    const size_t attempt = attempts_.size();
    current_ = attempt < script_.size() ? script_[attempt] : HostCoprocessorAttempt{};
    // An install_ms of 0 means the default install time.
    if (current_.install_ms == 0) current_.install_ms = HOST_COPROCESSOR_DEFAULT_INSTALL_MS;
    attempts_.push_back({0, HostCoprocessorOutcomeNone});
    rate_ = kBootRate;
    if (current_.fault == HostCoprocessorFaultSilence) return;
    if (current_.fault == HostCoprocessorFaultChatty) {
        // Under the Chatty fault the step never reaches AwaitLeader, so a 'U' from the MCU is
        // ignored while the banner repeats.
        start_chatter(kBanner, kBootNs);
        return;
    }
    step_ = Step::AwaitLeader;
    say(kBanner, kBootNs);
}

// `value` is the byte as read at the loader's rate, `sent` is the byte as the MCU sent it, and
// `sender_baud` is the MCU's rate.
void BootLoaderModel::handle(uint8_t value, uint8_t sent, uint32_t sender_baud) {
    switch (step_) {
        case Step::Silent:
        case Step::Installing: return;
        case Step::AwaitLeader:
            // Auto-baud: the loader measures the sender's 'U' and takes
            // over its rate.
            if (sent != kLeader) return;
            // A sender baud of 0 keeps the current rate.
            rate_ = sender_baud != 0 ? sender_baud : rate_;
            say(kMenu, kAnswerNs);
            // A delay of 0 is enough here, because say() also waits for the menu still being sent.
            say(kNextCommand, 0);
            step_ = Step::Command;
            return;
        case Step::Command:
            // Any other byte is ignored and the step stays at Command.
            if (value == 'b') {
                say(kSpeedMenu, kAnswerNs);
                step_ = Step::SpeedChoice;
            } else if (value == 'B' || value == '4') {
                image_ = value == 'B' ? HostCoprocessorImageNwp : HostCoprocessorImageM4;
                say(value == 'B' ? kNwpSlotPrompt : kM4SlotPrompt, kAnswerNs);
                step_ = Step::Slot;
            }
            return;
        case Step::SpeedChoice:
            // For example, '3' records '3' and switches rate_ to 460800. The confirmation waits
            // for the MCU to send 'U' again at the new rate.
            if (value < '0' || value > '5') return;
            attempts_.back().speed_choice = static_cast<char>(value);
            rate_ = kSpeeds[value - '0'];
            step_ = Step::AwaitNewLeader;
            return;
        case Step::AwaitNewLeader:
            if (sent != kLeader) return;
            rate_ = sender_baud != 0 ? sender_baud : rate_;
            // Echoes the 'U' at the new rate before the confirmation.
            say(&kLeader, 1, kAnswerNs);
            say(kBaudUpdated, 0);
            say(kNextCommand, 0, kPromptPauseNs);
            step_ = Step::Command;
            return;
        case Step::Slot: {
            const int slot = hex_digit(value);
            // For example, 'f' gives slot 15. '0' is accepted only for the wireless image.
            if (slot < 0 || (image_ == HostCoprocessorImageM4 && slot == 0)) return;
            slot_ = static_cast<uint8_t>(slot);
            say(image_ == HostCoprocessorImageNwp ? kNwpSendPrompt : kM4SendPrompt, kAnswerNs);
            // The receiver starts fresh at each slot choice, with this attempt's scripted fault
            // aimed at its fault_packet.
            kermit_.begin(kermit_send, this, kermit_fault(current_.fault), current_.fault_packet);
            step_ = Step::Kermit;
            return;
        }
        case Step::Kermit:
            // Bytes are fed one at a time so transfer_step sees the receiver's state right after
            // the packet that changed it.
            kermit_.feed(&value, 1);
            transfer_step();
            return;
    }
}

// Done stores the file and starts the install. Stalled goes silent and repeats the send prompt.
// Failed returns to the command prompt. While the receiver is still receiving, nothing happens.
void BootLoaderModel::transfer_step() {
    switch (kermit_.state()) {
        case KermitReceiver::State::Done:
            store_file();
            step_ = Step::Installing;
            installing_ = true;
            install_started_ns_ = host_time_now_ns();
            // ChattyInstall never schedules install_done. The outcome stays None, and install_ns()
            // keeps growing until a reset.
            if (current_.fault == HostCoprocessorFaultChattyInstall) {
                start_chatter(kInstallProgress, kChatterNs);
                return;
            }
            install_event_ =
                host_event_schedule(host_time_now_ns() + current_.install_ms * kNsPerMs, install_done, this);
            return;
        case KermitReceiver::State::Stalled:
            // Silent drops every later byte, so the stalled receiver is fed nothing more.
            step_ = Step::Silent;
            start_chatter(image_ == HostCoprocessorImageNwp ? kNwpSendPrompt : kM4SendPrompt, kChatterNs);
            return;
        case KermitReceiver::State::Failed:
            say(kNextCommand, 0, kPromptPauseNs);
            step_ = Step::Command;
            return;
        default: return;
    }
}

// A file that was discarded or never finished leaves the slot's earlier image in place. A complete
// file is also written to the output folder, for example as "/m4-a.rps" for M4 slot 10. A write
// failure is only reported on stderr.
void BootLoaderModel::store_file() {
    if (!kermit_.file_complete()) return;
    images_[{image_, slot_}] = kermit_.file();
    if (output_dir_.empty()) return;
    char name[32];
    snprintf(name, sizeof(name), "/%s-%x.rps", image_ == HostCoprocessorImageNwp ? "nwp" : "m4", slot_);
    const std::string path = output_dir_ + name;
    FILE* file = fopen(path.c_str(), "wb");
    const std::vector<uint8_t>& data = kermit_.file();
    if (file == nullptr || fwrite(data.data(), 1, data.size(), file) != data.size()) {
        fprintf(stderr, "co-processor model: cannot write %s\n", path.c_str());
    }
    if (file != nullptr) fclose(file);
}

// Bytes start at the later of now plus delay_ns and the line's free time plus gap_ns. For example,
// with now 0, a delay of 100 µs, the line busy until 2 ms and a gap of 2 ms, they start at 4 ms.
// The rate used is rate_ at the time of the call.
void BootLoaderModel::say(const uint8_t* data, size_t size, uint64_t delay_ns, uint64_t gap_ns) {
    const uint64_t not_before = std::max(host_time_now_ns() + delay_ns, host_uart_line_to_mcu_free_ns(line_) + gap_ns);
    host_uart_line_send_to_mcu(line_, data, size, rate_, not_before);
}

void BootLoaderModel::say(const char* text, uint64_t delay_ns, uint64_t gap_ns) {
    // The terminating NUL is not sent.
    say(reinterpret_cast<const uint8_t*>(text), strlen(text), delay_ns, gap_ns);
}

uint64_t BootLoaderModel::install_ns() const {
    // Adds the running install, up to now, to the installs that have ended.
    return install_ns_ + (installing_ ? host_time_now_ns() - install_started_ns_ : 0);
}

}  // namespace coprocessor

// ---- The board's co-processor on USART2's line ------------------------------

namespace {

constexpr uint32_t kCoprocessorLine = 1;  // USART2

// Constructed on first use. Every extern "C" function below works on this one model.
coprocessor::BootLoaderModel& board_coprocessor() {
    static coprocessor::BootLoaderModel model(kCoprocessorLine);
    return model;
}

}  // namespace

extern "C" void host_coprocessor_reset(void) {
    board_coprocessor().forget();
}

extern "C" void host_coprocessor_script(const HostCoprocessorAttempt* attempts, size_t count) {
    board_coprocessor().script(attempts, count);
}

extern "C" void host_coprocessor_set_output_dir(const char* dir) {
    board_coprocessor().set_output_dir(dir);
}

extern "C" void host_coprocessor_lines(bool reset_high, bool boot_high, void* context) {
    (void)context;
    board_coprocessor().set_lines(reset_high, boot_high);
}

extern "C" void host_coprocessor_attach(void) {
    board_coprocessor().attach();
}

extern "C" uint32_t host_coprocessor_attempt_count(void) {
    return board_coprocessor().attempt_count();
}

extern "C" char host_coprocessor_speed_choice(uint32_t attempt) {
    return board_coprocessor().speed_choice(attempt);
}

extern "C" HostCoprocessorOutcome host_coprocessor_outcome(uint32_t attempt) {
    return board_coprocessor().outcome(attempt);
}

// When there is no image, returns null with size 0. A received file that is empty gives kEmpty
// with size 0, so callers can tell an empty file from none. The pointer holds until that slot is
// stored again or forget() clears the images.
extern "C" const uint8_t* host_coprocessor_image(HostCoprocessorImage image, uint8_t slot, size_t* size) {
    const std::vector<uint8_t>* data = board_coprocessor().image(image, slot);
    static constexpr uint8_t kEmpty[1] = {0};
    if (size != nullptr) *size = data != nullptr ? data->size() : 0;
    if (data == nullptr) return nullptr;
    return data->empty() ? kEmpty : data->data();
}

extern "C" uint32_t host_coprocessor_baud_rate(void) {
    return board_coprocessor().baud_rate();
}

extern "C" uint64_t host_coprocessor_install_ns(void) {
    return board_coprocessor().install_ns();
}
