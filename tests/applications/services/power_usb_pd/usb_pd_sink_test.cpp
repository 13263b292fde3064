// The sink against the board's PD source model, in simulated time: the
// contract sequence, capability parsing, the Type-C line, the PPS
// keep-alive, hard resets, acknowledgements and the answers to messages it
// does not support.
#include <core/kernel.h>
#include <core/log.h>
#include <scenario.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "usb_pd_harness.h"

namespace {

using core_test::LogCapture;
using core_test::run_scenario;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using usb_pd_test::Harness;
using usb_pd_test::header_objects;
using usb_pd_test::header_type;
using usb_pd_test::Report;
using usb_pd_test::sink_messages;
using usb_pd_test::sink_messages_of;

// Control and data types share numbers (4 is Reject as control but Sink_Capabilities as data), so
// sink_messages_of needs the data flag along with these.
constexpr uint8_t kGoodCrc = 1;
constexpr uint8_t kReject = 4;
constexpr uint8_t kNotSupported = 16;
constexpr uint8_t kRequest = 2;
constexpr uint8_t kSinkCapabilities = 4;
// Converts millisecond bounds to the nanosecond time stamps the source records.
constexpr uint64_t kNsPerMs = 1000000;

uint32_t fixed(uint32_t mv, uint32_t ma) {
    return host_pd_source_fixed(mv, ma);
}
uint32_t pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return host_pd_source_pps(min_mv, max_mv, ma);
}

// The message id sits in header bits 9 to 11, so it wraps at 8.
uint8_t header_msg_id(uint16_t header) {
    return (header >> 9) & 0x7;
}

// First object of every data Request the sink sent, in sending order; hard resets are left out.
std::vector<uint32_t> request_objects() {
    std::vector<uint32_t> objects;
    for (const HostPdSourceSinkMessage& message : sink_messages_of(kRequest, true)) {
        objects.push_back(message.objects[0]);
    }
    return objects;
}

// Starts the sink on a source without capabilities on CC1 and forgets
// what the sink sent while starting.
void start_on_quiet_source(Harness& harness) {
    // The harness has just reset the source model, so it attaches with no capabilities and the
    // sink sees only the Type-C current.
    host_pd_source_attach(1, HostPdSourceAdvert3A0);
    harness.start();
    // 100 ms lets the sink's start-up traffic pass before the record is cleared, so each case
    // counts only the messages it provoked.
    vorn_delay_ms(100);
    host_pd_source_clear_sink_messages();
}

// ---- The contract sequence ----

