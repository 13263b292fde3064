// The co-processor boot-loader driver against the host board's boot-loader
// model (and, for prompts in pieces and a flood, against a scripted peer on
// USART2): the menu walk at each speed, the image the loader receives, the
// watchdog, the install timeout and the faults that fail an attempt.
#include <gtest/gtest.h>

#include <core/kernel.h>
#include <core/thread.h>
#include <updater/worker/sl_updater.h>

#include <host_coprocessor.h>
#include <host_port.h>
#include <host_power.h>
#include <host_uart.h>

#include <string>
#include <vector>

#include "updater_test_support.h"

using namespace updater_test;

namespace {

constexpr const char* kImagePath = "/ext/image.rps";

struct Progress {
    SlUpdaterProgressPhase phase;
    uint8_t percent;
};

void record_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    static_cast<std::vector<Progress>*>(context)->push_back({phase, percent});
}

std::string received(HostCoprocessorImage image, uint8_t slot) {
    size_t size = 0;
    const uint8_t* data = host_coprocessor_image(image, slot, &size);
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string("<none>");
}

class SlUpdaterTest : public UpdaterFixture {
protected:
    // One attempt with the image on the card; the result, and the virtual
    // milliseconds it took.
    bool attempt(Storage* storage, const std::string& image, bool stack, uint8_t install_timeout, uint8_t throttle,
                 uint32_t* elapsed_ms = nullptr) {
        EXPECT_TRUE(storage_test::write_file(storage, kImagePath, image));
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_set_progress_callback(updater, record_progress, &progress);
        const uint32_t start = vorn_get_tick();
        const bool result = sl_updater_run(updater, kImagePath, stack, install_timeout, throttle);
        if (elapsed_ms) *elapsed_ms = vorn_get_tick() - start;
        sl_updater_free(updater);
        return result;
    }

    std::vector<Progress> progress;
};

}  // namespace

// Each speed row is chosen from the menu and the line follows it; the image
// arrives whole in the slot of its type.
TEST_F(SlUpdaterTest, WalksTheMenuAtTheChosenSpeedAndDeliversTheImage) {
    const struct {
        bool stack;
        uint8_t throttle;
        char choice;
        uint32_t baud_rate;
        HostCoprocessorImage image;
        uint8_t slot;
        bool completes;
    } cases[] = {
        {true, 0, '4', 921600, HostCoprocessorImageNwp, 0, true},
        {true, 1, '3', 460800, HostCoprocessorImageNwp, 0, true},
        {false, 2, '2', 230400, HostCoprocessorImageM4, 1, true},
        {false, 3, '5', 115200, HostCoprocessorImageM4, 1, true},
        {true, 4, '1', 38400, HostCoprocessorImageNwp, 0, true},
        // beyond the table: the last row; a long packet takes longer than
        // the watchdog there, so the transfer does not complete
        {false, 6, '0', 9600, HostCoprocessorImageM4, 1, false},
    };
    std::vector<bool> results;
    std::vector<std::string> images;
    const std::string image = pattern(5000, 9);
    run([&](Storage* storage) {
        for (const auto& item : cases) {
            host_coprocessor_reset();
            results.push_back(attempt(storage, image, item.stack, 15, item.throttle));
            images.push_back(received(item.image, item.slot));
            EXPECT_EQ(host_coprocessor_speed_choice(0), item.choice) << int(item.throttle);
        }
    });
    for (size_t index = 0; index < std::size(cases); index++) {
        EXPECT_EQ(results[index], cases[index].completes) << index;
        EXPECT_EQ(images[index] == image, cases[index].completes) << index;
        EXPECT_TRUE(log_has_line('I', "SlUpdater", "BL baud rate set to " + std::to_string(cases[index].baud_rate)));
    }
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "UART Baud Rate speed request sent: 3"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Image type set to: B"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Image slot set to: 0"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Image type set to: 4"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Image slot set to: 1"));
    EXPECT_TRUE(log_has_line('W', "SlUpdater", "Kermit init"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Kermit upload complete"));
    EXPECT_TRUE(log_has_line('W', "SlUpdater", "Install success"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Stopping event loop, state: 10"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Stopped"));
    // every attempt leaves the co-processor after a normal reset: boot
    // select released high
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (CoprocessorLines{true, true}));
}

