// The Kermit receiver of the co-processor's boot-loader model: its answer to
// Send-Init, its checks of every packet, its decoding, and whole transfers
// from G-Kermit as an independent sender (over pipes).
#include <gtest/gtest.h>

#include <models/coprocessor_kermit.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coprocessor_client.h"

using coprocessor::KermitFault;
using coprocessor::KermitReceiver;
using host_test::kermit_packet;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters as bytes, with no terminator added.
Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Builds a whole packet through the client's encoder; long_packet is passed straight through to
// kermit_packet.
Bytes packet(uint8_t type, uint8_t seq, const Bytes& data, bool long_packet = false) {
    return kermit_packet(type, seq, data.data(), data.size(), long_packet);
}

// The Send-Init of this system's sender (timeout 2 s, 9024-byte long packets).
const Bytes kSendInit = packet('S', 0, bytes("~\" @-#N1 \" ~~"));
// The thirteen fields of the boot loader's answer.
const Bytes kParameters = bytes("~% @-#N1 \" ~~");

// A receiver fed from a test, collecting its answers.
class Receiver {
public:
    // Starts the receiver with collect as its output and this object as context. fault and
    // fault_packet go to begin unchanged, and by default no fault is scripted.
    explicit Receiver(KermitFault fault = KermitFault::None, uint32_t fault_packet = 0) {
        receiver.begin(collect, this, fault, fault_packet);
    }
    // Feeds `input`; returns the answer it gave.
    Bytes feed(const Bytes& input) {
        // Cleared first, so the returned bytes hold only what the receiver answered to this input.
        answers.clear();
        receiver.feed(input.data(), input.size());
        return answers;
    }

    KermitReceiver receiver;
    Bytes answers;

private:
    // Appends rather than replaces, so an answer written in several calls arrives whole.
    static void collect(const uint8_t* data, size_t size, void* context) {
        Bytes& answers = static_cast<Receiver*>(context)->answers;
        answers.insert(answers.end(), data, data + size);
    }
};

TEST(HostCoprocessorKermit, AnswersSendInitWithThirteenFields) {
    Receiver r;
    // The answer is a 'Y' with sequence 0 that carries kParameters as its data.
    EXPECT_EQ(r.feed(kSendInit), packet('Y', 0, kParameters));
    EXPECT_EQ(r.receiver.state(), KermitReceiver::State::Receiving);
}

TEST(HostCoprocessorKermit, ReceivesAFileAndDecodesPrefixedBytes) {
    Receiver r;
    r.feed(kSendInit);
    // The file-header packet (sequence 1) is acknowledged with an empty 'Y' of the same sequence.
    EXPECT_EQ(r.feed(packet('F', 1, bytes("FIRMWA.RPS"))), packet('Y', 1, {}));
    // NUL, '#', 'A', DEL, 0xFF, then 0xA3 plain and prefixed, and 0x81.
    const Bytes data = {'#', '@', '#', '#', 'A', '#', '?', 0xFF, 0xA3, '#', 0xA3, '#', 0xC1};
    // Sent in the long form. The expected file below shows the decoding: "#@" gives NUL, "##"
    // gives '#', "#?" gives DEL, 0xFF passes as it is, and 0xA3 gives the same byte with or
    // without the '#'.
    EXPECT_EQ(r.feed(packet('D', 2, data, true)), packet('Y', 2, {}));
    // Data alone does not finish the file; file_complete turns true only after the 'Z' and 'B'
    // below.
    EXPECT_FALSE(r.receiver.file_complete());
    EXPECT_EQ(r.feed(packet('Z', 3, {})), packet('Y', 3, {}));
    EXPECT_EQ(r.feed(packet('B', 4, {})), packet('Y', 4, {}));
    EXPECT_EQ(r.receiver.state(), KermitReceiver::State::Done);
    EXPECT_TRUE(r.receiver.file_complete());
    EXPECT_EQ(r.receiver.file(), (Bytes{0x00, '#', 'A', 0x7F, 0xFF, 0xA3, 0xA3, 0x81}));
}

struct DamageCase {
    const char* name;
    // Fed after the Send-Init, so the receiver is already in Receiving.
    Bytes input;   // after an accepted Send-Init
    Bytes answer;  // what the receiver answers
    bool failed;   // the transfer ended
};

// Takes the packet by value and returns the altered copy, so kData itself stays intact for the
// resend.
Bytes with_byte(Bytes data, size_t index, uint8_t value) {
    data[index] = value;
    return data;
}

Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The first data packet after the Send-Init (sequence 1, long form). The damage cases alter or
// replace it.
const Bytes kData = packet('D', 1, bytes("payload"), true);

