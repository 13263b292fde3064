// DfuSe images made by dfuse-pack (adjusted to this device's two field
// rules) and crafted ones: CRC, headers, the element walk page by page.
#include <gtest/gtest.h>

#include <toolbox/update_lib/dfu_file.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolbox_test_support.h"

using namespace storage_test;
using toolbox_test::read_host_file;
using toolbox_test::StorageFixture;
using toolbox_test::write_host_file;

namespace {

// One element of a DfuSe target: its load address and its raw bytes.
struct Element {
    uint32_t address;
    std::string data;
};

// Writes value little-endian, low byte first, over bytes[at] to bytes[at + 3]. The string must
// already be at least at + 4 long. For example, 0x011A gives 1A 01 00 00.
void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    put32(bytes, 0, value);
    return bytes;
}

// Builds deterministic test data. i * 13 alone repeats every 256 bytes, and the i / 251 term
// shifts it. A page taken from an offset 8192 bytes away therefore differs, even though 8192 × 13
// is a multiple of 256.
std::string data_of(size_t size, uint8_t seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(seed + i * 13 + i / 251);
    return data;
}

// Appends the DFU suffix with its CRC (CRC-32 without the final inversion
// of every byte before the CRC field).
void add_suffix(std::string& file, uint16_t device, uint16_t product, uint16_t vendor, uint16_t bcd_dfu) {
    // The twelve suffix fields in order: bcdDevice, idProduct, idVendor and bcdDFU (each
    // little-endian), the bytes 'U', 'F', 'D', and the suffix length 16. That length counts these
    // twelve bytes plus the four-byte CRC.
    const uint8_t fields[12] = {static_cast<uint8_t>(device),
                                static_cast<uint8_t>(device >> 8),
                                static_cast<uint8_t>(product),
                                static_cast<uint8_t>(product >> 8),
                                static_cast<uint8_t>(vendor),
                                static_cast<uint8_t>(vendor >> 8),
                                static_cast<uint8_t>(bcd_dfu),
                                static_cast<uint8_t>(bcd_dfu >> 8),
                                'U',
                                'F',
                                'D',
                                16};
    file.append(reinterpret_cast<const char*>(fields), sizeof(fields));
    // zlib's crc32 ends with an inversion, and ~ undoes it. The CRC covers every byte before it,
    // including the twelve suffix fields just appended.
    const uint32_t crc =
        ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(file.size())));
    file += le32(crc);
}

// A DfuSe file of this device with one target per element list.
std::string make_dfuse(const std::vector<std::vector<Element>>& targets, uint16_t vendor = 0x0483) {
    // The image prefix is 11 bytes: "DfuSe", version 1, a four-byte image size patched below, and
    // the target count. The count is a single byte, so it wraps above 255.
    std::string file = "DfuSe";
    file += '\x01';
    file += le32(0);
    file += static_cast<char>(targets.size());
    for (const auto& elements : targets) {
        // Each target prefix is 274 bytes: "Target" at the start, zeros, the target's data size at
        // offset 266 and its element count at offset 270.
        std::string prefix(274, '\0');
        memcpy(prefix.data(), "Target", 6);
        uint32_t target_size = 0;
        // The target size counts each element's eight-byte header (address and size) plus its
        // data. One 10-byte element gives 18.
        for (const auto& element : elements) target_size += 8 + static_cast<uint32_t>(element.data.size());
        put32(prefix, 266, target_size);
        put32(prefix, 270, static_cast<uint32_t>(elements.size()));
        file += prefix;
        for (const auto& element : elements) {
            file += le32(element.address) + le32(static_cast<uint32_t>(element.data.size())) + element.data;
        }
    }
    // At this point the file holds the prefix, the targets and the elements only. One 10-byte
    // element gives 11 + 274 + 18 = 303, and the finished file with its suffix is 319.
    put32(file, 6, static_cast<uint32_t>(file.size()));  // file size - 16 once the suffix is on
    // Device 0xFFFF, product 0xDF11 and bcdDFU 0x011A are the same values that pack's adjusted
    // files carry.
    add_suffix(file, 0xFFFF, 0xDF11, vendor, 0x011A);
    return file;
}