struct ContractCase {
    const char* name;
    std::vector<uint32_t> caps;
    uint8_t line;
    HostPdSourceAdvert advert;
    std::vector<uint32_t> requests;  // objects of the Requests, in order
    // Every report that reaches on_update: the line coming up at the advertised current, then each
    // contract.
    std::vector<Report> reports;
    uint32_t supply_mv, supply_ma;
    // 1-based id of the object the last accepted request named; 0 when none was accepted.
    uint8_t cap_id_current;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ContractCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbPdContract : public testing::TestWithParam<ContractCase> {};

TEST_P(UsbPdContract, NegotiatesAndReports) {
    const ContractCase& c = GetParam();
    std::vector<Report> reports;
    std::vector<uint32_t> requests;
    std::vector<uint8_t> request_ids;
    PowerUsbPdCapability caps = {};
    uint32_t supply_mv = 0, supply_ma = 0;
    run_scenario([&] {
        // Each scenario builds its own harness, which resets the source model first.
        Harness harness;
        host_pd_source_set_capabilities(c.caps.data(), c.caps.size());
        host_pd_source_attach(c.line, c.advert);
        harness.start();
        // Three seconds cover the 5 V contract and the 9 V one that follows it.
        vorn_delay_ms(3000);
        reports = harness.reports();
        requests = request_objects();
        for (const HostPdSourceSinkMessage& m : sink_messages_of(kRequest, true)) {
            request_ids.push_back(header_msg_id(m.header));
        }
        caps = harness.capabilities();
        host_pd_source_get_supply(&supply_mv, &supply_ma);
    });
    EXPECT_THAT(requests, ElementsAreArray(c.requests));
    EXPECT_THAT(reports, ElementsAreArray(c.reports));
    EXPECT_EQ(supply_mv, c.supply_mv);
    EXPECT_EQ(supply_ma, c.supply_ma);
    EXPECT_EQ(caps.cc_line, c.line);
    EXPECT_EQ(caps.cap_id_current, c.cap_id_current);
    // The sink numbers its messages from 0 after the line came up.
    for (size_t i = 0; i < request_ids.size(); i++) EXPECT_EQ(request_ids[i], i);
}

// Each case lists its requests, then reports, then the final supply and accepted id; e.g.
// ProgrammableNineVolts on CC2 first reports 5000/1500 from the 1.5 A advertisement, then
// 5000/3000 from the 5 V contract, then 9000/3000 from the range, accepted as object 2.
const ContractCase kContracts[] = {
    // 5 V first at that object's 3 A, then 9 V at the fixed object's 2 A.
    {"FixedNineVolts",
     {fixed(5000, 3000), fixed(9000, 2000), pps(3300, 11000, 3000)},
     1,
     HostPdSourceAdvert3A0,
     {0x1304B12C, 0x230320C8},
     {{5000, 3000}, {5000, 3000}, {9000, 2000}},
     9000,
     2000,
     2},
    // Without a fixed 9 V object the programmable range serves 9 V.
    {"ProgrammableNineVolts",
     {fixed(5000, 3000), pps(5000, 11000, 3000)},
     2,
     HostPdSourceAdvert1A5,
     {0x1304B12C, 0x2303843C},
     {{5000, 1500}, {5000, 3000}, {9000, 3000}},
     9000,
     3000,
     2},
    // One capability: no second request.
    {"SingleCapability",
     {fixed(5000, 1500)},
     1,
     HostPdSourceAdvertDefault,
     {0x13025896},
     {{5000, 500}, {5000, 1500}},
     5000,
     1500,
     1},
    // Nothing covers 9 V: the request for it is not sent.
    {"NothingAtNineVolts",
     {fixed(5000, 3000), fixed(12000, 1500)},
     1,
     HostPdSourceAdvert3A0,
     {0x1304B12C},
     {{5000, 3000}, {5000, 3000}},
     5000,
     3000,
     1},
};

// The case names become the suffixes of the test names.
INSTANTIATE_TEST_SUITE_P(Sources, UsbPdContract, testing::ValuesIn(kContracts),
                         [](const testing::TestParamInfo<ContractCase>& info) { return info.param.name; });

TEST(UsbPdSink, RejectedRequestKeepsTheTypeCCurrent) {
    std::vector<Report> reports;
    PowerUsbPdCapability caps = {};
    std::vector<HostPdSourceSinkMessage> not_supported;
    std::string log;
    run_scenario([&] {
        LogCapture capture;
        Harness harness;
        uint32_t objects[] = {fixed(5000, 3000), fixed(9000, 2000)};
        host_pd_source_set_capabilities(objects, 2);
        // The source is told to answer Reject, so the 5 V request never becomes a contract.
        host_pd_source_set_answer(HostPdSourceAnswerReject);
        host_pd_source_attach(1, HostPdSourceAdvert1A5);
        harness.start();
        vorn_delay_ms(3000);
        reports = harness.reports();
        caps = harness.capabilities();
        not_supported = sink_messages_of(kNotSupported, false);
        log = capture.text();
    });
    // Only the line-up report at the advertised 1.5 A remains; with no accepted request the id
    // stays 0, yet both stored capabilities are kept.
    EXPECT_THAT(reports, ElementsAre(Report{5000, 1500}));
    EXPECT_EQ(caps.cap_id_current, 0);
    EXPECT_EQ(caps.cap_number, 2u);
    // Reject is a control message the sink does not handle.
    EXPECT_EQ(not_supported.size(), 1u);
    EXPECT_THAT(log, HasSubstr("[UsbPD] \x1b[0mUnsupported control msg 4\r\n"));
}

// ---- Capabilities ----

struct CapsCase {
    const char* name;
    std::vector<uint32_t> objects;
    // Entries expected in the sink's table, in order; their count must equal cap_number.
    std::vector<PowerUsbPdCapabilityEntry> entries;
};

void PrintTo(const CapsCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbPdCapabilities : public testing::TestWithParam<CapsCase> {};

TEST_P(UsbPdCapabilities, StoresFixedAndProgrammableObjects) {
    const CapsCase& c = GetParam();
    PowerUsbPdCapability caps = {};
    run_scenario([&] {
        Harness harness;
        // Without the 9 V request, only the capabilities of the first exchange matter.
        harness.set_ask_for_9v(false);
        host_pd_source_set_capabilities(c.objects.data(), c.objects.size());
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        harness.start();
        vorn_delay_ms(2000);
        caps = harness.capabilities();
    });
    // ASSERT rather than EXPECT, so the loop never indexes past a shorter table.
    ASSERT_EQ(caps.cap_number, c.entries.size());
    for (size_t i = 0; i < c.entries.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(caps.cap[i].voltage_min, c.entries[i].voltage_min);
        EXPECT_EQ(caps.cap[i].voltage_max, c.entries[i].voltage_max);
        EXPECT_EQ(caps.cap[i].current_max, c.entries[i].current_max);
        EXPECT_EQ(caps.cap[i].pdo_id, c.entries[i].pdo_id);
        EXPECT_EQ(caps.cap[i].is_fixed, c.entries[i].is_fixed);
    }
}

// Bits 31 to 30 give the supply kind, 1 and 2 here, and the OtherSuppliesSkipped case expects the
// sink to skip both.
constexpr uint32_t kBattery = (1u << 30) | (420u << 20) | (100u << 10) | 60u;
constexpr uint32_t kVariable = (2u << 30) | (400u << 20) | (100u << 10) | 300u;
// Kind 3 like a programmable object, but with bit 28 also set; the sink is expected to skip it as
// well.
constexpr uint32_t kEprAdjustable = (3u << 30) | (1u << 28) | (280u << 17) | (150u << 8) | 140u;

// In OtherSuppliesSkipped the kept ids follow positions in the message: the PPS object at index 3
// gets id 4 and the 20 V object at index 5 gets id 6; SevenObjects fills the 3-bit object count to
// its limit.
const CapsCase kCaps[] = {
    {"ThreeObjects",
     {fixed(5000, 3000), fixed(9000, 2000), pps(3300, 11000, 3000)},
     {{5000, 5000, 3000, 1, true}, {9000, 9000, 2000, 2, true}, {3300, 11000, 3000, 3, false}}},
    // Current fields above 3 A are stored as 3 A.
    {"CurrentsAboveThreeAmps",
     {fixed(5000, 5000), pps(3300, 21000, 5000)},
     {{5000, 5000, 3000, 1, true}, {3300, 21000, 3000, 2, false}}},
    // Battery, variable and other adjustable objects are skipped; the
    // positions stay those of the source's message.
    {"OtherSuppliesSkipped",
     {fixed(5000, 2000), kBattery, kVariable, pps(5000, 21000, 3000), kEprAdjustable, fixed(20000, 2250)},
     {{5000, 5000, 2000, 1, true}, {5000, 21000, 3000, 4, false}, {20000, 20000, 2250, 6, true}}},
    {"SevenObjects",
     {fixed(5000, 3000), fixed(9000, 3000), fixed(12000, 3000), fixed(15000, 3000), fixed(20000, 2250),
      pps(3300, 5900, 3000), pps(3300, 21000, 3000)},
     {{5000, 5000, 3000, 1, true},
      {9000, 9000, 3000, 2, true},
      {12000, 12000, 3000, 3, true},
      {15000, 15000, 3000, 4, true},
      {20000, 20000, 2250, 5, true},
      {3300, 5900, 3000, 6, false},
      {3300, 21000, 3000, 7, false}}},
};

INSTANTIATE_TEST_SUITE_P(Sources, UsbPdCapabilities, testing::ValuesIn(kCaps),
                         [](const testing::TestParamInfo<CapsCase>& info) { return info.param.name; });

// ---- The Type-C line ----

TEST(UsbPdSink, LineFromTheTwoCcStates) {
    struct Step {
        uint8_t cc1, cc2;
        uint8_t line;
        uint32_t passive_ma;
        bool reported;  // a line change, reported at 5 V
    };
    const Step steps[] = {
        {0, 2, 2, 1500, true}, {0, 2, 2, 1500, false},  // the same line again: nothing
        {1, 3, 0, 500, true},                           // both lines: none
        {3, 0, 1, 3000, true}, {1, 0, 1, 3000, false},  // same line, other level
        {0, 1, 2, 500, true},  {0, 0, 0, 500, true},
    };
    std::vector<PowerUsbPdCapability> seen;
    std::vector<std::vector<Report>> reports;
    std::string log;
    run_scenario([&] {
        // The debug level is set before the capture so the CC change lines checked at the end can
        // be logged.
        vorn_log_set_level(VornLogLevelDebug);
        LogCapture capture;
        Harness harness;
        harness.start();
        vorn_delay_ms(10);
        for (const Step& step : steps) {
            // The count is taken before each step, so that step's own reports can be sliced out
            // afterwards.
            size_t before = harness.reports().size();
            PdMessage message = {};
            message.event = PdEventIdCCState;
            message.cc_state.cc1 = step.cc1;
            message.cc_state.cc2 = step.cc2;
            // The CC event goes straight into the sink's queue, bypassing the source model, and 10
            // ms lets the power thread handle it.
            vorn_message_queue_put(harness.queue(), &message, VornWaitForever);
            vorn_delay_ms(10);
            seen.push_back(harness.capabilities());
            reports.emplace_back(harness.reports().begin() + before, harness.reports().end());
        }
        log = capture.text();
    });
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].cc_line, steps[i].line);
        EXPECT_EQ(seen[i].passive_mode_current, steps[i].passive_ma);
        if (steps[i].reported) {
            EXPECT_THAT(reports[i], ElementsAre(Report{5000, steps[i].passive_ma}));
        } else {
            EXPECT_TRUE(reports[i].empty());
        }
    }
    // The logged level is the raw level of the chosen line, and 0 when no line is chosen.
    EXPECT_THAT(log, HasSubstr("[UsbPD] \x1b[0mCC change line:2 level:2\r\n"));
    EXPECT_THAT(log, HasSubstr("[UsbPD] \x1b[0mCC change line:0 level:0\r\n"));
    EXPECT_THAT(log, HasSubstr("[UsbPD] \x1b[0mCC change line:1 level:3\r\n"));
}

