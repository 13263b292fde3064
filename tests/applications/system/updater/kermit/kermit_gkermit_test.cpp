// Whole transfers to G-Kermit, an independent Kermit receiver, over pipes.
//
// G-Kermit answers Send-Init with more parameters than the co-processor's
// boot loader; an adapter between the two shortens that one answer to the
// boot loader's 13 parameters (new length field and block check). Every
// other byte passes unchanged both ways, and G-Kermit checks every header
// and block check of what it receives.
#include <kermit/kermit.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "kermit_test_support.h"
#include "scenario.h"

using namespace kermit_test;

namespace {

constexpr size_t kSessionParams = 13;

// G-Kermit receiving one file in a temporary folder of its own, its
// standard input and output being the link.
class GKermitReceiver {
public:
    GKermitReceiver() {
        char pattern[] = "/tmp/corvane-gkermit-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
        int to_peer[2];
        int from_peer[2];
        if (pipe(to_peer) != 0 || pipe(from_peer) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Its stty complaints about the pipes go to a file beside the
            // received one.
            int log = open((folder_ + "/gkermit.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(folder_.c_str()) != 0 || log < 0) _exit(126);
            dup2(to_peer[0], STDIN_FILENO);
            dup2(from_peer[1], STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            for (int fd : {to_peer[0], to_peer[1], from_peer[0], from_peer[1], log}) close(fd);
            execlp("gkermit", "gkermit", "-r", "-q", "-P", "-i", "-w", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_peer[0]);
        close(from_peer[1]);
        to_peer_ = to_peer[1];
        from_peer_ = from_peer[0];
    }

    ~GKermitReceiver() {
        if (to_peer_ >= 0) close(to_peer_);
        if (from_peer_ >= 0) close(from_peer_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(folder_);
    }

    int32_t send(const uint8_t* bytes, size_t size) {
        size_t done = 0;
        while (done < size) {
            ssize_t written = write(to_peer_, bytes + done, size - done);
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        return static_cast<int32_t>(done);
    }

    // What G-Kermit wrote since the last call; empty once it has ended.
    Bytes receive() {
        uint8_t buffer[4096];
        ssize_t count = read(from_peer_, buffer, sizeof(buffer));
        return count > 0 ? Bytes(buffer, buffer + count) : Bytes{};
    }

    // Closes the link and waits for G-Kermit; its exit status.
    int finish() {
        close(to_peer_);
        to_peer_ = -1;
        while (!receive().empty()) {}
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Bytes file(const char* name) const {
        std::ifstream in(folder_ + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool has_file(const char* name) const { return std::filesystem::exists(folder_ + "/" + name); }

    std::string log() const {
        std::ifstream in(folder_ + "/gkermit.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int to_peer_ = -1;
    int from_peer_ = -1;
};

// Shortens the first packet from G-Kermit, its answer to Send-Init, to the
// boot loader's 13 parameters; passes everything after it unchanged.
class SendInitAnswerAdapter {
public:
    Bytes pass(const Bytes& bytes) {
        if (done_) return bytes;
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        std::string error;
        std::optional<Packet> answer = parse_packet(pending_, &error);
        EXPECT_EQ(error, "");
        if (!answer) return {};
        done_ = true;
        original_params_ = answer->data;
        EXPECT_EQ(answer->type, 'Y');
        EXPECT_GE(answer->data.size(), kSessionParams);
        Bytes params(answer->data.begin(), answer->data.begin() + std::min(kSessionParams, answer->data.size()));
        Bytes out = normal_packet(answer->seq, answer->type, params);
        out.insert(out.end(), pending_.begin() + answer->size, pending_.end());
        return out;
    }

    const Bytes& original_params() const { return original_params_; }

private:
    bool done_ = false;
    Bytes pending_;
    Bytes original_params_;
};

// The sender's side: the file in memory, packets to G-Kermit, every data
// packet's size and length count recorded.
struct SenderSide {
    const Bytes* file;
    size_t position;
    GKermitReceiver* peer;
    size_t data_packets;
    size_t largest_data;
    uint32_t largest_count;  // a long packet's length count as on the wire

    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* side = static_cast<SenderSide*>(context);
        size_t count = std::min(size, side->file->size() - side->position);
        std::copy_n(side->file->begin() + side->position, count, buffer);
        side->position += count;
        return static_cast<int32_t>(count);
    }

    static int32_t send(void* context, const uint8_t* buffer, size_t size) {
        auto* side = static_cast<SenderSide*>(context);
        std::string error;
        std::optional<Packet> packet = parse_packet(Bytes(buffer, buffer + size), &error);
        if (packet && packet->type == 'D') {
            side->data_packets++;
            side->largest_data = std::max(side->largest_data, packet->data.size());
        }
        if (packet && packet->is_long) {
            side->largest_count = std::max(side->largest_count, (buffer[4] - 32u) * 95 + (buffer[5] - 32u));
        }
        return side->peer->send(buffer, size);
    }
};

const kermit_io_t kIo = {SenderSide::read, SenderSide::send};

struct TransferCase {
    const char* name;
    Bytes file;
    size_t per_packet = 2000;  // source bytes in each data packet but the last
};

void PrintTo(const TransferCase& c, std::ostream* out) {
    *out << c.name << " (" << c.file.size() << " bytes)";
}

Bytes every_byte_value() {
    Bytes bytes;
    for (int round = 0; round < 9; round++) {
        for (int value = 0; value < 256; value++) bytes.push_back(static_cast<uint8_t>(value ^ round));
    }
    return bytes;
}

class KermitToGKermit : public ::testing::TestWithParam<TransferCase> {};

TEST_P(KermitToGKermit, FileArrivesByteForByte) {
    core_test::runtime_init();
    const Bytes& file = GetParam().file;
    GKermitReceiver peer;
    SendInitAnswerAdapter adapter;
    SenderSide side = {&file, 0, &peer, 0, 0, 0};
    kermit_t* kermit = kermit_alloc(&kIo, &side);

    ASSERT_TRUE(kermit_start(kermit, 2));
    while (kermit_is_active(kermit)) {
        Bytes answer = peer.receive();
        ASSERT_FALSE(answer.empty()) << "G-Kermit ended early: " << peer.log();
        Bytes passed = adapter.pass(answer);
        if (passed.empty()) continue;
        ASSERT_TRUE(kermit_feed_serial_data(kermit, passed.data(), passed.size())) << peer.log();
    }
    kermit_free(kermit);
    EXPECT_EQ(peer.finish(), 0) << peer.log();

    // Its long-packet limit (4000) decides the packets: 2000 source bytes
    // in each (1999 when all of them need a prefix), a length count of at
    // most 4000 (data and check) on the wire.
    const size_t per_packet = GetParam().per_packet;
    ASSERT_GE(adapter.original_params().size(), kSessionParams);
    EXPECT_EQ((adapter.original_params()[11] - 32) * 95 + (adapter.original_params()[12] - 32), 4000);
    EXPECT_EQ(side.data_packets, (file.size() + per_packet - 1) / per_packet);
    EXPECT_LE(side.largest_data, 3999u);
    EXPECT_LE(side.largest_count, 4000u);

    ASSERT_TRUE(peer.has_file("FIRMWA.RPS"));
    Bytes received = peer.file("FIRMWA.RPS");
    ASSERT_EQ(received.size(), file.size());
    EXPECT_TRUE(received == file) << "contents differ";
}

INSTANTIATE_TEST_SUITE_P(Files, KermitToGKermit,
                         ::testing::Values(TransferCase{"Empty", {}}, TransferCase{"OneByte", {0x7F}},
                                           TransferCase{"OneByteShortOfAPacket", random_bytes(1999, 1)},
                                           TransferCase{"OnePacket", random_bytes(2000, 2)},
                                           TransferCase{"OneByteOverAPacket", random_bytes(2001, 3)},
                                           TransferCase{"OneMebibyte", random_bytes(1 << 20, 4)},
                                           TransferCase{"EveryByteValue", every_byte_value()},
                                           // Every byte prefixed: the fullest packets there are.
                                           // 1999 source bytes each (2000 would count 4001), so
                                           // three packets, the last with 2 bytes, where two
                                           // went before.
                                           TransferCase{"ControlBytesOnly", Bytes(4000, 0x00), 1999}),
                         [](const ::testing::TestParamInfo<TransferCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