// What the page task and the progress callback saw.
struct Seen {
    // pages, lengths and bytes record each accepted call of the page task. progress records each
    // percentage reported.
    std::vector<uint8_t> pages;
    std::vector<size_t> lengths;
    std::string bytes;
    std::vector<int> progress;
    // The index of the page-task call that refuses. -1 never matches, so no call refuses.
    int fail_at_call = -1;
};
// record_page has no context argument, so what it sees is kept in this global. Each check resets
// it before use.
Seen seen;

bool record_page(uint8_t page, const uint8_t* block, uint16_t length) {
    // With fail_at_call = 1, the first call is recorded and the second returns false without
    // recording, which leaves one page.
    if (static_cast<int>(seen.pages.size()) == seen.fail_at_call) return false;
    seen.pages.push_back(page);
    seen.lengths.push_back(length);
    seen.bytes.append(reinterpret_cast<const char*>(block), length);
    return true;
}

void record_progress(uint8_t percent, void*) {
    seen.progress.push_back(percent);
}

// Rejects the region from 0x08100000 on.
bool below_1_mib(size_t address) {
    return address >= 0x08000000u && address <= 0x08100000u;
}

// The third member is the address check. kTask passes none, so no element is skipped for its
// address; kCheckedTask passes below_1_mib.
const DfuUpdateTask kTask = {record_page, record_progress, nullptr, nullptr};
const DfuUpdateTask kCheckedTask = {record_page, record_progress, below_1_mib, nullptr};

// Opens `path` and runs the validation and both passes as the worker does.
struct Outcome {
    // crc is the result of the whole-file check, targets is the header check's target count (0 on
    // refusal), and processed is the walk's result.
    bool crc;
    uint8_t targets;
    bool processed;
};

Outcome validate_and_walk(Storage* storage, const char* path, const DfuUpdateTask& task) {
    File* file = storage_file_alloc(storage);
    Outcome outcome = {};
    EXPECT_TRUE(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING));
    // Both checks run whatever the other returns, so a test can see a good CRC alongside refused
    // headers.
    outcome.crc = dfu_file_validate_crc(file, nullptr, nullptr);
    outcome.targets = dfu_file_validate_headers(file, &qel_dfu_params);
    // seen is reset after the checks, so it holds only what the walk reports. When the headers
    // give no targets, the walk is skipped and processed stays false.
    seen = Seen{};
    if (outcome.targets > 0) outcome.processed = dfu_file_process_targets(&task, file, outcome.targets);
    storage_file_free(file);
    return outcome;
}

class DfuFileTest : public StorageFixture {
protected:
    // dfuse-pack's file of the given elements, as it writes it and as this
    // device wants it (DFUImageSize = size - 16, bcdDevice 0xFFFF).
    void pack(const std::vector<Element>& elements, std::string* as_packed, std::string* adjusted) {
        std::string command = "dfuse-pack";
        for (size_t i = 0; i < elements.size(); i++) {
            const std::string bin = host_path("e" + std::to_string(i) + ".bin");
            write_host_file(bin, elements[i].data);
            char address[16];
            snprintf(address, sizeof(address), "0x%08X", elements[i].address);
            command += std::string(" -b ") + address + ":'" + bin + "'";
        }
        const std::string out = host_path("out.dfu");
        // A failed ASSERT here returns from pack only. The calling test then goes on with whatever
        // the two outputs hold.
        ASSERT_TRUE(shell(command + " -D 0x0483:0xdf11 '" + out + "'"));
        *as_packed = read_host_file(out);
        ASSERT_GT(as_packed->size(), 16u);

        // The adjustment drops dfuse-pack's 16-byte suffix and sets the image size at offset 6 to
        // size − 16. dfu-suffix then appends a new suffix with vendor 0x0483, product 0xdf11,
        // device 0xffff and bcdDFU 0x011a.
        std::string fixed = as_packed->substr(0, as_packed->size() - 16);
        put32(fixed, 6, static_cast<uint32_t>(as_packed->size() - 16));
        write_host_file(out, fixed);
        ASSERT_TRUE(shell("dfu-suffix -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a -a '" + out + "'"));
        *adjusted = read_host_file(out);
        // The new suffix is also 16 bytes. The adjusted file therefore differs from as_packed only
        // in the four bytes at offset 6 and in the suffix.
        ASSERT_EQ(adjusted->size(), as_packed->size());
    }

