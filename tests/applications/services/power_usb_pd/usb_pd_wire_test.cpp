// Wire formats of the sink: headers, the source's objects, the sink's
// capabilities and both kinds of request, each against its encoding on the
// line.
#include <host_pd_source.h>

#include <gtest/gtest.h>

#include "power_usb_pd.h"

namespace {

// The wire types are packed to their sizes on the line: two bytes for a header and four for each
// data object and request.
static_assert(sizeof(PdHeaderSop0) == 2);
static_assert(sizeof(PdPowerDataObject) == 4);
static_assert(sizeof(PdSinkPowerDataObject) == 4);
static_assert(sizeof(PdRequestFixed) == 4);
static_assert(sizeof(PdRequestPPS) == 4);
// A message of seven objects and its header fit the receive buffer.
static_assert(sizeof(((PdMessage*)nullptr)->rx_done.data) >= 2 + 7 * 4);
// The sink's capability table holds seven entries, the same count as the objects the receive
// buffer must take.
static_assert(sizeof(PowerUsbPdCapability::cap) / sizeof(PowerUsbPdCapabilityEntry) == 7);

// One header both as its separate fields and as the 16-bit value they pack into; `what` labels the
// case in failure traces.
struct HeaderCase {
    const char* what;
    uint8_t msg_type, data_role, revision, power_role, msg_id, nb_objects, extended;
    uint16_t raw;
};

// In the first case, 0x0681 splits into msg_type 1 in bits 0-4, revision 2 in bits 6-7 and msg_id
// 3 in bits 9-11, with every other field zero.
const HeaderCase kHeaders[] = {
    {"GoodCRC of the sink, id 3, revision 3.0", 1, 0, 2, 0, 3, 0, 0, 0x0681},
    {"Source_Capabilities of three objects", 1, 1, 2, 1, 0, 3, 0, 0x31A1},
    {"Request of the sink, id 1, revision 2.0", 2, 0, 1, 0, 1, 1, 0, 0x1242},
    {"Not_Supported of the sink, id 7", 16, 0, 2, 0, 7, 0, 0, 0x0E90},
    {"extended message", 2, 1, 2, 1, 0, 1, 1, 0x91A2},
};

// Each case is checked both ways: fields set on a zeroed header must pack to `raw`, and `raw`
// loaded into a fresh header must unpack to the listed fields.
TEST(UsbPdWire, HeaderFieldsAndEncodings) {
    for (const HeaderCase& c : kHeaders) {
        SCOPED_TRACE(c.what);
        PdHeaderSop0 header = {};
        header.msg_type = c.msg_type;
        header.data_role = c.data_role;
        header.revision = c.revision;
        header.power_role = c.power_role;
        header.msg_id = c.msg_id;
        header.nb_objects = c.nb_objects;
        header.extended = c.extended;
        EXPECT_EQ(header.raw, c.raw);

        PdHeaderSop0 decoded;
        decoded.raw = c.raw;
        EXPECT_EQ(decoded.msg_type, c.msg_type);
        EXPECT_EQ(decoded.power_role, c.power_role);
        EXPECT_EQ(decoded.msg_id, c.msg_id);
        EXPECT_EQ(decoded.nb_objects, c.nb_objects);
        EXPECT_EQ(decoded.extended, c.extended);
    }
}

TEST(UsbPdWire, SourceObjectsDecode) {
    // Fixed 9 V 3 A, dual-role data, USB communications capable,
    // unconstrained power.
    PdPowerDataObject fixed;
    // The fixed object's voltage counts 50 mV steps and its current 10 mA steps: 180 × 50 = 9000
    // mV and 300 × 10 = 3000 mA.
    fixed.raw = 0x0E02D12C;
    EXPECT_EQ(fixed.type, 0u);
    EXPECT_EQ(fixed.fixed.voltage, 180u);
    EXPECT_EQ(fixed.fixed.current_max, 300u);
    EXPECT_EQ(fixed.fixed.drd, 1u);
    EXPECT_EQ(fixed.fixed.usb_data_support, 1u);
    EXPECT_EQ(fixed.fixed.unconstrained, 1u);
    EXPECT_EQ(fixed.fixed.usb_suspend_support, 0u);

    // Programmable 3.3-11 V 3 A.
    PdPowerDataObject pps;
    // The programmable object counts voltage in 100 mV and current in 50 mA steps: 33 and 110 give
    // 3.3 and 11 V, and 60 × 50 = 3000 mA.
    pps.raw = 0xC0DC213C;
    EXPECT_EQ(pps.type, 3u);
    EXPECT_EQ(pps.apdo_type, 0u);
    EXPECT_EQ(pps.pps.voltage_min, 33u);
    EXPECT_EQ(pps.pps.voltage_max, 110u);
    EXPECT_EQ(pps.pps.current_max, 60u);
    EXPECT_EQ(pps.pps.power_limited, 0u);

    // The source model encodes the same way.
    EXPECT_EQ(host_pd_source_pps(3300, 11000, 3000), 0xC0DC213Cu);
    // The model's fixed object sets no flag bits, so it differs from the object above only by the
    // 0x0E000000 of the three flags set there.
    EXPECT_EQ(host_pd_source_fixed(9000, 3000), 0x0002D12Cu);
}

TEST(UsbPdWire, SinkCapabilityObjects) {
    struct {
        uint32_t voltage_mv;
        uint32_t raw;
    } const cases[] = {{5000, 0x0401912C}, {9000, 0x0402D12C}};
    for (const auto& c : cases) {
        PdSinkPowerDataObject object = {};
        // Sink objects use the fixed source object's units: 5000 / 50 = 100 and 3000 / 10 = 300.
        object.voltage = c.voltage_mv / 50;
        object.current = 3000 / 10;
        object.usb_data_support = 1;
        EXPECT_EQ(object.raw, c.raw) << c.voltage_mv;
    }
}

TEST(UsbPdWire, RequestEncodings) {
    PdRequestFixed fixed = {};
    // pdo_id selects the source's object by position, starting at 1; both currents count 10 mA
    // steps.
    fixed.pdo_id = 1;
    fixed.no_usb_suspend = 1;
    fixed.usb_data_support = 1;
    fixed.current_max = 300;
    fixed.current_target = 300;
    EXPECT_EQ(fixed.raw, 0x1304B12Cu);

    PdRequestPPS pps = {};
    pps.pdo_id = 2;
    pps.no_usb_suspend = 1;
    pps.usb_data_support = 1;
    // A PPS request counts voltage in 20 mV and current in 50 mA steps: 9000 / 20 = 450 and 3000 /
    // 50 = 60.
    pps.voltage = 9000 / 20;
    pps.current = 3000 / 50;
    EXPECT_EQ(pps.raw, 0x2303843Cu);

    // Set alone, the four flags must land on exactly bits 22, 23, 26 and 27, so none of them
    // overlaps another field.
    PdRequestFixed flags = {};
    flags.epr_capable = 1;
    flags.long_ext_msg = 1;
    flags.cap_mismatch = 1;
    flags.giveback_flag = 1;
    EXPECT_EQ(flags.raw, (1u << 22) | (1u << 23) | (1u << 26) | (1u << 27));
}

}  // namespace