// The first three cases each change one byte of kData at a fixed index. Cases answered with 'N'
// must leave the receiver in Receiving, while SequenceJump and UnknownType end with an 'E' and
// Failed. MarkRestartsAPacket puts a cut-off packet start in front of kData and expects kData to
// be acknowledged anyway.
const DamageCase kDamageCases[] = {
    {"BlockCheck", with_byte(kData, kData.size() - 2, '!'), packet('N', 1, {}), false},
    {"HeaderCheck", with_byte(kData, 6, '!'), packet('N', 1, {}), false},
    {"DataByte", with_byte(kData, 8, 'q'), packet('N', 1, {}), false},
    {"NormalLengthTooShort", {0x01, ' ' + 2, ' ', 'D', '!', '\r'}, packet('N', 1, {}), false},
    {"SequenceJump", packet('D', 5, bytes("payload"), true), packet('E', 1, bytes("Sequence error")), true},
    {"RepeatedSendInit", kSendInit, packet('Y', 0, kParameters), false},
    {"ExtendedLengthOutOfRange", packet('D', 1, Bytes(9100, 'x'), true), packet('N', 1, {}), false},
    {"MarkRestartsAPacket", joined({0x01, '+', '!', 'D', 'a'}, kData), packet('Y', 1, {}), false},
    {"UnknownType", packet('Q', 1, {}), packet('E', 1, bytes("Unsupported packet type")), true},
};

class HostCoprocessorKermitDamage : public ::testing::TestWithParam<DamageCase> {};