TEST(UsbPdSink, AttachAndDetachSeenByThePoll) {
    std::vector<Report> reports;
    std::vector<uint8_t> lines;
    run_scenario([&] {
        Harness harness;
        harness.start();  // nothing attached: 5 V at the default current
        // No capabilities are ever set, so every report here comes from the polled Type-C line
        // alone.
        vorn_delay_ms(100);
        host_pd_source_attach(2, HostPdSourceAdvert1A5);
        vorn_delay_ms(1000);
        lines.push_back(harness.capabilities().cc_line);
        host_pd_source_detach();
        vorn_delay_ms(1000);
        lines.push_back(harness.capabilities().cc_line);
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        vorn_delay_ms(1000);
        lines.push_back(harness.capabilities().cc_line);
        reports = harness.reports();
    });
    EXPECT_THAT(lines, ElementsAre(2, 0, 1));
    // 500 at start, 1500 on CC2, back to 500 on detach, then 3000 on CC1.
    EXPECT_THAT(reports, ElementsAre(Report{5000, 500}, Report{5000, 1500}, Report{5000, 500}, Report{5000, 3000}));
}

// ---- Programmable supply keep-alive ----

TEST(UsbPdSink, ProgrammableContractIsRequestedAgainEveryTenSeconds) {
    std::vector<HostPdSourceSinkMessage> requests;
    std::vector<Report> reports;
    std::string log;
    run_scenario([&] {
        vorn_log_set_level(VornLogLevelDebug);
        LogCapture capture;
        Harness harness;
        uint32_t objects[] = {fixed(5000, 3000), pps(5000, 11000, 3000)};
        host_pd_source_set_capabilities(objects, 2);
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        harness.start();
        // 25 s covers the repeated requests at about 10 s and 20 s after the 9 V one.
        vorn_delay_ms(25000);
        requests = sink_messages_of(kRequest, true);
        reports = harness.reports();
        log = capture.text();
    });
    EXPECT_THAT(log, HasSubstr("[UsbPD] \x1b[0mRequest fixed cap 1\r\n"));
    EXPECT_THAT(log, HasSubstr("[UsbPD] \x1b[0mRequest PPS cap 2\r\n"));
    // 5 V, then 9 V from the programmable range, then the same request at
    // 10 s and 20 s; the keep-alive's PS_RDY reports nothing.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].objects[0], 0x1304B12Cu);
    for (size_t i = 1; i < 4; i++) EXPECT_EQ(requests[i].objects[0], 0x2303843Cu);
    // Gaps are timed from the second request on, since the first gap, from 5 V to 9 V, is not set
    // by the keep-alive.
    for (size_t i = 2; i < 4; i++) {
        uint64_t gap = requests[i].time_ns - requests[i - 1].time_ns;
        EXPECT_GE(gap, 9990 * kNsPerMs);
        EXPECT_LT(gap, 10010 * kNsPerMs);
    }
    EXPECT_THAT(reports, ElementsAre(Report{5000, 3000}, Report{5000, 3000}, Report{9000, 3000}));
}