    // The file passes dfu-suffix's own check.
    bool suffix_checks(const std::string& bytes) {
        const std::string path = host_path("check.dfu");
        write_host_file(path, bytes);
        // Writes the bytes to a host file and returns shell's result for dfu-suffix's check of
        // that file.
        return shell("dfu-suffix -c '" + path + "'");
    }
};

}  // namespace

TEST_F(DfuFileTest, OneElementFromDfusePack) {
    // 20000 bytes at the flash start span three 8192-byte pages: 8192 + 8192 + 3616.
    const std::string data = data_of(20000, 1);
    std::string packed, adjusted;
    pack({{0x08000000, data}}, &packed, &adjusted);
    EXPECT_TRUE(suffix_checks(adjusted));

    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/packed.dfu", packed));
        ASSERT_TRUE(write_file(storage, "/ext/fw.dfu", adjusted));

        // unadjusted: the size rule refuses it
        Outcome outcome = validate_and_walk(storage, "/ext/packed.dfu", kTask);
        // dfuse-pack's CRC is still valid, so only the header check tells the two files apart.
        EXPECT_TRUE(outcome.crc);
        EXPECT_EQ(outcome.targets, 0);

        outcome = validate_and_walk(storage, "/ext/fw.dfu", kTask);
        EXPECT_TRUE(outcome.crc);
        EXPECT_EQ(outcome.targets, 1);
        EXPECT_TRUE(outcome.processed);
        EXPECT_EQ(seen.pages, (std::vector<uint8_t>{0, 1, 2}));
        EXPECT_EQ(seen.lengths, (std::vector<size_t>{8192, 8192, 3616}));
        // Progress is 0 before the first page, then the share of the 20000 bytes passed so far,
        // truncated: 8192 gives 40, 16384 gives 81, and 100 comes at the end.
        EXPECT_EQ(seen.progress, (std::vector<int>{0, 40, 81, 100}));
        EXPECT_TRUE(seen.bytes == data);

        // CRC progress after every chunk that ends on a multiple of 512
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
        seen = Seen{};
        EXPECT_TRUE(dfu_file_validate_crc(file, record_progress, nullptr));
        std::vector<int> expected;
        // One report per whole 512-byte chunk. A 1300-byte file would give 39 and 78, with no
        // report for its final 276 bytes.
        for (size_t end = 512; end <= adjusted.size(); end += 512) expected.push_back(end * 100 / adjusted.size());
        EXPECT_EQ(seen.progress, expected);
        storage_file_free(file);
    });
}

