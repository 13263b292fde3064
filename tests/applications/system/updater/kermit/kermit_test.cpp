#include <kermit/kermit.h>

#include <core/log.h>
#include <core/memmgr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "kermit_test_support.h"
#include "scenario.h"

using namespace kermit_test;
using core_test::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The sender's surroundings: a file in memory and a link that records every
// packet.
struct Link {
    Bytes file;
    size_t position = 0;
    std::optional<int32_t> read_result;  // replaces every read's result
    int32_t send_shortfall = 0;          // bytes each send leaves out
    std::vector<Bytes> sent;             // one entry per send

    int32_t read(uint8_t* buffer, size_t size) {
        if (read_result) return *read_result;
        size_t count = std::min(size, file.size() - position);
        std::copy_n(file.begin() + position, count, buffer);
        position += count;
        return static_cast<int32_t>(count);
    }

    int32_t send(const uint8_t* buffer, size_t size) {
        sent.emplace_back(buffer, buffer + size);
        return static_cast<int32_t>(size) - send_shortfall;
    }
};

namespace {

const kermit_io_t kIo = {
    [](void* context, uint8_t* buffer, size_t size) -> int32_t {
        auto* link = static_cast<Link*>(context);
        return link->read(buffer, size);
    },
    [](void* context, const uint8_t* buffer, size_t size) -> int32_t {
        auto* link = static_cast<Link*>(context);
        return link->send(buffer, size);
    },
};

}  // namespace

class KermitSender : public ::testing::Test {
public:
    void SetUp() override { kermit = kermit_alloc(&kIo, &link); }
    void TearDown() override { kermit_free(kermit); }

    bool feed(const Bytes& bytes) { return kermit_feed_serial_data(kermit, bytes.data(), bytes.size()); }

    // The last packet sent, checked as a peer checks it.
    Packet last_packet() {
        EXPECT_FALSE(link.sent.empty());
        if (link.sent.empty()) return {};
        std::string error;
        std::optional<Packet> packet = parse_packet(link.sent.back(), &error);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(packet.has_value());
        if (!packet) return {};
        EXPECT_EQ(packet->size, link.sent.back().size()) << "one packet per send";
        return *packet;
    }

    // Acknowledges the last packet sent.
    bool ack_last(const Bytes& data = {}) { return feed(normal_packet(last_packet().seq, 'Y', data)); }

    // Starts and answers Send-Init with the boot loader's 13 parameters.
    void start_session(uint32_t max_length, uint32_t max_ext_length) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        ASSERT_TRUE(ack_last(session_params(max_length, max_ext_length)));
    }

    // Acknowledges every packet until the transfer is done, feeding the
    // answers `chunk` bytes at a time. The packets sent, Send-Init first.
    std::vector<Packet> run_to_completion(uint32_t max_ext_length, size_t chunk) {
        EXPECT_TRUE(kermit_start(kermit, 2));
        std::vector<Packet> packets = {last_packet()};
        Bytes answer = normal_packet(packets.back().seq, 'Y', session_params(94, max_ext_length));
        while (kermit_is_active(kermit)) {
            size_t sends = link.sent.size();
            for (size_t offset = 0; offset < answer.size(); offset += chunk) {
                Bytes piece(answer.begin() + offset, answer.begin() + std::min(answer.size(), offset + chunk));
                EXPECT_TRUE(feed(piece));
            }
            if (!kermit_is_active(kermit)) break;
            EXPECT_EQ(link.sent.size(), sends + 1);
            if (link.sent.size() != sends + 1) break;
            packets.push_back(last_packet());
            answer = normal_packet(packets.back().seq, 'Y');
        }
        return packets;
    }

    // The sender's log as lines "<level letter>: <message>".
    std::vector<std::string> log_lines() const {
        static const std::regex kLine("[0-9]+ \033\\[[0-9;]*m\\[(.)\\]\\[Kermit\\] \033\\[0m(.*)\r\n");
        std::vector<std::string> lines;
        std::string text = log.text();
        for (std::sregex_iterator it(text.begin(), text.end(), kLine), end; it != end; ++it) {
            lines.push_back((*it)[1].str() + ": " + (*it)[2].str());
        }
        return lines;
    }

    LogCapture log;
    Link link;
    kermit_t* kermit = nullptr;
};

