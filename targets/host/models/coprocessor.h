// Host board: the wireless co-processor's boot loader at the far end of a
// UART line (the behaviour is described in host_coprocessor.h, whose
// functions drive the board's one instance on USART2's line).
#pragma once

#include <host_coprocessor.h>

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "coprocessor_kermit.h"

namespace coprocessor {

class BootLoaderModel {
public:
    explicit BootLoaderModel(uint32_t line) : line_(line) {}

    // Connects the model to the far end of its line.
    void attach();
    void set_lines(bool reset_high, bool boot_high);
    // Forgets images, attempts, script and output folder; runs the
    // application.
    void forget();
    void script(const HostCoprocessorAttempt* attempts, size_t count);
    void set_output_dir(const char* dir) { output_dir_ = dir != nullptr ? dir : ""; }

    uint32_t attempt_count() const { return static_cast<uint32_t>(attempts_.size()); }
    char speed_choice(uint32_t attempt) const;
    HostCoprocessorOutcome outcome(uint32_t attempt) const;
    const std::vector<uint8_t>* image(HostCoprocessorImage image, uint8_t slot) const;
    uint32_t baud_rate() const { return power_ == Power::Loader ? rate_ : 0; }
    // Virtual time spent installing received images (ended installs in
    // full, a running one up to now, one cut off by a reset up to the reset).
    uint64_t install_ns() const;

private:
    enum class Power { Reset, Application, Loader };
    enum class Step { Silent, AwaitLeader, Command, SpeedChoice, AwaitNewLeader, Slot, Kermit, Installing };
    struct Record {
        char speed_choice;
        HostCoprocessorOutcome outcome;
    };

    static void line_receive(const uint8_t* data, size_t size, uint32_t baud_rate, void* context);
    static void kermit_send(const uint8_t* data, size_t size, void* context);
    static void install_done(void* context);
    static void chatter(void* context);

    void stop();
    void boot_loader();
    void handle(uint8_t value, uint8_t sent, uint32_t sender_baud);
    void transfer_step();
    void store_file();
    // Says `text` `first_delay_ns` from now and then every chatter period
    // until the loader stops.
    void start_chatter(const char* text, uint64_t first_delay_ns);
    // Sends bytes at the loader's rate: `delay_ns` after now, and at least
    // `gap_ns` after what is still being sent.
    void say(const uint8_t* data, size_t size, uint64_t delay_ns, uint64_t gap_ns = 0);
    void say(const char* text, uint64_t delay_ns, uint64_t gap_ns = 0);
    const HostCoprocessorAttempt& current() const { return current_; }

    uint32_t line_;
    bool reset_high_ = true;
    Power power_ = Power::Application;
    Step step_ = Step::Silent;
    uint32_t rate_ = 0;
    HostCoprocessorImage image_ = HostCoprocessorImageNwp;
    uint8_t slot_ = 0;
    KermitReceiver kermit_;
    uint32_t install_event_ = 0;
    bool installing_ = false;
    uint64_t install_started_ns_ = 0;
    uint64_t install_ns_ = 0;  // installs that have ended
    uint32_t chatter_event_ = 0;
    const char* chatter_text_ = nullptr;
    HostCoprocessorAttempt current_{};
    std::vector<HostCoprocessorAttempt> script_;
    std::vector<Record> attempts_;
    std::map<std::pair<int, int>, std::vector<uint8_t>> images_;
    std::string output_dir_;
};

}  // namespace coprocessor