// Upload progress rises with the file position; the end of the transfer
// reports the wait for the install once.
TEST_F(SlUpdaterTest, ReportsUploadAndThenTheInstallWait) {
    bool result = false;
    run([&](Storage* storage) { result = attempt(storage, pattern(20000, 5), true, 30, 0); });
    ASSERT_TRUE(result);
    ASSERT_GE(progress.size(), 3u);
    uint8_t previous = 0;
    size_t waits = 0;
    for (const Progress& item : progress) {
        if (item.phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
            waits++;
            EXPECT_EQ(item.percent, 0);
            continue;
        }
        EXPECT_EQ(waits, 0u) << "upload after the install wait";
        EXPECT_GE(item.percent, previous);
        EXPECT_LT(item.percent, 100);
        previous = item.percent;
    }
    EXPECT_EQ(waits, 1u);
    EXPECT_EQ(progress.back().phase, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL);
    // 20000 bytes in reads of 4512: the last one ends at 20000 / 20001
    EXPECT_EQ(progress[progress.size() - 2].percent, 99);
}

// Every way an attempt fails, with what the log says about it.
TEST_F(SlUpdaterTest, FailedAttempts) {
    const struct {
        const char* what;
        HostCoprocessorAttempt script;
        uint8_t install_timeout;
        char level;
        const char* line;
    } cases[] = {
        {"silent loader", {HostCoprocessorFaultSilence, 0, 0}, 15, 'W', "Watchdog expired"},
        {"NAK to a data packet", {HostCoprocessorFaultNak, 2, 0}, 15, 'E', "Kermit error"},
        {"wrong sequence", {HostCoprocessorFaultWrongSequence, 1, 0}, 15, 'E', "Kermit error"},
        {"noise instead of an ACK", {HostCoprocessorFaultGarbage, 3, 0}, 15, 'E', "Kermit error"},
        {"install fails", {HostCoprocessorFaultInstallFail, 0, 0}, 15, 'E', "Install failed"},
        {"install beyond the timeout", {HostCoprocessorFaultNone, 0, 3000 + 15000 + 500}, 15, 'W', "Watchdog expired"},
    };
    std::vector<bool> results;
    std::vector<std::string> logs;
    run([&](Storage* storage) {
        for (const auto& item : cases) {
            host_coprocessor_reset();
            host_coprocessor_script(&item.script, 1);
            const size_t log_start = log_text().size();
            results.push_back(attempt(storage, pattern(30000, 2), false, item.install_timeout, 0));
            logs.push_back(log_text().substr(log_start));
        }
    });
    for (size_t index = 0; index < std::size(cases); index++) {
        SCOPED_TRACE(cases[index].what);
        EXPECT_FALSE(results[index]);
        const std::string line = std::string("[") + cases[index].level + "][SlUpdater] \x1b[0m" + cases[index].line;
        EXPECT_NE(logs[index].find(line), std::string::npos) << logs[index];
        EXPECT_EQ(logs[index].find("Install success"), std::string::npos);
    }
    EXPECT_NE(logs[5].find("Setting install timeout to 15 seconds"), std::string::npos);
}