namespace {

Bytes text_bytes(const char* text) {
    return Bytes(text, text + strlen(text));
}

}  // namespace

TEST_F(KermitSender, SendInitForATimeoutOfTwoSeconds) {
    EXPECT_TRUE(kermit_is_active(kermit));
    ASSERT_TRUE(kermit_start(kermit, 2));
    const Bytes expected = {0x01, 32 + 16, 32 + 0, 'S',    '~', 32 + 2, ' ', 0x40, '-', '#',
                            'N',  '1',     ' ',    32 + 2, ' ', '~',    '~', '3',  0x0D};
    EXPECT_THAT(link.sent, ElementsAre(expected));
    EXPECT_EQ(kermit->seq_counter, 1);
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS);
}

TEST_F(KermitSender, FiveByteFileFromStartToBreak) {
    link.file = {0x00, 0x23, 0x41, 0x7F, 0xFF};
    ASSERT_TRUE(kermit_start(kermit, 2));
    // Line noise before a packet's mark is passed over.
    ASSERT_TRUE(feed(text_bytes("\r\n> ")));
    ASSERT_TRUE(ack_last(session_params(94, 9024)));
    Packet file_header = last_packet();
    EXPECT_EQ(file_header.seq, 1);
    EXPECT_EQ(file_header.type, 'F');
    EXPECT_FALSE(file_header.is_long);
    EXPECT_EQ(file_header.data, text_bytes("FIRMWA.RPS"));

    ASSERT_TRUE(ack_last());
    Packet data = last_packet();
    EXPECT_EQ(data.seq, 2);
    EXPECT_EQ(data.type, 'D');
    EXPECT_TRUE(data.is_long);
    EXPECT_EQ(data.data, Bytes({0x23, 0x40, 0x23, 0x23, 0x41, 0x23, 0x3F, 0xFF}));
    // Long packet on the wire: blank length, extended length 8 + 1.
    EXPECT_EQ(link.sent.back()[1], ' ');
    EXPECT_EQ(link.sent.back()[4], 32 + 0);
    EXPECT_EQ(link.sent.back()[5], 32 + 9);
    EXPECT_EQ(link.sent.back().size(), 8u + 9u);

    ASSERT_TRUE(ack_last());
    Packet eof = last_packet();
    EXPECT_EQ(eof.seq, 3);
    EXPECT_EQ(eof.type, 'Z');
    EXPECT_FALSE(eof.is_long);
    EXPECT_THAT(eof.data, IsEmpty());
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF);

    ASSERT_TRUE(ack_last());
    Packet brk = last_packet();
    EXPECT_EQ(brk.seq, 4);
    EXPECT_EQ(brk.type, 'B');
    EXPECT_THAT(brk.data, IsEmpty());
    EXPECT_TRUE(kermit_is_active(kermit));

    ASSERT_TRUE(ack_last());
    EXPECT_EQ(link.sent.size(), 5u) << "the last acknowledgement is not answered";
    EXPECT_FALSE(kermit_is_active(kermit));
    EXPECT_THAT(log_lines(),
                ElementsAre("I: Established max len: 94, max ext len: 9024", "I: EOF packet", "I: File transfer done"));
}