TEST(UsbPdSink, FixedRequestStopsTheKeepAlive) {
    size_t requests = 0;
    run_scenario([&] {
        Harness harness;
        harness.set_ask_for_9v(false);
        uint32_t objects[] = {fixed(5000, 3000), pps(5000, 11000, 3000)};
        host_pd_source_set_capabilities(objects, 2);
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        harness.start();
        vorn_delay_ms(2000);
        // No fixed 9 V object exists, so this request uses the programmable range and starts the
        // keep-alive.
        power_usb_pd_request_power(harness.pd(), 9000, 2000);  // programmable
        vorn_delay_ms(2000);
        power_usb_pd_request_power(harness.pd(), 5000, 0);  // fixed again
        vorn_delay_ms(25000);
        requests = sink_messages_of(kRequest, true).size();
    });
    // 5 V at start, then 9 V, then 5 V again; 25 s without a fourth request shows that the fixed
    // request ended the keep-alive.
    EXPECT_EQ(requests, 3u);
}

// ---- Hard resets ----

TEST(UsbPdSink, ThreeHardResetsFallBackToTypeCCurrent) {
    std::vector<Report> reports_after_contract;
    size_t requests_in_passive_mode = 0;
    uint32_t unacknowledged = 0;
    std::vector<Report> reports_after_reattach;
    std::string log;
    run_scenario([&] {
        LogCapture capture;
        Harness harness;
        uint32_t objects[] = {fixed(5000, 3000), fixed(9000, 2000)};
        host_pd_source_set_capabilities(objects, 2);
        host_pd_source_attach(1, HostPdSourceAdvert1A5);
        harness.start();
        vorn_delay_ms(2000);
        size_t before = harness.reports().size();
        // The resets are 100 ms apart, so the count reaches three within one attachment.
        for (int i = 0; i < 3; i++) {
            host_pd_source_send_hard_reset();
            vorn_delay_ms(100);
        }
        reports_after_contract.assign(harness.reports().begin() + before, harness.reports().end());
        // The source starts over, but the sink no longer listens.
        host_pd_source_clear_sink_messages();
        vorn_delay_ms(3000);
        requests_in_passive_mode = sink_messages_of(kRequest, true).size();
        // A nonzero count shows the source kept sending without being acknowledged.
        unacknowledged = host_pd_source_get_unacknowledged_count();
        // A new attachment brings Power Delivery back.
        before = harness.reports().size();
        host_pd_source_detach();
        vorn_delay_ms(1000);
        host_pd_source_attach(1, HostPdSourceAdvert1A5);
        vorn_delay_ms(3000);
        reports_after_reattach.assign(harness.reports().begin() + before, harness.reports().end());
        log = capture.text();
    });
    EXPECT_THAT(reports_after_contract, ElementsAre(Report{5000, 1500}));
    EXPECT_EQ(requests_in_passive_mode, 0u);
    EXPECT_GT(unacknowledged, 0u);
    EXPECT_THAT(reports_after_reattach,
                ElementsAre(Report{5000, 500}, Report{5000, 1500}, Report{5000, 3000}, Report{9000, 2000}));
    const std::string hrst = "[UsbPD] \x1b[0mHRST\r\n";
    size_t first = log.find(hrst);
    ASSERT_NE(first, std::string::npos);
    size_t second = log.find(hrst, first + 1);
    size_t third = log.find(hrst, second + 1);
    ASSERT_NE(third, std::string::npos);
    // Exactly three HRST lines, with the fallback logged after the third.
    EXPECT_EQ(log.find(hrst, third + 1), std::string::npos);
    EXPECT_NE(log.find("[UsbPD] \x1b[0mFallback to passive mode\r\n", third), std::string::npos);
}