TEST_F(DfuFileTest, SeveralElementsAndTheAddressCallback) {
    // An element's page is (address − 0x08000000) / 8192: 0x08040000 is page 32, 0x08100000 is
    // page 128, and 0x080FC000 is page 126.
    const std::vector<Element> elements = {
        {0x08000000, data_of(100, 2)},
        {0x08040000, data_of(8192, 3)},
        {0x08100000, data_of(9000, 4)},  // rejected by the callback
        {0x080FC000, data_of(8193, 5)},
    };
    std::string packed, adjusted;
    pack(elements, &packed, &adjusted);
    EXPECT_TRUE(suffix_checks(adjusted));

    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/fw.dfu", adjusted));
        Outcome outcome = validate_and_walk(storage, "/ext/fw.dfu", kTask);
        EXPECT_TRUE(outcome.crc);
        ASSERT_EQ(outcome.targets, 1);
        EXPECT_TRUE(outcome.processed);
        EXPECT_EQ(seen.pages, (std::vector<uint8_t>{0, 32, 128, 129, 126, 127}));
        // Elements over 8192 bytes are cut into pages. 9000 bytes become 8192 + 808 on pages 128
        // and 129, and 8193 bytes become 8192 + 1 on pages 126 and 127. Pages follow the file's
        // element order, not address order.
        EXPECT_EQ(seen.lengths, (std::vector<size_t>{100, 8192, 8192, 808, 8192, 1}));

        outcome = validate_and_walk(storage, "/ext/fw.dfu", kCheckedTask);
        EXPECT_TRUE(outcome.processed);
        // With the address check in place, pages 128 and 129 of the 0x08100000 element are
        // skipped, and the walk still succeeds.
        EXPECT_EQ(seen.pages, (std::vector<uint8_t>{0, 32, 126, 127}));
        EXPECT_TRUE(seen.bytes == elements[0].data + elements[1].data + elements[3].data);
        EXPECT_TRUE(log_has_line('W', "DfuFile",
                                 "Update task address callback failed for element at 0x08100000, size 9000, skipping"));
    });
}

TEST_F(DfuFileTest, HeaderFieldsAndCrc) {
    const std::string good = make_dfuse({{{0x08000000, data_of(3000, 6)}}});
    ASSERT_TRUE(suffix_checks(good));
    // at counts from the start of the file, or from its end when from_end is set. Counting from
    // the end, the suffix starts at size − 16 (bcdDevice), bcdDFU's low byte is at size − 10, and
    // the suffix length is at size − 5.
    struct {
        const char* name;
        size_t at;  // byte to change, counted from the end with from_end
        uint8_t value;
        bool from_end;
    } mutations[] = {
        {"signature", 0, 'd', false},      {"version", 5, 2, false},       {"image size", 6, 0x10, false},
        {"bcdDFU 0x0110", 10, 0x10, true}, {"vendor", 12, 0x84, true},     {"product", 14, 0x12, true},
        {"device", 16, 0x00, true},        {"suffix length", 5, 15, true},
    };
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/good.dfu", good));
        Outcome outcome = validate_and_walk(storage, "/ext/good.dfu", kTask);
        EXPECT_TRUE(outcome.crc);
        EXPECT_EQ(outcome.targets, 1);
        EXPECT_TRUE(outcome.processed);

        for (const auto& mutation : mutations) {
            SCOPED_TRACE(mutation.name);
            std::string bad = good;
            // Each mutation changes one byte and leaves the CRC stale. Only the header result is
            // asserted, and it must be 0 targets.
            bad[mutation.from_end ? bad.size() - mutation.at : mutation.at] = static_cast<char>(mutation.value);
            ASSERT_TRUE(write_file(storage, "/ext/bad.dfu", bad));
            EXPECT_EQ(validate_and_walk(storage, "/ext/bad.dfu", kTask).targets, 0);
        }

        // any other CRC value fails the whole-file check
        for (uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u}) {
            std::string bad = good;
            // Overwrites the last four bytes, which hold the stored CRC.
            put32(bad, bad.size() - 4, crc);
            ASSERT_TRUE(write_file(storage, "/ext/bad.dfu", bad));
            EXPECT_FALSE(validate_and_walk(storage, "/ext/bad.dfu", kTask).crc) << crc;
        }
        // too short for a prefix and a suffix
        for (const std::string& bad : {std::string("DfuSe"), good.substr(0, 20)}) {
            ASSERT_TRUE(write_file(storage, "/ext/bad.dfu", bad));
            EXPECT_EQ(validate_and_walk(storage, "/ext/bad.dfu", kTask).targets, 0);
        }
    });
}