// A loader that never speaks fails the attempt after 3 s of silence.
TEST_F(SlUpdaterTest, SilenceEndsTheAttemptAfterThreeSeconds) {
    uint32_t elapsed = 0;
    bool result = true;
    run([&](Storage* storage) {
        const HostCoprocessorAttempt silent = {HostCoprocessorFaultSilence, 0, 0};
        host_coprocessor_script(&silent, 1);
        result = attempt(storage, "x", true, 30, 0, &elapsed);
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(log_has_line('W', "SlUpdater", "Watchdog expired"));
    // the reset into the boot loader, then the 3 s watchdog, then the
    // normal reset
    EXPECT_GE(elapsed, 3000u);
    EXPECT_LT(elapsed, 3000u + 1000u);
}

// A slow install: after 3 s of silence the watchdog waits the install
// timeout, and a verdict within it succeeds.
TEST_F(SlUpdaterTest, SlowInstallWithinTheInstallTimeoutSucceeds) {
    bool result = false;
    uint32_t elapsed = 0;
    run([&](Storage* storage) {
        const HostCoprocessorAttempt slow = {HostCoprocessorFaultNone, 0, 3000 + 20000};
        host_coprocessor_script(&slow, 1);
        result = attempt(storage, pattern(3000, 1), true, 30, 0, &elapsed);
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Setting install timeout to 30 seconds"));
    EXPECT_GE(elapsed, 23000u);
}

namespace {

// The limit an attempt announced in its log ("Attempt time limit: N s"), in
// seconds; 0 when none.
unsigned long announced_limit_s(const std::string& log) {
    const std::string key = "[SlUpdater] \x1b[0mAttempt time limit: ";
    const size_t at = log.find(key);
    return at == std::string::npos ? 0 : std::stoul(log.substr(at + key.size()));
}

}  // namespace

// A loader that keeps talking without getting anywhere never lets the
// watchdog fire; the attempt's time limit ends it, as a failed attempt.
TEST_F(SlUpdaterTest, ChattyLoaderFailsAtTheAttemptTimeLimit) {
    const struct {
        const char* what;
        HostCoprocessorAttempt script;
        Si917BootloaderState state;  // where the attempt was held
    } cases[] = {
        {"banner over and over", {HostCoprocessorFaultChatty, 0, 0}, Si917BootloaderStateBoot},
        {"prompts instead of acknowledgements",
         {HostCoprocessorFaultChattyTransfer, 2, 0},
         Si917BootloaderStateKermitSend},
        {"progress lines without a verdict",
         {HostCoprocessorFaultChattyInstall, 0, 0},
         Si917BootloaderStateWaitInstall},
    };
    std::vector<bool> results;
    std::vector<uint32_t> elapsed;
    std::vector<std::string> logs;
    run([&](Storage* storage) {
        for (const auto& item : cases) {
            host_coprocessor_reset();
            host_coprocessor_script(&item.script, 1);
            const size_t log_start = log_text().size();
            uint32_t took = 0;
            results.push_back(attempt(storage, pattern(30000, 2), false, 15, 0, &took));
            elapsed.push_back(took);
            logs.push_back(log_text().substr(log_start));
        }
    });
    for (size_t index = 0; index < results.size(); index++) {
        SCOPED_TRACE(cases[index].what);
        EXPECT_FALSE(results[index]);
        const unsigned long limit_s = announced_limit_s(logs[index]);
        EXPECT_GE(limit_s, 60u) << logs[index];
        const std::string expired = "[W][SlUpdater] \x1b[0mAttempt time limit of " + std::to_string(limit_s) +
                                    " s expired, state: " + std::to_string(cases[index].state);
        EXPECT_NE(logs[index].find(expired), std::string::npos) << logs[index];
        EXPECT_EQ(logs[index].find("Watchdog expired"), std::string::npos);
        EXPECT_EQ(logs[index].find("Install success"), std::string::npos);
        // it ends at its limit (whole seconds in the log), not before
        EXPECT_GE(elapsed[index], limit_s * 1000);
        EXPECT_LT(elapsed[index], (limit_s + 2) * 1000);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (CoprocessorLines{true, true}));
}

// The limit never cuts a healthy attempt at the slowest speed the worker
// uses (its third attempt): an image as large as the co-processor's whole
// flash (8 MiB) whose every byte goes out prefixed (all control
// characters, twice its size on the line), and an install that takes
// nearly the whole install timeout.
TEST_F(SlUpdaterTest, AttemptTimeLimitLeavesASlowHealthyAttemptAlone) {
    const size_t kImageSize = 8 * 1024 * 1024;
    bool result = false;
    uint32_t elapsed = 0;
    std::string log;
    run([&](Storage* storage) {
        const HostCoprocessorAttempt slow = {HostCoprocessorFaultNone, 0, 3000 + 30000 - 200};
        host_coprocessor_script(&slow, 1);
        result = attempt(storage, std::string(kImageSize, '\0'), true, 30, 2, &elapsed);
        log = log_text();
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(host_coprocessor_speed_choice(0), '2');
    size_t size = 0;
    EXPECT_NE(host_coprocessor_image(HostCoprocessorImageNwp, 0, &size), nullptr);
    EXPECT_EQ(size, kImageSize);
    // 16 MiB on the line at 230400 baud alone take 728 s; the limit leaves
    // more than twice the whole attempt
    EXPECT_GE(elapsed, 728000u + 33000u);
    EXPECT_GE(announced_limit_s(log) * 1000, 2 * elapsed) << elapsed;
}

namespace {

// A peer on USART2 instead of the model: it records what the driver sends
// and answers from a script.
struct ScriptedPeer {
    std::string sent;
    static void sink(const uint8_t* data, size_t size, void* context) {
        static_cast<ScriptedPeer*>(context)->sent.append(reinterpret_cast<const char*>(data), size);
    }
    void say(const std::string& text) {
        host_uart_receive(VornHalSerialIdUsart2, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 115200);
    }
};

struct PeerThread {
    std::function<void()> body;
    static int32_t entry(void* context) {
        static_cast<PeerThread*>(context)->body();
        return 0;
    }
};

// Runs the driver for one attempt on the scenario thread while `script`
// plays the peer on a thread of its own (priority `priority`).
bool run_against_peer(Storage* storage, ScriptedPeer* peer, const std::function<void()>& script,
                      VornThreadPriority priority = VornThreadPriorityNormal) {
    EXPECT_TRUE(storage_test::write_file(storage, kImagePath, "image"));
    host_uart_set_tx_sink(VornHalSerialIdUsart2, ScriptedPeer::sink, peer);
    // the boot-loader model stays out of it: its lines are not driven
    host_power_set_coprocessor_lines_sink(nullptr, nullptr);
    PeerThread peer_thread = {script};
    VornThread* thread = vorn_thread_alloc_ex("Peer", 4096, PeerThread::entry, &peer_thread);
    vorn_thread_set_priority(thread, priority);
    SlUpdater* updater = sl_updater_alloc();
    vorn_thread_start(thread);
    const bool result = sl_updater_run(updater, kImagePath, true, 30, 0);
    sl_updater_free(updater);
    vorn_thread_join(thread);
    vorn_thread_free(thread);
    return result;
}

// Waits (at most 10 s) until the driver has sent `count` bytes in all.
void wait_until_sent(ScriptedPeer* peer, size_t count) {
    for (int waited = 0; peer->sent.size() < count && waited < 10000; waited++) vorn_delay_ms(1);
}

}  // namespace

// A prompt that arrives in pieces, with the pieces' gaps shorter than the
// watchdog, is still recognised: the text accumulates until it matches. A
// NUL byte of line noise before it hides nothing.
TEST_F(SlUpdaterTest, PromptsSplitOverSeveralPiecesStillMatch) {
    ScriptedPeer peer;
    std::vector<std::string> sent_before_last_piece;
    bool result = true;
    run([&](Storage* storage) {
        result = run_against_peer(storage, &peer, [&] {
            wait_until_sent(&peer, 1);  // the NUL after the reset
            for (const std::string& piece :
                 {std::string("\xFF\0boot loader v1\r\nEnt", 21), std::string("er '"), std::string("U'")}) {
                vorn_delay_ms(200);
                sent_before_last_piece.push_back(peer.sent);
                peer.say(piece);
            }
            wait_until_sent(&peer, 2);
            for (const char* piece : {"1 Load\r\nChange UART Baud Rate\r", "\n"}) {
                vorn_delay_ms(500);
                sent_before_last_piece.push_back(peer.sent);
                peer.say(piece);
            }
            wait_until_sent(&peer, 3);
        });
    });
    EXPECT_FALSE(result) << log_text();  // the peer goes silent after the menu
    EXPECT_EQ(peer.sent, std::string("\0Ub", 3));
    EXPECT_EQ(sent_before_last_piece,
              (std::vector<std::string>{std::string("\0", 1), std::string("\0", 1), std::string("\0", 1),
                                        std::string("\0U", 2), std::string("\0U", 2)}));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Leader sent: U"));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "UART Baud Rate change request sent: b"));
    EXPECT_TRUE(log_has_line('W', "SlUpdater", "Watchdog expired"));
}

// More bytes than the receive buffer holds arrive while the driver's thread
// cannot run: the excess is dropped, nothing else happens, and the dialogue
// goes on with what comes next.
TEST_F(SlUpdaterTest, AFloodBeyondTheReceiveBufferIsDroppedAndTheDialogueGoesOn) {
    ScriptedPeer peer;
    bool result = true;
    run([&](Storage* storage) {
        result = run_against_peer(
            storage, &peer,
            [&] {
                wait_until_sent(&peer, 1);
                // 2000 bytes at 115200 baud take about 174 ms; this thread
                // keeps the CPU meanwhile
                peer.say(std::string(2000, 'z'));
                host_time_busy_wait_ns(400ull * 1000 * 1000);
                vorn_delay_ms(100);
                peer.say("Enter 'U'");
                wait_until_sent(&peer, 2);
            },
            VornThreadPriorityHigh);
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(peer.sent, std::string("\0U", 2));
    EXPECT_TRUE(log_has_line('I', "SlUpdater", "Leader sent: U"));
}

// A loader that babbles for long without a prompt: the text kept stays
// bounded, and a prompt after it, or right behind a prompt in the same
// piece, is still found.
TEST_F(SlUpdaterTest, LongBabbleWithoutPromptsKeepsTheDialogueGoing) {
    ScriptedPeer peer;
    bool result = true;
    run([&](Storage* storage) {
        result = run_against_peer(storage, &peer, [&] {
            wait_until_sent(&peer, 1);
            for (int piece = 0; piece < 40; piece++) {
                peer.say(std::string(1000, static_cast<char>('a' + piece % 26)));
                vorn_delay_ms(100);
            }
            peer.say("Enter 'U'" + std::string(1500, 'q'));
            wait_until_sent(&peer, 2);
            vorn_delay_ms(200);
            peer.say(std::string(1500, 'q') + "Change UART Baud Rate\r\n");
            wait_until_sent(&peer, 3);
        });
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(peer.sent, std::string("\0Ub", 3));
}