TEST(UsbPdSink, LineChangeRestartsTheHardResetCount) {
    std::string log;
    std::vector<Report> reports;
    run_scenario([&] {
        LogCapture capture;
        Harness harness;
        harness.set_ask_for_9v(false);
        uint32_t objects[] = {fixed(5000, 3000)};
        host_pd_source_set_capabilities(objects, 1);
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        harness.start();
        vorn_delay_ms(2000);
        // Two resets, then a line change before the third, so three never come in a row on one
        // attachment.
        host_pd_source_send_hard_reset();
        vorn_delay_ms(100);
        host_pd_source_send_hard_reset();
        vorn_delay_ms(2000);
        host_pd_source_detach();
        vorn_delay_ms(1000);
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        vorn_delay_ms(2000);
        host_pd_source_send_hard_reset();
        vorn_delay_ms(2000);
        reports = harness.reports();
        log = capture.text();
    });
    EXPECT_THAT(log, Not(HasSubstr("Fallback to passive mode")));
    // After each hard reset the source starts over and a contract follows.
    EXPECT_EQ(reports.back(), (Report{5000, 3000}));
    EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{5000, 3000}), 6);
}

// ---- Acknowledgements and unsupported messages ----

TEST(UsbPdSink, AcknowledgesOnlyWhatTheSourceMayExpect) {
    struct Case {
        const char* what;
        uint8_t power_role, data_role;
        uint8_t msg_type, nb_objects;
        bool acknowledged;
    };
    // Role value 1 means source and DFP; the last two cases each flip one role, and that alone
    // keeps the sink silent.
    const Case cases[] = {
        {"control 2", 1, 1, 2, 0, true},    {"control 24", 1, 1, 24, 0, true}, {"control 0", 1, 1, 0, 0, false},
        {"control 25", 1, 1, 25, 0, false}, {"GoodCRC", 1, 1, 1, 0, false},    {"data 12", 1, 1, 12, 1, true},
        {"data 15", 1, 1, 15, 1, true},     {"data 13", 1, 1, 13, 1, false},   {"data 14", 1, 1, 14, 1, false},
        {"from a sink", 0, 1, 3, 0, false}, {"from a UFP", 1, 0, 3, 0, false},
    };
    std::vector<std::vector<HostPdSourceSinkMessage>> goodcrcs;
    run_scenario([&] {
        Harness harness;
        // Revision 1 is set on both the source and each header, so the GoodCRC's revision can be
        // checked against it.
        host_pd_source_set_revision(1);
        start_on_quiet_source(harness);
        uint8_t msg_id = 0;
        for (const Case& c : cases) {
            host_pd_source_clear_sink_messages();
            uint8_t frame[6] = {};
            PdHeaderSop0 header = {};
            header.msg_type = c.msg_type;
            header.power_role = c.power_role;
            header.data_role = c.data_role;
            header.revision = 1;
            header.msg_id = msg_id;
            header.nb_objects = c.nb_objects;
            // The header goes out little-endian, followed by nb_objects four-byte objects left at
            // zero.
            frame[0] = static_cast<uint8_t>(header.raw);
            frame[1] = static_cast<uint8_t>(header.raw >> 8);
            host_pd_source_send_raw(0, frame, 2 + 4u * c.nb_objects, true);
            vorn_delay_ms(50);
            goodcrcs.push_back(sink_messages_of(kGoodCrc, false));
            // msg_id wraps at 8 like the 3-bit field, so case i carries id i % 8.
            msg_id = (msg_id + 1) % 8;
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        if (!cases[i].acknowledged) {
            EXPECT_TRUE(goodcrcs[i].empty());
            continue;
        }
        ASSERT_EQ(goodcrcs[i].size(), 1u);
        PdHeaderSop0 header;
        header.raw = goodcrcs[i][0].header;
        EXPECT_EQ(header.msg_id, i % 8);  // the received message's id
        // The GoodCRC comes from a sink and UFP, whatever roles the received message carried.
        EXPECT_EQ(header.power_role, 0);
        EXPECT_EQ(header.data_role, 0);
        EXPECT_EQ(header.revision, 1);  // taken from the source's header
        EXPECT_EQ(header.nb_objects, 0);
    }
}

struct AnswerCase {
    const char* name;
    uint8_t revision;
    bool extended;
    uint8_t msg_type;
    uint8_t nb_objects;
    uint8_t answer_type;  // what the sink sends back after its GoodCRC
    std::vector<uint32_t> answer_objects;
    const char* warning;  // nullptr: none
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbPdAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(UsbPdAnswers, AcknowledgesThenAnswers) {
    const AnswerCase& c = GetParam();
    std::vector<HostPdSourceSinkMessage> messages;
    std::string log;
    run_scenario([&] {
        LogCapture capture;
        Harness harness;
        host_pd_source_set_revision(c.revision);
        start_on_quiet_source(harness);
        if (c.extended) {
            uint8_t frame[6] = {};
            // Bit 15 marks the header as extended.
            uint16_t header = usb_pd_test::source_header(c.msg_type, c.nb_objects, 0, c.revision) | 0x8000;
            frame[0] = static_cast<uint8_t>(header);
            frame[1] = static_cast<uint8_t>(header >> 8);
            host_pd_source_send_raw(0, frame, 2 + 4u * c.nb_objects, true);
        } else if (c.nb_objects == 0) {
            host_pd_source_send_control(c.msg_type);
        } else {
            // A single arbitrary object makes this a data message of that type.
            uint32_t object = 0x12345678;
            host_pd_source_send_data(c.msg_type, &object, 1);
        }
        vorn_delay_ms(100);
        messages = sink_messages();
        log = capture.text();
    });
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(header_type(messages[0].header), kGoodCrc);
    EXPECT_EQ(header_objects(messages[0].header), 0);
    PdHeaderSop0 answer;
    answer.raw = messages[1].header;
    EXPECT_EQ(answer.msg_type, c.answer_type);
    EXPECT_EQ(answer.nb_objects, c.answer_objects.size());
    EXPECT_EQ(answer.revision, c.revision);
    EXPECT_EQ(answer.power_role, 0);
    EXPECT_EQ(answer.data_role, 0);
    EXPECT_EQ(answer.msg_id, 0);
    EXPECT_THAT(std::vector<uint32_t>(messages[1].objects, messages[1].objects + messages[1].nb_objects),
                ElementsAreArray(c.answer_objects));
    if (c.warning != nullptr) {
        EXPECT_THAT(log, HasSubstr(std::string("[UsbPD] \x1b[0m") + c.warning + "\r\n"));
    } else {
        EXPECT_THAT(log, Not(HasSubstr("Unsupported")));
    }
}

// Header revision 2 means PD 3.0 and 1 means PD 2.0; Ping and Alert get Not_Supported at 3.0 but
// Reject at 2.0, while Get_Sink_Cap gets two sink objects and no warning.
const AnswerCase kAnswers[] = {
    {"PingRevision3", 2, false, 5, 0, kNotSupported, {}, "Unsupported control msg 5"},
    {"PingRevision2", 1, false, 5, 0, kReject, {}, "Unsupported control msg 5"},
    {"SoftReset", 2, false, 13, 0, kNotSupported, {}, "Unsupported control msg 13"},
    {"AlertRevision3", 2, false, 6, 1, kNotSupported, {}, "Unsupported data msg 6"},
    {"AlertRevision2", 1, false, 6, 1, kReject, {}, "Unsupported data msg 6"},
    {"Extended", 2, true, 2, 1, kNotSupported, {}, "Unsupported ext msg 2"},
    {"GetSinkCap", 2, false, 8, 0, kSinkCapabilities, {0x0401912C, 0x0402D12C}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Messages, UsbPdAnswers, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(UsbPdSink, BrokenMessageIsNeitherAcknowledgedNorHandled) {
    std::vector<HostPdSourceSinkMessage> messages;
    std::string log;
    run_scenario([&] {
        LogCapture capture;
        Harness harness;
        start_on_quiet_source(harness);
        uint16_t header = usb_pd_test::source_header(5, 0, 0, 2);  // Ping with a bad CRC
        uint8_t frame[2] = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
        host_pd_source_send_raw(0, frame, 2, false);
        vorn_delay_ms(50);
        // More than the receive buffer holds.
        uint8_t long_frame[40] = {};
        long_frame[0] = frame[0];
        long_frame[1] = frame[1];
        // 40 bytes exceed the receive buffer even though the CRC is good.
        host_pd_source_send_raw(0, long_frame, sizeof(long_frame), true);
        vorn_delay_ms(50);
        messages = sink_messages();
        log = capture.text();
    });
    // Neither frame is acknowledged, and each logs its own Rx error line.
    EXPECT_TRUE(messages.empty());
    size_t first = log.find("[UsbPD] \x1b[0mRx error\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("[UsbPD] \x1b[0mRx error\r\n", first + 1), std::string::npos);
    EXPECT_THAT(log, Not(HasSubstr("Unsupported")));
}

// ---- The power thread's own queue ----

// Source_Capabilities of [5 V 3 A, 9 V 2 A] as the receive DMA leaves them.
PdMessage capabilities_received() {
    PdMessage message = {};
    message.event = PdEventIdRxDone;
    // Ordered-set type 0 is SOP, the only one the sink handles.
    message.rx_done.ord_set_type = 0;
    // Type 1 with two objects, revision 2 and id 0.
    uint16_t header = usb_pd_test::source_header(1, 2, 0, 2);
    uint32_t objects[] = {fixed(5000, 3000), fixed(9000, 2000)};
    message.rx_done.data[0] = static_cast<uint8_t>(header);
    message.rx_done.data[1] = static_cast<uint8_t>(header >> 8);
    for (size_t i = 0; i < 2; i++) {
        // The objects follow the 2-byte header, each stored least significant byte first.
        for (size_t b = 0; b < 4; b++)
            message.rx_done.data[2 + i * 4 + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    return message;
}

// Only SOP messages are handled; the receiver takes no other ordered set,
// but a stray one in the queue is logged and dropped.
TEST(UsbPdSink, OtherOrderedSetIsLoggedAndDropped) {
    std::vector<HostPdSourceSinkMessage> messages;
    std::string log;
    run_scenario([&] {
        LogCapture capture;
        Harness harness;
        start_on_quiet_source(harness);
        PdMessage message = {};
        message.event = PdEventIdRxDone;
        // Type 1 instead of 0; a Get_Sink_Cap over SOP would be answered, so an empty record shows
        // it was dropped.
        message.rx_done.ord_set_type = 1;
        uint16_t header = usb_pd_test::source_header(8, 0, 0, 2);  // Get_Sink_Cap
        message.rx_done.data[0] = static_cast<uint8_t>(header);
        message.rx_done.data[1] = static_cast<uint8_t>(header >> 8);
        vorn_message_queue_put(harness.queue(), &message, VornWaitForever);
        vorn_delay_ms(50);
        messages = sink_messages();
        log = capture.text();
    });
    EXPECT_TRUE(messages.empty());
    EXPECT_THAT(log, HasSubstr("[UsbPD] \x1b[0mUnknown Ordered Set type 1\r\n"));
}

// Whatever a source sends (well-formed frames of any content), the sink
// stays sound and negotiates once proper capabilities arrive.
TEST(UsbPdSink, ArbitraryFramesFromTheSourceLeaveTheSinkWorking) {
    std::vector<Report> reports;
    uint32_t supply_mv = 0, supply_ma = 0;
    run_scenario([&] {
        Harness harness;
        start_on_quiet_source(harness);
        // A fixed seed gives the same frame sequence on every run.
        uint32_t state = 12345;
        auto next = [&state] {
            // A linear congruential step; bits 16 to 23 of the state become the next byte.
            state = state * 1103515245u + 12345u;
            return static_cast<uint8_t>(state >> 16);
        };
        for (int i = 0; i < 300; i++) {
            uint8_t frame[30];
            // Sizes run from 2 to 30 bytes, which fits the frame array.
            size_t size = 2 + next() % 29;
            for (size_t b = 0; b < size; b++) frame[b] = next();
            // Bit 0 of byte 1 is header bit 8, the power role, and bit 5 of byte 0 is the data
            // role.
            if (i % 2 == 0) frame[1] |= 0x01, frame[0] |= 0x20;  // mostly from a source and DFP
            host_pd_source_send_raw(0, frame, size, true);
            vorn_delay_ms(2 + next() % 20);
        }
        vorn_delay_ms(12000);  // any keep-alive of a programmable request ends
        size_t before = harness.reports().size();
        uint32_t objects[] = {fixed(5000, 3000), fixed(9000, 2000)};
        host_pd_source_set_capabilities(objects, 2);
        // Sent without a new attachment, so no line-up report comes before the 5 V contract.
        host_pd_source_send_capabilities();
        vorn_delay_ms(1000);
        reports.assign(harness.reports().begin() + before, harness.reports().end());
        host_pd_source_get_supply(&supply_mv, &supply_ma);
    });
    EXPECT_THAT(reports, ElementsAre(Report{5000, 3000}, Report{9000, 2000}));
    EXPECT_EQ(supply_mv, 9000u);
    EXPECT_EQ(supply_ma, 2000u);
}

// A message that the interface discards because the source is sending
// leaves the transmitter free for the next one.
TEST(UsbPdSink, DiscardedMessageDoesNotBlockTheNextOne) {
    std::vector<uint32_t> requests;
    run_scenario([&] {
        // With no power thread, each handle_one() below runs the sink's handler on this thread, so
        // the test fixes the order of events.
        Harness harness(false);
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        harness.start();
        // Drains everything that starting the sink queued.
        while (harness.handle_one()) {}
        vorn_delay_ms(5);  // the hard reset of the start has left
        PdMessage caps = capabilities_received();
        // Injected as if it had been received, bypassing the source model's transmitter.
        vorn_message_queue_put(harness.queue(), &caps, 0);
        while (harness.handle_one()) {}
        vorn_delay_ms(100);  // 5 V contract requested and acknowledged
        while (harness.handle_one()) {}
        // A long frame of another device is on the line while the sink
        // starts its request.
        uint8_t frame[30] = {};
        // The line is busy with this 30-byte frame when the request starts, so the interface
        // discards the request.
        host_pd_source_send_raw(0, frame, sizeof(frame), true);
        power_usb_pd_request_power(harness.pd(), 9000, 0);
        harness.handle_one();
        vorn_delay_ms(10);
        while (harness.handle_one()) {}
        // The second request must get through: the source records only the 5 V request and one 9 V
        // request.
        power_usb_pd_request_power(harness.pd(), 9000, 0);
        harness.handle_one();
        vorn_delay_ms(10);
        requests = request_objects();
    });
    EXPECT_THAT(requests, ElementsAre(0x1304B12Cu, 0x230320C8u));
}

}  // namespace
