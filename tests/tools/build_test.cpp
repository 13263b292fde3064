// corvane-pkg build: the package folder, its manifest, DfuSe file and
// resources archive, checked by the firmware's loader and the peers.
#include <toolbox/crc32.h>
#include <toolbox/tar/compress.h>
#include <toolbox/update_lib/dfu_file.h>
#include <toolbox/update_lib/update_config.h>
#include <toolbox/update_lib/update_manifest.h>

#include <hal/version.h>

#include <zlib.h>

#include "models/sd_card.h"
#include "pkg_test_support.h"

using namespace pkg_test;
using storage_test::shell;

namespace {

// Passed to the tool's environment. Its value reappears as the T: line of the archive manifest and
// as the member times that tar lists.
constexpr char kEpoch[] = "SOURCE_DATE_EPOCH=1700000000";

// Only PackageInputs' input files and path() are used.
class PkgBuild : public PackageInputs {};

// Filled by record_page. It is never cleared, and only the first test's DFU pass appends to it.
std::vector<std::pair<unsigned, unsigned>> seen_pages;

// Records each page's index and length and ignores the bytes. It returns true for every page.
bool record_page(uint8_t page, const uint8_t* block, uint16_t length) {
    seen_pages.emplace_back(page, length);
    return true;
}

uint32_t le32(const std::string& data, size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more does
    // not shift into the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TEST_F(PkgBuild, PackageStagedOnACardLoadsWithTheUpdatersLoader) {
    // The target comes from the HAL version in this process, the same one the loader below reads.
    const std::string target = std::to_string(vorn_hal_version_get_hw_target());
    ToolRun run =
        run_tool({"build", path("pkg"), "--stage", path("stage.bin"), "--firmware", path("fw_a.bin") + "@0x08000000",
                  "--firmware", path("fw_b.bin") + "@0x08010000", "--radio", path("nwp.rps"), "--app", path("m4.rps"),
                  "--resources", path("res"), "--target", target, "--name", "Spring \"update\""});
    ASSERT_EQ(run.status, 0) << run.err;
    run = run_tool({"sdcard", path("card.img"), "--size", "300M", "--package", path("pkg")});
    ASSERT_EQ(run.status, 0) << run.err;

    // The image serves as the card for the scenario and is detached after it.
    ASSERT_TRUE(host_sd_card_attach_image(path("card.img").c_str()));
    storage_test::run_scenario([&] {
        Storage* storage = storage_test::start_storage_service();
        VornString* pointer = vorn_string_alloc();
        // The pointer file on the card names the update.json, and the manifest paths resolve
        // inside that file's folder.
        ASSERT_TRUE(update_config_read_pointer_file(storage, pointer));
        EXPECT_STREQ(vorn_string_get_cstr(pointer), "/ext/update/pkg/update.json");

        UpdateConfig* config = update_config_alloc();
        ASSERT_EQ(update_config_load(config, vorn_string_get_cstr(pointer)), UpdateConfigValidationOK);
        const UpdateManifest* manifest = update_config_get_manifest(config);
        const std::pair<UpdateManifestPath, const char*> paths[] = {
            {UpdateManifestPathStage, "/ext/update/pkg/stage.bin"},
            {UpdateManifestPathResources, "/ext/update/pkg/resources.tar"},
            {UpdateManifestPath917, "/ext/update/pkg/m4.rps"},
            {UpdateManifestPath917Radio, "/ext/update/pkg/nwp.rps"},
            {UpdateManifestPathDfu, "/ext/update/pkg/firmware.dfu"},
        };
        for (const auto& [which, expected] : paths) {
            EXPECT_STREQ(vorn_string_get_cstr(updater_manifest_get_path(manifest, which)), expected);
        }
        EXPECT_STREQ(vorn_string_get_cstr(manifest->update_name), "Spring \"update\"");
        EXPECT_EQ(storage_test::read_file(storage, "/ext/update/pkg/m4.rps"), read_host_file(path("m4.rps")));

        // the DfuSe file passes the updater's checks and hands over the
        // binaries page by page at their addresses
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/update/pkg/firmware.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(dfu_file_validate_crc(file, nullptr, nullptr));
        // This returns the number of targets. Both --firmware binaries share a single target.
        const uint8_t targets = dfu_file_validate_headers(file, &qel_dfu_params);
        EXPECT_EQ(targets, 1);
        const DfuUpdateTask task = {record_page, nullptr, nullptr, nullptr};
        EXPECT_TRUE(dfu_file_process_targets(&task, file, targets));
        storage_file_free(file);
        // With 8192-byte pages, fw_a at the flash base spans pages 0 to 2 (8192 + 8192 + 3616 =
        // 20000 bytes). fw_b at 0x08010000 sits 0x10000 = 65536 bytes further on, which is page 8,
        // with 3000 bytes.
        const std::vector<std::pair<unsigned, unsigned>> pages = {{0, 8192}, {1, 8192}, {2, 3616}, {8, 3000}};
        EXPECT_EQ(seen_pages, pages);

        update_config_free(config);
        vorn_string_free(pointer);
    });
    host_sd_card_detach();
}

TEST_F(PkgBuild, ManifestOfTheSmallestPackage) {
    const ToolRun run = run_tool({"build", path("out/minimal/"), "--stage", path("stage.bin")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string stage = read_host_file(path("stage.bin"));
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    // With no --name, the name is the last folder component even with a trailing slash. The CRC of
    // stage.bin is written in decimal.
    EXPECT_EQ(read_host_file(path("out/minimal/update.json")),
              "{\n  \"version\": 1,\n  \"target\": 7,\n  \"updater_stage_crc32\": " + std::to_string(crc) +
                  ",\n  \"updater_stage\": \"stage.bin\",\n  \"update_name\": \"minimal\"\n}\n");
    EXPECT_EQ(read_host_file(path("out/minimal/stage.bin")), stage);
    // A successful build prints nothing on either stream.
    EXPECT_TRUE(run.out.empty() && run.err.empty()) << run.out << run.err;
}

// Building into the folder of an earlier package replaces that package's
// parts; other files stay.
TEST_F(PkgBuild, RebuildReplacesThePreviousPackage) {
    ASSERT_EQ(run_tool({"build", path("pkg"), "--stage", path("stage.bin"), "--radio", path("nwp.rps"), "--resources",
                        path("res")})
                  .status,
              0);
    write_host_file(path("pkg/notes.txt"), "mine");
    const ToolRun run =
        run_tool({"build", path("pkg"), "--stage", path("stage.bin"), "--resources", path("res"), "--compress"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string listing;
    ASSERT_TRUE(shell("ls " + quote(path("pkg")), &listing));
    // ls lists in sorted order. nwp.rps is gone, resources.tar is replaced by resources.tar.hs,
    // and the unrelated notes.txt stays.
    EXPECT_EQ(listing, "notes.txt\nresources.tar.hs\nstage.bin\nupdate.json\n");
}

// The same binaries packed by dfuse-pack (with the two fields this device
// needs adjusted) carry the same elements; our file passes dfu-suffix's
// check and the whole-file CRC rule.
TEST_F(PkgBuild, DfuseFileAgreesWithDfusePack) {
    // 134291456 is 0x08012000 in decimal, the address dfuse-pack gets below, so both address
    // notations must be parsed alike.
    ASSERT_EQ(run_tool({"build", path("pkg"), "--stage", path("stage.bin"), "--firmware",
                        path("fw_a.bin") + "@0x08000000", "--firmware", path("fw_b.bin") + "@134291456"})
                  .status,
              0);
    const std::string ours = read_host_file(path("pkg/firmware.dfu"));
    EXPECT_TRUE(shell("dfu-suffix -c " + quote(path("pkg/firmware.dfu"))));
    // The last four bytes are the suffix CRC, chosen so that zlib's CRC over the whole file, those
    // bytes included, comes to 0xFFFFFFFF.
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(ours.data()), ours.size()), 0xFFFFFFFFu);
    EXPECT_EQ(ours.substr(0, 6), std::string("DfuSe\x01", 6));
    // The 11-byte prefix holds "DfuSe" and version 1, then the little-endian size without the
    // 16-byte suffix at offset 6, then the target count at offset 10.
    EXPECT_EQ(le32(ours, 6), ours.size() - 16);
    EXPECT_EQ(ours[10], 1);
    // Twelve of the sixteen suffix bytes are compared; the CRC that follows them was checked
    // above.
    EXPECT_EQ(ours.substr(ours.size() - 16, 12), std::string("\xFF\xFF\x11\xDF\x83\x04\x1A\x01UFD\x10", 12));

    const std::string peer = path("peer.dfu");
    ASSERT_TRUE(shell("dfuse-pack -b 0x08000000:" + quote(path("fw_a.bin")) +
                      " -b 0x08012000:" + quote(path("fw_b.bin")) + " -D 0x0483:0xdf11 " + quote(peer)));
    const std::string theirs = read_host_file(peer);
    // The 11-byte file prefix plus the 274-byte target prefix: its signature sits at 0, the
    // element size at 266 and the element count at 270.
    constexpr size_t kElementsStart = 11 + 274;
    ASSERT_EQ(theirs.size(), ours.size());
    // Only the elements are compared, because the file prefix and the suffix carry the two fields
    // that differ.
    EXPECT_EQ(ours.substr(kElementsStart, ours.size() - 16 - kElementsStart),
              theirs.substr(kElementsStart, theirs.size() - 16 - kElementsStart));
    // dfuse-pack's file adjusted to this device's two fields goes into a
    // package as it is
    std::string adjusted = theirs.substr(0, theirs.size() - 16);
    // The suffix is stripped and bytes 6 to 9 are rewritten as the new little-endian size.
    // dfu-suffix then appends a fresh suffix with this device's values.
    for (int i = 0; i < 4; i++) adjusted[6 + i] = static_cast<char>((theirs.size() - 16) >> (8 * i));
    write_host_file(peer, adjusted);
    ASSERT_TRUE(shell("dfu-suffix -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a -a " + quote(peer)));
    const ToolRun run = run_tool({"build", path("given"), "--stage", path("stage.bin"), "--dfu", peer});
    ASSERT_EQ(run.status, 0) << run.err;
    // A file given with --dfu is copied under its own name, byte for byte.
    EXPECT_TRUE(read_host_file(path("given/peer.dfu")) == read_host_file(peer));

    // the target prefix: its signature, size of the elements and count
    EXPECT_EQ(ours.substr(11, 6), "Target");
    EXPECT_EQ(le32(ours, 11 + 266), le32(theirs, 11 + 266));
    // Two elements, one for each --firmware.
    EXPECT_EQ(le32(ours, 11 + 270), 2u);
}

TEST_F(PkgBuild, ResourcesArchiveListedByGnuTarWithItsManifest) {
    const ToolRun run =
        run_tool({"build", path("pkg"), "--stage", path("stage.bin"), "--resources", path("res")}, kEpoch);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;  // no progress bar when standard error is no terminal
    const std::string archive = path("pkg/resources.tar");
    std::string listing;
    ASSERT_TRUE(shell("tar -tf " + quote(archive), &listing));
    EXPECT_EQ(listing,
              "Manifest\nempty/\nfonts/\nfonts/a.bin\nfonts/big/\nfonts/big/b.bin\nmy docs/\n"
              "my docs/note one.txt\ntop.txt\n");
    std::string verbose;
    ASSERT_TRUE(shell("TZ=UTC tar -tvf " + quote(archive) + " top.txt", &verbose));
    // Mode, owner, size 10 and a time taken from SOURCE_DATE_EPOCH, read in UTC.
    EXPECT_EQ(verbose, "-rw-r--r-- root/root        10 2023-11-14 22:13 top.txt\n");

    std::string manifest;
    ASSERT_TRUE(shell("tar -xOf " + quote(archive) + " Manifest", &manifest));
    std::string sums;
    ASSERT_TRUE(shell("cd " + quote(path("res")) +
                          " && md5sum fonts/a.bin fonts/big/b.bin 'my docs/note one.txt' top.txt | cut -c1-32",
                      &sums));
    std::vector<std::string> md5;
    // Each pass takes the first 32 characters of a line, which is the digest, then moves past the
    // next line feed. The loop stops once the last line feed ends the text.
    for (size_t start = 0; start < sums.size(); start = sums.find('\n', start) + 1) {
        md5.push_back(sums.substr(start, 32));
    }
    ASSERT_EQ(md5.size(), 4u);
    // V is the format version, T the epoch, D a folder and F digest:size:path. Each folder comes
    // before its contents, and the digests follow md5sum's argument order.
    EXPECT_EQ(manifest, "V:0\nT:1700000000\nD:empty\nD:fonts\nF:" + md5[0] + ":70000:fonts/a.bin\nD:fonts/big\nF:" +
                            md5[1] + ":0:fonts/big/b.bin\nD:my docs\nF:" + md5[2] +
                            ":19:my docs/note one.txt\nF:" + md5[3] + ":10:top.txt\n");

    // GNU tar unpacks the folder as it was
    ASSERT_TRUE(shell("mkdir " + quote(path("x")) + " && tar -xf " + quote(archive) + " -C " + quote(path("x")) +
                      " && rm " + quote(path("x/Manifest")) + " && diff -r " + quote(path("x")) + " " +
                      quote(path("res"))));
}

namespace {

// Returns the number of bytes fread delivered, which is 0 at end of file.
int32_t read_host_stream(void* context, uint8_t* buffer, size_t size) {
    return static_cast<int32_t>(std::fread(buffer, 1, size, static_cast<FILE*>(context)));
}

}  // namespace

// The compressed form is the header and a stream that our decoder turns
// back into the plain archive, for the default and chosen window sizes.
TEST_F(PkgBuild, CompressedArchiveDecodesToThePlainArchive) {
    ASSERT_EQ(
        run_tool({"build", path("plain"), "--stage", path("stage.bin"), "--resources", path("res")}, kEpoch).status, 0);
    const std::string plain = read_host_file(path("plain/resources.tar"));
    storage_test::init_runtime();

    struct Case {
        std::vector<std::string> options;
        // With no options, the tool's defaults are window 13 and lookahead 6.
        uint8_t window, lookahead;
    } cases[] = {
        {{}, 13, 6},
        {{"--window", "10", "--lookahead", "5"}, 10, 5},
        {{"--window", "4", "--lookahead", "3"}, 4, 3},
        {{"--window", "15", "--lookahead", "14"}, 15, 14},
    };
    for (const Case& c : cases) {
        const std::string out = path("hs" + std::to_string(c.window));
        std::vector<std::string> args = {"build",       out,         "--stage",   path("stage.bin"),
                                         "--resources", path("res"), "--compress"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run_tool(args, kEpoch).status, 0);
        const std::string packed = read_host_file(out + "/resources.tar.hs");
        // The header is 7 bytes: "HSDS", one unchecked byte, the window, then the lookahead.
        ASSERT_GT(packed.size(), 7u);
        EXPECT_EQ(packed.substr(0, 4), "HSDS");
        EXPECT_EQ(packed[5], c.window);
        EXPECT_EQ(packed[6], c.lookahead);

        FILE* in = std::fopen((out + "/resources.tar.hs").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // The decoder is given only the stream after the header.
        std::fseek(in, 7, SEEK_SET);
        // The window and lookahead are repeated here from the header, since the decoder is handed
        // only the stream after it.
        const CompressConfigHeatshrink config = {c.window, c.lookahead, 16384};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, read_host_stream, in);
        ASSERT_NE(decoder, nullptr);
        std::string decoded(plain.size(), '\0');
        // Reads exactly as many bytes as the plain archive has.
        EXPECT_TRUE(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(decoded.data()), decoded.size()));
        EXPECT_TRUE(decoded == plain) << "window " << int(c.window);
        // and nothing follows the archive
        uint8_t extra = 0;
        // Asking for one more byte must fail.
        EXPECT_FALSE(compress_stream_decoder_read(decoder, &extra, 1));
        compress_stream_decoder_free(decoder);
        std::fclose(in);
    }
}