TEST_F(KermitSender, DataPacketsCarryHalfThePeersLongPacketLimit) {
    // Every byte value, then random bytes: the peer's decoding of the data
    // packets gives back the file, each packet filled to the limit but the
    // last, whatever the answers' split into feeds.
    struct Case {
        uint32_t max_ext_length;
        size_t chunk;
    };
    // The smallest limit is 3 (one prefixed byte and the check); a limit of 2
    // is refused now, it could not carry a prefixed byte.
    for (const Case& c : {Case{100, 1000}, Case{4000, 1}, Case{9024, 7}, Case{3, 3}}) {
        SCOPED_TRACE(testing::Message() << "max ext len " << c.max_ext_length << ", chunk " << c.chunk);
        kermit_reset_state(kermit);
        link = Link{};
        for (int value = 0; value < 256; value++) link.file.push_back(static_cast<uint8_t>(value));
        Bytes random = random_bytes(c.max_ext_length == 3 ? 50 : 20000, c.max_ext_length);
        link.file.insert(link.file.end(), random.begin(), random.end());

        std::vector<Packet> packets = run_to_completion(c.max_ext_length, c.chunk);
        EXPECT_FALSE(kermit_is_active(kermit));
        const size_t per_packet = c.max_ext_length / 2;
        const size_t data_packets = (link.file.size() + per_packet - 1) / per_packet;
        ASSERT_EQ(packets.size(), 2 + data_packets + 2);
        Bytes received;
        for (size_t i = 0; i < packets.size(); i++) {
            EXPECT_EQ(packets[i].seq, i % 64) << "packet " << i;
            if (i < 2 || i >= 2 + data_packets) continue;
            EXPECT_EQ(packets[i].type, 'D');
            EXPECT_LE(packets[i].data.size(), c.max_ext_length);
            Bytes decoded = prefix_decode(packets[i].data);
            EXPECT_EQ(decoded.size(), i + 1 < 2 + data_packets             ? per_packet
                                      : link.file.size() % per_packet == 0 ? per_packet
                                                                           : link.file.size() % per_packet);
            received.insert(received.end(), decoded.begin(), decoded.end());
        }
        EXPECT_EQ(packets[packets.size() - 2].type, 'Z');
        EXPECT_EQ(packets.back().type, 'B');
        EXPECT_TRUE(received == link.file);
    }
}

