// The co-processor's boot-loader model on USART2: its dialogue with a
// scripted client (prompts, speed change with auto-baud on both sides,
// stray bytes), its Kermit receive, what it stores, and scripted faults.
#include <gtest/gtest.h>

#include <hal/serial.h>
#include <host_coprocessor.h>
#include <host_port.h>

#include <core/kernel.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "coprocessor_client.h"
#include "scenario.h"

using core_test::run_scenario;
using host_test::CoprocessorClient;
using host_test::KermitOutcome;

namespace {

constexpr uint64_t kNsPerMs = 1000000;

// Copies the stored image of the given kind and slot. A null pointer from the model gives an empty
// vector, so an empty result cannot tell "nothing stored" from "empty file stored".
std::vector<uint8_t> stored(HostCoprocessorImage image, uint8_t slot) {
    size_t size = 0;
    const uint8_t* data = host_coprocessor_image(image, slot, &size);
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

// Reads the whole file; a missing file yields an empty vector.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HostCoprocessor : public ::testing::Test {
protected:
    // The model is reset before and after each test, so scripts, attempt counts and stored images
    // do not carry over between tests.
    HostCoprocessor() { host_coprocessor_reset(); }
    ~HostCoprocessor() override { host_coprocessor_reset(); }

    CoprocessorClient client;
};

TEST_F(HostCoprocessor, WalksTheMenuChangesSpeedAndReceivesBothImages) {
    char dir_template[] = "/tmp/corvane-coproc-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    host_coprocessor_set_output_dir(dir.c_str());
    const std::vector<uint8_t> nwp = host_test::random_bytes(20000, 1);
    const std::vector<uint8_t> m4 = host_test::random_bytes(7000, 2);
    bool walked[2] = {};
    KermitOutcome sent[2] = {KermitOutcome::Silence, KermitOutcome::Silence};
    bool verdict[2] = {};
    uint32_t port_rate = 0;
    uint32_t loader_rate = 0;
    run_scenario([&] {
        client.open();
        // The checks below tie the arguments to the results: '4' reappears as speed_choice(0), and
        // '0' as slot 0 and the file nwp-0.rps.
        walked[0] = client.walk_to_transfer('B', '0', '4', 921600);
        // The port took over the rate the loader answered at.
        port_rate = vorn_hal_serial_get_baud_rate(client.handle());
        loader_rate = host_coprocessor_baud_rate();
        sent[0] = client.send_file(nwp);
        verdict[0] = client.wait_for("Upgradation Successful", 5000);
        client.close();

        client.open();
        // Likewise, '3' reappears as speed_choice(1), and 'c' as slot 12 of the M4 image and the
        // file m4-c.rps.
        walked[1] = client.walk_to_transfer('4', 'c', '3', 460800);
        sent[1] = client.send_file(m4);
        verdict[1] = client.wait_for("Upgradation Successful", 5000);
        client.reset_coprocessor(false);
        client.close();
    });
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(walked[i]);
        EXPECT_EQ(sent[i], KermitOutcome::Done);
        EXPECT_TRUE(verdict[i]);
        EXPECT_EQ(host_coprocessor_outcome(i), HostCoprocessorOutcomeInstalled);
    }
    // Port and loader settle on the same rate, and that rate is not the 921600 requested in the
    // walk.
    EXPECT_EQ(port_rate, 919540u);
    EXPECT_EQ(loader_rate, 919540u);
    // One attempt per session.
    EXPECT_EQ(host_coprocessor_attempt_count(), 2u);
    EXPECT_EQ(host_coprocessor_speed_choice(0), '4');
    EXPECT_EQ(host_coprocessor_speed_choice(1), '3');
    EXPECT_EQ(stored(HostCoprocessorImageNwp, 0), nwp);
    EXPECT_EQ(stored(HostCoprocessorImageM4, 12), m4);
    // Only slot 12 was written for M4, so slot 1 has nothing.
    EXPECT_TRUE(stored(HostCoprocessorImageM4, 1).empty());
    EXPECT_EQ(file_bytes(dir + "/nwp-0.rps"), nwp);
    EXPECT_EQ(file_bytes(dir + "/m4-c.rps"), m4);
    std::filesystem::remove_all(dir);
}