// After a damaged packet, the intact one must be acknowledged and the file must hold exactly
// "payload", which shows that nothing from the damaged input was stored.
TEST_P(HostCoprocessorKermitDamage, IsAnsweredAndNothingIsTaken) {
    const DamageCase& c = GetParam();
    Receiver r;
    r.feed(kSendInit);
    EXPECT_EQ(r.feed(c.input), c.answer);
    EXPECT_EQ(r.receiver.state(), c.failed ? KermitReceiver::State::Failed : KermitReceiver::State::Receiving);
    // Index 3 of the answer is the byte compared against the packet type. The check skips the
    // cases answered with 'Y' (RepeatedSendInit, MarkRestartsAPacket), which need no resend.
    if (!c.failed && c.answer[3] == 'N') {
        // The sender sends the packet again, intact.
        EXPECT_EQ(r.feed(kData), packet('Y', 1, {}));
        EXPECT_EQ(r.receiver.file(), bytes("payload"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCoprocessorKermitDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostCoprocessorKermit, DataBeforeSendInitEndsTheTransfer) {
    Receiver r;
    // A data packet before any Send-Init gets an 'E' with sequence 0 and ends the transfer.
    EXPECT_EQ(r.feed(packet('D', 0, bytes("x"), true)), packet('E', 0, bytes("Send-Init expected")));
    EXPECT_EQ(r.receiver.state(), KermitReceiver::State::Failed);
}

TEST(HostCoprocessorKermit, SequenceNumbersWrapAfter63) {
    Receiver r;
    r.feed(kSendInit);
    Bytes expected;
    for (uint32_t n = 1; n <= 70; n++) {
        // Sequence n modulo 64: n = 63 gives 63, n = 64 gives 0 and n = 70 gives 6. Each packet
        // must be acknowledged with its own sequence.
        const uint8_t seq = static_cast<uint8_t>(n % 64);
        ASSERT_EQ(r.feed(packet('D', seq, bytes("ab"), true)), packet('Y', seq, {}));
        expected.push_back('a');
        expected.push_back('b');
    }
    // 70 packets of "ab" give 140 bytes: none is lost or doubled across the wrap.
    EXPECT_EQ(r.receiver.file(), expected);
}

struct ScriptedFaultCase {
    const char* name;
    KermitFault fault;
    uint8_t answer_type;  // 0: not a packet
    uint8_t answer_seq;
};

// Scripted against packet 1, the first data packet. Nak answers 'N' with sequence 1, WrongSequence
// answers 'Y' with sequence 2 instead of 1, and Garbage answers with bytes that are not a packet.
constexpr ScriptedFaultCase kScriptedFaultCases[] = {
    {"Nak", KermitFault::Nak, 'N', 1},
    {"WrongSequence", KermitFault::WrongSequence, 'Y', 2},
    {"Garbage", KermitFault::Garbage, 0, 0},
};

class HostCoprocessorKermitFault : public ::testing::TestWithParam<ScriptedFaultCase> {};

TEST_P(HostCoprocessorKermitFault, HitsTheScriptedPacketOnly) {
    const ScriptedFaultCase& c = GetParam();
    // Fault on packet 1 only; the Send-Init before it is answered normally.
    Receiver r(c.fault, 1);
    r.feed(kSendInit);
    const Bytes answer = r.feed(kData);
    if (c.answer_type != 0) {
        EXPECT_EQ(answer, packet(c.answer_type, c.answer_seq, {}));
    } else {
        ASSERT_GE(answer.size(), 2u);
        // Only the byte at index 1 is checked: it must be above '~'.
        EXPECT_GT(answer[1], '~');  // a length no packet has
    }
    // Not taken: the same packet again is acknowledged normally.
    EXPECT_EQ(r.feed(kData), packet('Y', 1, {}));
    EXPECT_EQ(r.receiver.file(), bytes("payload"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCoprocessorKermitFault, ::testing::ValuesIn(kScriptedFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- G-Kermit as the sender --------------------------------------------------

struct PeerRun {
    // The defaults describe a run that never got going: the sender is not counted as succeeded,
    // the state is Idle and the file is empty.
    bool sender_succeeded = false;
    KermitReceiver::State state = KermitReceiver::State::Idle;
    bool complete = false;
    Bytes file;
};

// Loops over partial writes. It gives up without a report on an error or a zero-byte write, which
// happens when gkermit has already exited.
void write_to_peer(const uint8_t* data, size_t size, void* context) {
    const int fd = *static_cast<int*>(context);
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Sends `content` with "gkermit -i -q -s" over pipes into a receiver.
PeerRun send_with_gkermit(const Bytes& content, KermitFault fault = KermitFault::None, uint32_t fault_packet = 0) {
    // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp overwrites the XXXXXX in place, so the template has to be a writable array.
    char dir_template[] = "/tmp/corvane-gkermit-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the child reads it.
    std::ofstream(dir + "/image.rps", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), content.size());
    int to_peer[2];
    int from_peer[2];
    EXPECT_EQ(pipe(to_peer), 0);
    EXPECT_EQ(pipe(from_peer), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdin reads what the receiver answers, stdout feeds the receiver, and
        // stderr is discarded.
        dup2(to_peer[0], 0);
        dup2(from_peer[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(to_peer[1]);
        close(from_peer[0]);
        // Both exit codes, 126 and 127, are nonzero, so a failed chdir or exec counts as a failed
        // sender.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execlp("gkermit", "gkermit", "-i", "-q", "-s", "image.rps", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes the child's pipe ends. Without closing from_peer[1], the read below would
    // never see end of file after gkermit exits.
    close(to_peer[0]);
    close(from_peer[1]);

    PeerRun run;
    KermitReceiver receiver;
    // The receiver's answers go straight to gkermit's stdin through the file descriptor passed as
    // context.
    receiver.begin(write_to_peer, &to_peer[1], fault, fault_packet);
    // A guard against a hung peer, not a measurement.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<uint8_t> buffer(65536);
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd descriptor = {from_peer[0], POLLIN, 0};
        // Polls with a 100 ms timeout, so the deadline is checked again even while gkermit sends
        // nothing.
        if (poll(&descriptor, 1, 100) <= 0) continue;
        const ssize_t count = read(from_peer[0], buffer.data(), buffer.size());
        // A read of 0 means gkermit closed its stdout, which happens when it has exited; the loop
        // stops there.
        if (count <= 0) break;
        receiver.feed(buffer.data(), static_cast<size_t>(count));
    }
    // Closing the write end gives gkermit end of file on stdin if it is still waiting.
    close(to_peer[1]);
    close(from_peer[0]);
    int status = 0;
    // WNOHANG only checks whether gkermit has exited. If it is still running, it is killed and
    // reaped, and the status then reports a signal, so sender_succeeded is false.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run.sender_succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.state = receiver.state();
    run.complete = receiver.file_complete();
    run.file = receiver.file();
    std::filesystem::remove_all(dir);
    return run;
}

struct PeerSizeCase {
    const char* name;
    size_t size;
};

// From an empty file up to 1 << 20 = 1048576 bytes.
constexpr PeerSizeCase kPeerSizeCases[] = {
    {"Empty", 0}, {"OneByte", 1}, {"OnePacket", 4000}, {"SeveralPackets", 20001}, {"OneMebibyte", 1 << 20},
};

class HostCoprocessorKermitPeer : public ::testing::TestWithParam<PeerSizeCase> {};

TEST_P(HostCoprocessorKermitPeer, ReceivesWhatGKermitSends) {
    const Bytes content = host_test::random_bytes(GetParam().size, 7);
    const PeerRun run = send_with_gkermit(content);
    EXPECT_TRUE(run.sender_succeeded);
    EXPECT_EQ(run.state, KermitReceiver::State::Done);
    EXPECT_TRUE(run.complete);
    // Compared with == inside EXPECT_TRUE, so a failure does not print vectors of up to 1 MiB.
    EXPECT_TRUE(run.file == content);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCoprocessorKermitPeer, ::testing::ValuesIn(kPeerSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostCoprocessorKermitPeerFault, GKermitResendsAfterANak) {
    const Bytes content = host_test::random_bytes(30000, 8);
    // The receiver answers packet 3 with an 'N'; the transfer must still finish and the file must
    // match byte for byte.
    const PeerRun run = send_with_gkermit(content, KermitFault::Nak, 3);
    EXPECT_TRUE(run.sender_succeeded);
    EXPECT_EQ(run.state, KermitReceiver::State::Done);
    EXPECT_TRUE(run.file == content);
}

}  // namespace