TEST_F(KermitSender, DataPacketsStayWithinThePeersLongPacketLimit) {
    // A long packet's length count covers its data and the block check, and
    // the peer's limit bounds that count. Half the limit in source bytes goes
    // into a packet when their prefixed form fits; when every byte needs a
    // prefix and the limit is even, the last of them waits for the next
    // packet, so each carries one byte fewer. A file that ends on such a byte
    // sends it on its own before the end of the file.
    enum class Content { kPrefixed, kPlain, kAlternating, kEveryByteThenRandom };
    auto make_file = [](Content content, size_t size) {
        const Bytes prefixed = {0x00, 0x1F, 0x7F, 0x80, 0x9F, '#', 0x0D};
        Bytes file;
        Bytes random = random_bytes(size, static_cast<uint32_t>(size));
        for (size_t i = 0; i < size; i++) {
            switch (content) {
                case Content::kPrefixed: file.push_back(prefixed[i % prefixed.size()]); break;
                case Content::kPlain: file.push_back(static_cast<uint8_t>('A' + i % 26)); break;
                case Content::kAlternating: file.push_back(i % 2 == 0 ? 0x00 : 'A'); break;
                case Content::kEveryByteThenRandom:
                    file.push_back(i < 256 ? static_cast<uint8_t>(i) : random[i]);
                    break;
            }
        }
        return file;
    };
    struct Case {
        const char* name;
        Content content;
        uint32_t limit;
        size_t size;
        size_t per_packet;  // source bytes in every data packet but the last
    };
    const Case cases[] = {
        {"prefixed, 3", Content::kPrefixed, 3, 300, 1},
        {"prefixed, 100", Content::kPrefixed, 100, 1000, 49},
        {"prefixed, 101", Content::kPrefixed, 101, 1000, 50},
        {"prefixed, 4000", Content::kPrefixed, 4000, 9000, 1999},
        {"prefixed, 9024", Content::kPrefixed, 9024, 20000, 4511},
        // One read's worth: the carried byte goes alone in a second packet.
        {"prefixed, one read, 100", Content::kPrefixed, 100, 50, 49},
        {"prefixed, one read, 9024", Content::kPrefixed, 9024, 4512, 4511},
        {"plain, 3", Content::kPlain, 3, 300, 1},
        {"plain, 100", Content::kPlain, 100, 1000, 50},
        {"plain, 4000", Content::kPlain, 4000, 9000, 2000},
        {"plain, 9024", Content::kPlain, 9024, 20000, 4512},
        {"alternating, 3", Content::kAlternating, 3, 300, 1},
        {"alternating, 4", Content::kAlternating, 4, 300, 2},
        {"alternating, 100", Content::kAlternating, 100, 1000, 50},
        {"alternating, 4000", Content::kAlternating, 4000, 9000, 2000},
        {"alternating, 9024", Content::kAlternating, 9024, 20000, 4512},
        {"every byte then random, 3", Content::kEveryByteThenRandom, 3, 300, 1},
        {"every byte then random, 100", Content::kEveryByteThenRandom, 100, 1000, 50},
        {"every byte then random, 4000", Content::kEveryByteThenRandom, 4000, 9000, 2000},
        {"every byte then random, 9024", Content::kEveryByteThenRandom, 9024, 20000, 4512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(kermit);
        link = Link{};
        link.file = make_file(c.content, c.size);

        std::vector<Packet> packets = run_to_completion(c.limit, 64);
        EXPECT_FALSE(kermit_is_active(kermit));
        ASSERT_EQ(packets.size(), link.sent.size());
        const size_t data_packets = (c.size + c.per_packet - 1) / c.per_packet;
        ASSERT_EQ(packets.size(), 2 + data_packets + 2);
        Bytes received;
        for (size_t i = 2; i < 2 + data_packets; i++) {
            SCOPED_TRACE(testing::Message() << "packet " << i);
            ASSERT_EQ(packets[i].type, 'D');
            // The length count on the wire: two legal length characters.
            const Bytes& wire = link.sent[i];
            EXPECT_GE(wire[4], 32);
            EXPECT_LE(wire[4], 126);
            EXPECT_GE(wire[5], 32);
            EXPECT_LE(wire[5], 126);
            const uint32_t count = (wire[4] - 32u) * 95 + (wire[5] - 32u);
            EXPECT_EQ(count, packets[i].data.size() + 1);
            EXPECT_LE(count, c.limit);
            Bytes decoded = prefix_decode(packets[i].data);
            const bool last = i + 1 == 2 + data_packets;
            EXPECT_EQ(decoded.size(), last ? c.size - c.per_packet * (data_packets - 1) : c.per_packet);
            received.insert(received.end(), decoded.begin(), decoded.end());
        }
        EXPECT_EQ(packets[packets.size() - 2].type, 'Z');
        EXPECT_EQ(packets.back().type, 'B');
        EXPECT_TRUE(received == link.file);
        EXPECT_EQ(link.position, link.file.size());
    }
}

TEST_F(KermitSender, SequenceNumbersWrapAfterSixtyThree) {
    // One source byte per packet: 70 data packets take the count past 63.
    // (The smallest limit accepted, 3, was 2 before a limit of 2 was refused.)
    link.file = random_bytes(70, 63);
    std::vector<Packet> packets = run_to_completion(3, 100);
    ASSERT_EQ(packets.size(), 74u);
    EXPECT_EQ(packets[63].seq, 63);
    EXPECT_EQ(packets[64].seq, 0);
    EXPECT_EQ(packets[64].type, 'D');
    EXPECT_EQ(packets[73].seq, 73 - 64);
    EXPECT_FALSE(kermit_is_active(kermit));
}

// A fault in the peer's answer ends the transfer: the feed returns false,
// the log says why, and nothing more goes out unless the rules say so.
TEST_F(KermitSender, FaultyAnswersFailTheTransfer) {
    struct Case {
        const char* name;
        int data_acks;  // answers in order after the Send-Init answer; -1: no Send-Init answer
        std::function<Bytes(uint8_t last_seq)> answer;
        std::vector<std::string> log;
        const char* sent_type;  // packet sent on the faulty answer, or null
    };
    const Case cases[] = {
        {"NAK", 0, [](uint8_t seq) { return normal_packet(seq, 'N'); }, {"E: NAK received"}, nullptr},
        {"unknown type",
         0,
         [](uint8_t seq) { return normal_packet(seq, 'E', text_bytes("oops")); },
         {"E: Unsupported packet type: 'E' (45h)"},
         nullptr},
        {"acknowledgement of packet 5 while 7 is next",
         5,
         [](uint8_t) { return normal_packet(5, 'Y'); },
         {"E: Broken sequencing"},
         nullptr},
        {"answer to Send-Init with 9 parameters",
         -1,
         [](uint8_t seq) {
             Bytes params = session_params(94, 9024);
             params.resize(9);
             return normal_packet(seq, 'Y', params);
         },
         {"E: Invalid ACK packet size: 9"},
         "F"},
        {"answer to Send-Init with 22 parameters",
         -1,
         [](uint8_t seq) { return normal_packet(seq, 'Y', Bytes(22, '!')); },
         {"E: Invalid ACK packet size: 22"},
         "F"},
        {"wrong end byte",
         0,
         [](uint8_t seq) {
             Bytes packet = normal_packet(seq, 'Y');
             packet.back() = 'X';
             return packet;
         },
         {"E: Invalid end of packet"},
         nullptr},
        {"carriage return inside the data",
         0,
         [](uint8_t seq) {
             Bytes packet = normal_packet(seq, 'Y', text_bytes("ab\rcd"));
             return packet;
         },
         {"E: Error state", "E: Invalid state: 0"},
         nullptr},
        {"length above the limit",
         0,
         [](uint8_t) {
             return Bytes{0x01, 32 + 95};
         },
         {"E: Invalid packet length: 95 > 94"},
         nullptr},
        {"length below a header",
         0,
         [](uint8_t) {
             return Bytes{0x01, 32 + 2};
         },
         {"E: Invalid packet length: 2 < 3"},
         nullptr},
        {"empty length",
         0,
         [](uint8_t) {
             return Bytes{0x01, 32 + 0};
         },
         {"E: Invalid packet length: 0 < 3"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(kermit);
        link = Link{};
        link.file = random_bytes(100, 1);
        ASSERT_TRUE(kermit_start(kermit, 2));
        if (c.data_acks >= 0) {
            // One or two source bytes per data packet.
            ASSERT_TRUE(ack_last(session_params(94, 4)));
            for (int i = 0; i < c.data_acks; i++) ASSERT_TRUE(ack_last());
        }
        log.clear();
        size_t sends = link.sent.size();
        EXPECT_FALSE(feed(c.answer(last_packet().seq)));
        EXPECT_EQ(log_lines(), c.log);
        if (c.sent_type == nullptr) {
            EXPECT_EQ(link.sent.size(), sends);
        } else {
            ASSERT_EQ(link.sent.size(), sends + 1);
            EXPECT_EQ(last_packet().type, c.sent_type[0]);
        }
        EXPECT_TRUE(kermit_is_active(kermit));
    }
}

TEST_F(KermitSender, AfterAReceiveErrorEveryByteFails) {
    ASSERT_TRUE(kermit_start(kermit, 2));
    Bytes answer = normal_packet(0, 'Y', session_params(94, 9024));
    answer.back() = 0x0A;
    EXPECT_FALSE(feed(answer));
    log.clear();
    EXPECT_FALSE(feed(normal_packet(0, 'Y', session_params(94, 9024))));
    EXPECT_EQ(log_lines(), std::vector<std::string>({"E: Error state", "E: Invalid state: 0"}));
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(KermitSender, AcknowledgementOutsideATransferFails) {
    // Idle: the counter is 0, so an acknowledgement of packet 63 is in
    // sequence but there is nothing to answer.
    EXPECT_FALSE(feed(normal_packet(63, 'Y')));
    EXPECT_THAT(log_lines(), ElementsAre("E: Invalid state for ACK packet: 0"));

    // Done: one more acknowledgement of the Break packet.
    link.file = {1, 2, 3};
    run_to_completion(9024, 100);
    ASSERT_FALSE(kermit_is_active(kermit));
    log.clear();
    size_t sends = link.sent.size();
    EXPECT_FALSE(feed(normal_packet(4, 'Y')));
    EXPECT_THAT(log_lines(), ElementsAre("E: Invalid state for ACK packet: 6"));
    EXPECT_EQ(link.sent.size(), sends);
}

TEST_F(KermitSender, PeerLimitsTheProtocolCannotCarryAreRefused) {
    // The peer's limits decide the size of what is sent and received. A
    // normal packet too short for the file name, a long packet too short for
    // one prefixed byte and the check, or a field outside the printable characters would
    // stop the system or corrupt packets: they are refused like a wrong
    // count, the file header still goes out with the default limits.
    struct Case {
        const char* name;
        Bytes params;
        const char* log;
    };
    Bytes not_printable = session_params(94, 9024);
    not_printable[11] = 0x1F;
    const Case cases[] = {
        {"max len 9", session_params(9, 9024), "E: Invalid session parameters: max len 9, max ext len 9024"},
        {"max ext len 2", session_params(94, 2), "E: Invalid session parameters: max len 94, max ext len 2"},
        {"max ext len 1", session_params(94, 1), "E: Invalid session parameters: max len 94, max ext len 1"},
        {"max ext len 0", session_params(94, 0), "E: Invalid session parameters: max len 94, max ext len 0"},
        {"control character", not_printable, "E: Invalid session parameters: max len 94, max ext len -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(kermit);
        link = Link{};
        log.clear();
        ASSERT_TRUE(kermit_start(kermit, 2));
        EXPECT_FALSE(ack_last(c.params));
        EXPECT_THAT(log_lines(), ElementsAre(c.log));
        EXPECT_EQ(kermit->max_packet_length, 94u);
        EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
        ASSERT_EQ(link.sent.size(), 2u);
        EXPECT_EQ(last_packet().type, 'F');
    }

    // The smallest usable limits are taken over (a long-packet limit of 2
    // was taken before; it has no room for a prefixed byte and the check).
    kermit_reset_state(kermit);
    log.clear();
    ASSERT_TRUE(kermit_start(kermit, 2));
    EXPECT_TRUE(ack_last(session_params(10, 3)));
    EXPECT_THAT(log_lines(), ElementsAre("I: Established max len: 10, max ext len: 3"));
    // Answers longer than the peer's own limit are refused from now on.
    EXPECT_FALSE(feed(normal_packet(1, 'Y', Bytes(8, 'x'))));
    EXPECT_THAT(log_lines().back(), "E: Invalid packet length: 11 > 10");
}

TEST_F(KermitSender, IncompleteSendFailsTheStep) {
    struct Case {
        const char* name;
        int answers_before;  // acknowledgements before the short send
    };
    for (const Case& c :
         {Case{"Send-Init", -1}, Case{"file header", 0}, Case{"data", 1}, Case{"end of file", 2}, Case{"break", 3}}) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(kermit);
        link = Link{};
        link.file = {'a'};
        if (c.answers_before < 0) {
            link.send_shortfall = 1;
            EXPECT_FALSE(kermit_start(kermit, 2));
            continue;
        }
        ASSERT_TRUE(kermit_start(kermit, 2));
        Bytes params = session_params(94, 9024);
        for (int i = 0; i < c.answers_before; i++) {
            ASSERT_TRUE(ack_last(i == 0 ? params : Bytes{}));
        }
        link.send_shortfall = 1;
        EXPECT_FALSE(ack_last(c.answers_before == 0 ? params : Bytes{}));
    }
}

TEST_F(KermitSender, FailedFileReadEndsTheTransferWithoutAnEndOfFile) {
    // A read failure must not reach the peer as the end of the file: the
    // receiver would keep a truncated image.
    link.read_result = -1;
    start_session(94, 9024);
    size_t sends = link.sent.size();
    EXPECT_FALSE(ack_last());
    EXPECT_EQ(link.sent.size(), sends);
    EXPECT_EQ(log_lines().back(), "E: Failed to read the file: -1");
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
}

TEST_F(KermitSender, ResetStartsOverFromAnyState) {
    // Prefixed bytes only: the first data packet leaves its last byte carried.
    link.file = Bytes(5000, 0x00);
    start_session(50, 200);
    ASSERT_TRUE(ack_last());
    ASSERT_TRUE(ack_last());
    ASSERT_TRUE(kermit->has_carry);
    // Half an answer is pending in the receiver.
    Bytes half = normal_packet(last_packet().seq, 'Y', text_bytes("pending"));
    half.resize(half.size() / 2);
    ASSERT_TRUE(feed(half));

    kermit_reset_state(kermit);
    EXPECT_EQ(kermit->seq_counter, 0);
    EXPECT_EQ(kermit->max_packet_length, 94u);
    EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
    EXPECT_EQ(kermit->rx.contents, nullptr);
    EXPECT_EQ(kermit->rx.state, KERMIT_PACKET_STATE_WAIT_MARK);
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_IDLE);
    EXPECT_FALSE(kermit->has_carry);

    ASSERT_TRUE(kermit_start(kermit, 2));
    EXPECT_EQ(link.sent.back(), link.sent.front());
    // The next session starts clean: the answer is taken as a whole, and the
    // next file's first packet holds that file alone.
    EXPECT_TRUE(ack_last(session_params(94, 9024)));
    EXPECT_EQ(last_packet().type, 'F');
    link.file = text_bytes("next");
    link.position = 0;
    ASSERT_TRUE(ack_last());
    EXPECT_EQ(last_packet().data, text_bytes("next"));
}

TEST(KermitSenderHeap, FreeReturnsEverythingWhateverTheState) {
    // A packet half received or left behind by an error is released too.
    // Where the sender's memory comes from the runtime heap its figures show
    // it; in the sanitizer build the host allocator's leak checker does.
    void* probe = calloc(1, 1);
    const bool runtime_heap = memmgr_heap_owns(probe);
    free(probe);
    struct Case {
        const char* name;
        size_t answer_bytes;  // of the answer to Send-Init
        bool corrupt_end;
    };
    const Bytes answer = normal_packet(0, 'Y', session_params(94, 9024));
    const Case cases[] = {
        {"idle", 0, false},
        {"half an answer received", answer.size() / 2, false},
        {"answer with a wrong end byte", answer.size(), true},
        {"after the answer", answer.size(), false},
    };
    LogCapture log;
    Link link;
    link.file = random_bytes(100, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = xPortGetFreeHeapSize();
        kermit_t* kermit = kermit_alloc(&kIo, &link);
        if (c.answer_bytes > 0) {
            ASSERT_TRUE(kermit_start(kermit, 2));
            Bytes fed(answer.begin(), answer.begin() + c.answer_bytes);
            if (c.corrupt_end) fed.back() = 'X';
            EXPECT_EQ(kermit_feed_serial_data(kermit, fed.data(), fed.size()), !c.corrupt_end);
            if (runtime_heap) {
                EXPECT_LT(xPortGetFreeHeapSize(), before);
            }
        }
        kermit_free(kermit);
        if (runtime_heap) {
            EXPECT_EQ(xPortGetFreeHeapSize(), before);
        }
    }
}

using KermitSenderDeathTest = KermitSender;

TEST_F(KermitSenderDeathTest, MisuseIsACheckFailure) {
    const std::string report = "\r\n\033[0;31m[CRASH][main] vorn_check failed" + core_test::report_body(true) +
                               "No additional crash handler defined.\r\n"
                               "\r\nSystem halted. Connect debugger for more info\r\n"
                               "\033[0m\r\n";
    struct Case {
        const char* name;
        std::function<void(KermitSender*)> misuse;
        std::string log_before = "";
    };
    const Case cases[] = {
        {"no io", [](KermitSender*) { kermit_alloc(nullptr, nullptr); }},
        {"start when not idle",
         [](KermitSender* test) {
             kermit_start(test->kermit, 2);
             kermit_start(test->kermit, 2);
         }},
        {"no bytes", [](KermitSender* test) { kermit_feed_serial_data(test->kermit, nullptr, 1); }},
        {"zero length",
         [](KermitSender* test) {
             const uint8_t byte = 0x01;
             kermit_feed_serial_data(test->kermit, &byte, 0);
         }},
        {"file header longer than a normal packet",
         [](KermitSender* test) {
             kermit_start(test->kermit, 2);
             test->kermit->max_packet_length = 5;
             test->feed(normal_packet(0, 'Y'));
         },
         "{N} \033[0;31m[E][Kermit] \033[0mInvalid ACK packet size: 0\r\n"},
        {"read returns more than asked",
         [](KermitSender* test) {
             test->link.read_result = 9024 / 2 + 1;
             test->start_session(94, 9024);
             test->ack_last();
         },
         "{N} \033[0;32m[I][Kermit] \033[0mEstablished max len: 94, max ext len: 9024\r\n"},
        {"long-packet limit below 2",
         [](KermitSender* test) {
             test->link.file = {'a'};
             test->start_session(94, 9024);
             test->kermit->max_ext_packet_length = 1;
             test->ack_last();
         },
         "{N} \033[0;32m[I][Kermit] \033[0mEstablished max len: 94, max ext len: 9024\r\n"},
        {"prefixed byte with no room in a packet",
         [](KermitSender* test) {
             test->link.file = {0x00};
             test->start_session(94, 9024);
             test->kermit->max_ext_packet_length = 2;
             test->ack_last();
         },
         "{N} \033[0;32m[I][Kermit] \033[0mEstablished max len: 94, max ext len: 9024\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                core_test::log_to_stderr();
                c.misuse(this);
            },
            ::testing::ExitedWithCode(2), core_test::MatchesReport(c.log_before + report))
            << c.name;
    }
}