TEST_F(DfuFileTest, ElementsTheWalkRefuses) {
    // task_calls is the number of page-task calls expected, compared with the number of pages
    // recorded.
    struct {
        const char* name;
        std::vector<std::vector<Element>> targets;
        bool processed;
        size_t task_calls;
    } cases[] = {
        {"unaligned", {{{0x08000100, data_of(10, 1)}}}, false, 0},
        {"empty element", {{{0x08002000, ""}, {0x08004000, data_of(5, 1)}}}, true, 1},
        {"beyond 256 pages", {{{0x08200000, data_of(10, 1)}}}, false, 0},
        {"reaching past 256 pages", {{{0x081FE000, data_of(8193, 1)}}}, false, 0},
        {"last addressable page", {{{0x081FE000, data_of(8192, 1)}}}, true, 1},
        {"below the flash", {{{0x07FFE000, data_of(10, 1)}}}, false, 0},
        {"two targets", {{{0x08000000, data_of(10, 1)}}, {{0x08002000, data_of(10, 2)}}}, true, 2},
    };
    // Pages are 8192 bytes counted from 0x08000000, and only pages 0 to 255 are accepted.
    // 0x081FE000 is page 255, so 8192 bytes fit there but 8193 reach page 256, and 0x08200000 is
    // page 256 itself. An empty element causes no task call, and the next element is still
    // written.
    run([&](Storage* storage) {
        for (const auto& item : cases) {
            SCOPED_TRACE(item.name);
            ASSERT_TRUE(write_file(storage, "/ext/case.dfu", make_dfuse(item.targets)));
            const Outcome outcome = validate_and_walk(storage, "/ext/case.dfu", kTask);
            EXPECT_TRUE(outcome.crc);
            // The header check accepts every case, because the faults lie in the elements, which
            // only the walk reads.
            EXPECT_EQ(outcome.targets, item.targets.size());
            EXPECT_EQ(outcome.processed, item.processed);
            EXPECT_EQ(seen.pages.size(), item.task_calls);
        }
    });
}