TEST_F(HostCoprocessor, EmptyFileIsReceivedAsEmpty) {
    KermitOutcome sent = KermitOutcome::Silence;
    bool verdict = false;
    run_scenario([&] {
        client.open();
        ASSERT_TRUE(client.walk_to_transfer('B', 'f', '5', 115200));
        sent = client.send_file({});
        verdict = client.wait_for("Upgradation Successful", 5000);
    });
    EXPECT_EQ(sent, KermitOutcome::Done);
    EXPECT_TRUE(verdict);
    // Starts at 1, so the check below shows that the call actually wrote 0.
    size_t size = 1;
    // A non-null pointer with size 0 means an empty image was stored, which stored() cannot show.
    EXPECT_NE(host_coprocessor_image(HostCoprocessorImageNwp, 15, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(HostCoprocessor, BytesAtTheOldRateAfterASpeedChangeAreGarbage) {
    std::string heard;
    run_scenario([&] {
        client.open();
        client.reset_coprocessor(true);
        ASSERT_TRUE(client.wait_for("Enter 'U'"));
        client.send("U");
        ASSERT_TRUE(client.wait_for("Change UART Baud Rate\r\n"));
        client.send("b");
        ASSERT_TRUE(client.wait_for("5 115200\r\n"));
        // The loader moves to 921600 and waits for 'U' there; a port left at
        // 115200 reads its answer as garbage.
        ASSERT_TRUE(client.change_speed('4', 921600));
        client.received().clear();
        // Only the port goes back to 115200; the loader stays at 921600.
        vorn_hal_serial_set_baud_rate(client.handle(), 115200);
        vorn_delay_ms(100);
        heard = client.received();
    });
    // Bytes did arrive, but none form the readable prompt.
    EXPECT_FALSE(heard.empty());
    EXPECT_EQ(heard.find("Enter Next Command"), std::string::npos);
}

TEST_F(HostCoprocessor, NormalResetRunsTheSilentApplication) {
    std::string heard;
    run_scenario([&] {
        client.open();
        client.reset_coprocessor(false);
        client.send("U");
        vorn_delay_ms(500);
        heard = client.received();
    });
    EXPECT_TRUE(heard.empty());
    // The loader never ran: no attempt was counted and its rate stays 0.
    EXPECT_EQ(host_coprocessor_attempt_count(), 0u);
    EXPECT_EQ(host_coprocessor_baud_rate(), 0u);
}

TEST_F(HostCoprocessor, ResetCutsTheLoaderOff) {
    std::string heard;
    run_scenario([&] {
        client.open();
        client.reset_coprocessor(true);
        client.send("U");
        // Reset while the banner or menu is still on its way.
        vorn_delay_ms(60);
        // Calls the line handler directly, in the middle of the loader's output.
        host_coprocessor_lines(false, true, nullptr);
        // Cleared after the reset, so only output produced after it counts.
        client.received().clear();
        vorn_delay_ms(500);
        heard = client.received();
    });
    EXPECT_TRUE(heard.empty());
}

// ---- Scripted faults -----------------------------------------------------------

struct FaultCase {
    const char* name;
    // The third field is an install time in milliseconds, as SlowInstallTakesItsScriptedTime below
    // shows with 20000.
    HostCoprocessorAttempt attempt;
    bool walked;
    KermitOutcome sent;
    // A null verdict means no final text is awaited.
    const char* verdict;  // nullptr: none expected
    HostCoprocessorOutcome outcome;
};

constexpr FaultCase kFaultCases[] = {
    {"Silence",
     {HostCoprocessorFaultSilence, 0, 0},
     false,
     KermitOutcome::Silence,
     nullptr,
     HostCoprocessorOutcomeNone},
    {"NakOnSendInit", {HostCoprocessorFaultNak, 0, 0}, true, KermitOutcome::Nak, nullptr, HostCoprocessorOutcomeNone},
    {"NakOnFirstData", {HostCoprocessorFaultNak, 2, 0}, true, KermitOutcome::Nak, nullptr, HostCoprocessorOutcomeNone},
    {"WrongSequence",
     {HostCoprocessorFaultWrongSequence, 3, 0},
     true,
     KermitOutcome::WrongSequence,
     nullptr,
     HostCoprocessorOutcomeNone},
    {"Garbage",
     {HostCoprocessorFaultGarbage, 1, 0},
     true,
     KermitOutcome::Malformed,
     nullptr,
     HostCoprocessorOutcomeNone},
    {"InstallFails",
     {HostCoprocessorFaultInstallFail, 0, 0},
     true,
     KermitOutcome::Done,
     "Upgradation Failed",
     HostCoprocessorOutcomeFailed},
    // the banner again instead of the menu
    {"Chatty", {HostCoprocessorFaultChatty, 0, 0}, false, KermitOutcome::Silence, nullptr, HostCoprocessorOutcomeNone},
    {"ChattyTransfer",
     {HostCoprocessorFaultChattyTransfer, 2, 0},
     true,
     KermitOutcome::Silence,
     nullptr,
     HostCoprocessorOutcomeNone},
    {"ChattyInstall",
     {HostCoprocessorFaultChattyInstall, 0, 0},
     true,
     KermitOutcome::Done,
     nullptr,
     HostCoprocessorOutcomeNone},
};

class HostCoprocessorFaults : public HostCoprocessor, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HostCoprocessorFaults, FirstAttemptFailsAsScriptedAndTheNextSucceeds) {
    const FaultCase& c = GetParam();
    // Only one attempt is scripted, so the second session in the same scenario runs without a
    // fault.
    host_coprocessor_script(&c.attempt, 1);
    const std::vector<uint8_t> file = host_test::random_bytes(10000, 3);
    // Starts as the opposite of the expected value, so a scenario that stops early fails the check
    // instead of passing by default.
    bool walked = !c.walked;
    KermitOutcome sent = KermitOutcome::Done;
    // True when no verdict text is expected, so the EXPECT_TRUE below then holds.
    bool verdict = c.verdict == nullptr;
    bool retried = false;
    run_scenario([&] {
        client.open();
        walked = client.walk_to_transfer('B', '0', '4', 921600);
        if (walked) {
            sent = client.send_file(file);
            if (c.verdict != nullptr) verdict = client.wait_for(c.verdict, 5000);
        } else {
            // If the walk failed, no file was sent, and that is recorded as Silence.
            sent = KermitOutcome::Silence;
        }
        client.close();
        client.open();
        // The retry stops at the first step that fails, and only a fully installed image makes it
        // true.
        retried = client.walk_to_transfer('B', '0', '2', 230400) && client.send_file(file) == KermitOutcome::Done &&
                  client.wait_for("Upgradation Successful", 5000);
    });
    EXPECT_EQ(walked, c.walked);
    EXPECT_EQ(sent, c.sent);
    EXPECT_TRUE(verdict);
    EXPECT_EQ(host_coprocessor_outcome(0), c.outcome);
    EXPECT_TRUE(retried);
    EXPECT_EQ(host_coprocessor_outcome(1), HostCoprocessorOutcomeInstalled);
    EXPECT_EQ(host_coprocessor_speed_choice(1), '2');
    // Slot 0 holds the file from the retry, whatever the faulted first attempt left there.
    EXPECT_EQ(stored(HostCoprocessorImageNwp, 0), file);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCoprocessorFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A chatty loader repeats its text every 500 ms for as long as the attempt
// lasts, whatever it is sent, and stops with the next reset.
TEST_F(HostCoprocessor, ChattyLoaderRepeatsItsTextUntilTheReset) {
    const struct {
        const char* name;
        HostCoprocessorAttempt attempt;
        const char* text;
    } cases[] = {
        {"banner", {HostCoprocessorFaultChatty, 0, 0}, "Enter 'U' to start"},
        {"transfer", {HostCoprocessorFaultChattyTransfer, 1, 0}, "Send MCU firmware(*.rps)"},
        {"install", {HostCoprocessorFaultChattyInstall, 0, 0}, "Upgrading..."},
    };
    std::vector<size_t> repeats;
    std::vector<std::string> after_reset;
    std::vector<uint64_t> install_ns;
    std::vector<HostCoprocessorOutcome> outcomes;
    run_scenario([&] {
        for (const auto& item : cases) {
            // Reset per case, so each chatty attempt is the model's first, and the script below
            // applies to it.
            host_coprocessor_reset();
            host_coprocessor_script(&item.attempt, 1);
            client.open();
            if (item.attempt.fault == HostCoprocessorFaultChatty) {
                client.reset_coprocessor(true);
                client.wait_for("Enter 'U'");
                // Sends 'U' and then the menu choice anyway; the chatty loader keeps repeating its
                // banner.
                client.send("Ub");
            } else {
                EXPECT_TRUE(client.walk_to_transfer('4', '1', '4', 921600)) << item.name;
                client.send_file(host_test::random_bytes(3000, 5));
            }
            // The install-time counter is read before and after the wait, so only this case's
            // chatter is counted.
            const uint64_t installing = host_coprocessor_install_ns();
            client.received().clear();
            // Ten chatter periods. With the phase of the first repeat unknown, 9 to 11 copies of
            // the text are accepted.
            vorn_delay_ms(10 * HOST_COPROCESSOR_CHATTER_MS);
            size_t count = 0;
            // Counts every occurrence; at++ restarts the search just after each hit.
            for (size_t at = 0; (at = client.received().find(item.text, at)) != std::string::npos; at++) count++;
            repeats.push_back(count);
            install_ns.push_back(host_coprocessor_install_ns() - installing);
            outcomes.push_back(host_coprocessor_outcome(0));
            // A normal reset must end the chatter: nothing may arrive during the next three
            // periods.
            client.reset_coprocessor(false);
            client.received().clear();
            vorn_delay_ms(3 * HOST_COPROCESSOR_CHATTER_MS);
            after_reset.push_back(client.received());
            client.close();
        }
    });
    for (size_t index = 0; index < repeats.size(); index++) {
        SCOPED_TRACE(cases[index].name);
        EXPECT_GE(repeats[index], 9u);
        EXPECT_LE(repeats[index], 11u);
        EXPECT_EQ(after_reset[index], "");
        EXPECT_EQ(outcomes[index], HostCoprocessorOutcomeNone);
    }
    // an install that never ends counts as the co-processor's own work
    EXPECT_EQ(install_ns[0], 0u);
    EXPECT_EQ(install_ns[1], 0u);
    // At least the ten periods waited, converted to nanoseconds.
    EXPECT_GE(install_ns[2], 10 * HOST_COPROCESSOR_CHATTER_MS * kNsPerMs);
}

TEST_F(HostCoprocessor, SlowInstallTakesItsScriptedTime) {
    // No fault, but an install time of 20000 ms.
    const HostCoprocessorAttempt slow = {HostCoprocessorFaultNone, 0, 20000};
    host_coprocessor_script(&slow, 1);
    uint64_t install_ns = 0;
    uint64_t counted_ns = 0;
    bool verdict = false;
    run_scenario([&] {
        client.open();
        ASSERT_TRUE(client.walk_to_transfer('4', '1', '4', 921600));
        const uint64_t counted_before = host_coprocessor_install_ns();
        ASSERT_EQ(client.send_file(host_test::random_bytes(100, 4)), KermitOutcome::Done);
        // Starts once send_file has returned, so the measured span covers only the wait for the
        // verdict.
        const uint64_t start = host_time_now_ns();
        verdict = client.wait_for("Upgradation Successful", 30000);
        install_ns = host_time_now_ns() - start;
        counted_ns = host_coprocessor_install_ns() - counted_before;
    });
    EXPECT_TRUE(verdict);
    // Virtual time covers at least the scripted 20000 ms, and the check below allows at most 100
    // ms more.
    EXPECT_GE(install_ns, 20000 * kNsPerMs);
    EXPECT_LT(install_ns, 20100 * kNsPerMs);
    // the time the simulator's summary counts as the co-processor's own work
    EXPECT_EQ(counted_ns, 20000 * kNsPerMs);
}

}  // namespace