TEST_F(DfuFileTest, TruncatedAndInconsistentFilesFail) {
    const std::string good = make_dfuse({{{0x08000000, data_of(10000, 7)}}});
    run([&](Storage* storage) {
        // One File is reused across the cases: closed after each one and freed at the end.
        File* file = storage_file_alloc(storage);
        // more targets than the file holds
        ASSERT_TRUE(write_file(storage, "/ext/x.dfu", good));
        ASSERT_TRUE(storage_file_open(file, "/ext/x.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
        seen = Seen{};
        // The file holds one target, so asking for two runs out of data.
        EXPECT_FALSE(dfu_file_process_targets(&kTask, file, 2));
        EXPECT_TRUE(storage_file_close(file));

        // an element size beyond the data: the walk stops short and fails
        std::string bad = good;
        // 11 + 274 skips the image prefix and the target prefix, and + 4 skips the element's
        // address to reach its size field. 30000 exceeds the 10000 bytes actually there.
        put32(bad, 11 + 274 + 4, 30000);
        ASSERT_TRUE(write_file(storage, "/ext/x.dfu", bad));
        ASSERT_TRUE(storage_file_open(file, "/ext/x.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_FALSE(dfu_file_process_targets(&kTask, file, 1));
        EXPECT_TRUE(storage_file_close(file));

        // a huge element count ends at the end of the file
        bad = good;
        // 11 + 270 is the target's element count field.
        put32(bad, 11 + 270, 0xFFFFFFFFu);
        ASSERT_TRUE(write_file(storage, "/ext/x.dfu", bad));
        ASSERT_TRUE(storage_file_open(file, "/ext/x.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_FALSE(dfu_file_process_targets(&kTask, file, 1));
        EXPECT_TRUE(storage_file_close(file));

        // the task's refusal stops the walk
        ASSERT_TRUE(write_file(storage, "/ext/x.dfu", good));
        ASSERT_TRUE(storage_file_open(file, "/ext/x.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
        seen = Seen{};
        // The second call refuses, so the walk fails after one recorded page.
        seen.fail_at_call = 1;
        EXPECT_FALSE(dfu_file_process_targets(&kTask, file, 1));
        EXPECT_EQ(seen.pages.size(), 1u);
        storage_file_free(file);
    });
}

// The layout check before anything is written: every target and element
// within the image, elements ending exactly at the suffix, page-aligned, and
// no page claimed twice by elements the address check lets through.
TEST_F(DfuFileTest, LayoutCheckBeforeWriting) {
    const std::string one = make_dfuse({{{0x08000000, data_of(10000, 7)}}});
    // patches of the single-element file: the element header is at 11 + 274
    const size_t element_header = 11 + 274;
    auto patched = [&](size_t at, uint32_t value) {
        std::string bytes = one;
        put32(bytes, at, value);
        return bytes;
    };
    // Removes the 16-byte suffix, appends 8 zero bytes after the element, then rebuilds the size
    // field and the suffix. CRC and headers then agree, and only the extra bytes are wrong.
    std::string trailing = one.substr(0, one.size() - 16) + std::string(8, '\0');
    put32(trailing, 6, static_cast<uint32_t>(trailing.size()));
    add_suffix(trailing, 0xFFFF, 0xDF11, 0x0483, 0x011A);

    // Sizes are patched around the real 10000 bytes: 10008 runs 8 bytes into the suffix, and 9992
    // leaves 8 unclaimed bytes before it.
    struct {
        const char* name;
        std::string file;
        uint8_t targets;
        const DfuUpdateTask* task;
        bool valid;
    } cases[] = {
        {"one element", one, 1, &kTask, true},
        {"two targets", make_dfuse({{{0x08000000, data_of(10, 1)}}, {{0x08002000, data_of(10, 2)}}}), 2, &kTask, true},
        {"more targets than the file holds", one, 2, &kTask, false},
        {"element past the end of the file", patched(element_header + 4, 30000), 1, &kTask, false},
        {"element reaching into the suffix", patched(element_header + 4, 10008), 1, &kTask, false},
        {"element shorter than its data", patched(element_header + 4, 9992), 1, &kTask, false},
        {"two elements counted, one held", patched(11 + 270, 2), 1, &kTask, false},
        {"huge element count", patched(11 + 270, 0xFFFFFFFFu), 1, &kTask, false},
        {"bytes after the last element", trailing, 1, &kTask, false},
        {"unaligned element", make_dfuse({{{0x08000100, data_of(10, 1)}}}), 1, &kTask, false},
        {"beyond the addressable pages", make_dfuse({{{0x08200000, data_of(10, 1)}}}), 1, &kTask, false},
        {"same page twice", make_dfuse({{{0x08000000, data_of(3000, 1)}, {0x08000000, data_of(3000, 2)}}}), 1, &kTask,
         false},
        {"overlap in the second page", make_dfuse({{{0x08000000, data_of(9000, 1)}}, {{0x08002000, data_of(10, 2)}}}),
         2, &kTask, false},
        {"adjacent pages", make_dfuse({{{0x08000000, data_of(8192, 1)}, {0x08002000, data_of(10, 2)}}}), 1, &kTask,
         true},
        {"empty element in a used page", make_dfuse({{{0x08000000, data_of(10, 1)}, {0x08000000, ""}}}), 1, &kTask,
         true},
        {"skipped elements may repeat",
         make_dfuse({{{0x08200000, data_of(10, 1)}, {0x08200000, data_of(10, 2)}, {0x08000000, data_of(10, 3)}}}), 1,
         &kCheckedTask, true},
    };
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        for (const auto& item : cases) {
            SCOPED_TRACE(item.name);
            ASSERT_TRUE(write_file(storage, "/ext/case.dfu", item.file));
            ASSERT_TRUE(storage_file_open(file, "/ext/case.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
            seen = Seen{};
            // 9000 bytes from 0x08000000 cover pages 0 and 1, so a second target at page 1 claims
            // a page twice, while 8192 bytes cover page 0 only. The repeated 0x08200000 elements
            // pass under kCheckedTask because below_1_mib skips them, yet the same address fails
            // with kTask.
            EXPECT_EQ(dfu_file_validate_targets(item.task, file, item.targets), item.valid);
            // nothing is handed to the page task
            EXPECT_TRUE(seen.pages.empty());
            EXPECT_TRUE(storage_file_close(file));
        }
        storage_file_free(file);
    });
}
