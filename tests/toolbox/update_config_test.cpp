// The update pointer file and the manifest: decoding, path prefixing and the
// load checks in their order, on files of a card image.
#include <gtest/gtest.h>

#include <toolbox/crc32.h>
#include <toolbox/update_lib/update_config.h>
#include <toolbox/update_lib/update_manifest.h>

#include <hal/version.h>

#include <string>

#include "toolbox_test_support.h"

using namespace storage_test;
using toolbox_test::StorageFixture;

namespace {

// Turns a string into text for comparison, with "<null>" for a null pointer so a missing result
// still compares as text.
std::string str(const VornString* string) {
    return string ? vorn_string_get_cstr(string) : "<null>";
}

// Hands over the bytes with their exact length; no terminator is passed, and none is needed.
bool init(UpdateManifest* manifest, const std::string& json) {
    return updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(json.data()), json.size());
}

// Builds a manifest with every key the loader checks, plus fixed dfu, resources and name values;
// stage is pasted in unescaped, so it must not contain quotes.
std::string manifest_json(uint32_t version, unsigned target, const std::string& stage, uint32_t crc) {
    return "{\"version\": " + std::to_string(version) + ", \"target\": " + std::to_string(target) +
           ", \"updater_stage\": \"" + stage + "\", \"updater_stage_crc32\": " + std::to_string(crc) +
           ", \"updater_dfu\": \"firmware.dfu\", \"updater_resources\": \"resources.tar\"" +
           ", \"update_name\": \"Spring\"}";
}

const std::string kStage = "stage image bytes";
// Seed 0, as in the valid-package test; the ordered checks write kStage to /ext/stage.bin, and
// their good case depends on the loader computing this same value.
const uint32_t kStageCrc = crc32_calc_buffer(0, kStage.data(), kStage.size());

}  // namespace

TEST(UpdateManifest, DecodesEveryKeyWithItsConversion) {
    UpdateManifest* manifest = updater_manifest_alloc();
    // Key names match regardless of case (Version, TARGET, UPDATER_Dfu), and the unknown key with
    // an array value is skipped without failing the parse.
    ASSERT_TRUE(init(manifest,
                     R"({"Version": 1.9, "TARGET": 257, "updater_stage_crc32": 4294967295,
                         "updater_stage": "stage.bin", "updater_resources": "res.tar",
                         "updater_sil_fw": "m4.rps", "updater_sil_radio_fw": "nwp.rps",
                         "UPDATER_Dfu": "fw.dfu", "update_name": "Name", "other": [1, 2]})"));
    // 1.9 truncates to 1.
    EXPECT_EQ(updater_manifest_get_version(manifest), 1u);
    // The target is held in 8 bits, so 257 wraps to 1.
    EXPECT_EQ(updater_manifest_get_target(manifest), 1u);
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), 0xFFFFFFFFu);
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathStage)), "stage.bin");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathResources)), "res.tar");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPath917)), "m4.rps");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPath917Radio)), "nwp.rps");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathDfu)), "fw.dfu");
    EXPECT_EQ(str(manifest->update_name), "Name");
    // A path kind outside the known ones gives null rather than an empty string.
    EXPECT_EQ(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(5)), nullptr);

    // Version and CRC clamp to the uint32 range and drop fractions (-5 gives 0, 1e12 and
    // 4294967296 give UINT32_MAX, 12.99 gives 12), while target wraps modulo 256 (-1 gives 0xFF,
    // 300 gives 44); strings, booleans and null read as 0, and a top-level array parses with every
    // field zero.
    struct {
        const char* json;
        uint32_t version;
        uint8_t target;
        uint32_t crc;
    } numbers[] = {
        {R"({"version": -5, "target": -1, "updater_stage_crc32": "123"})", 0, 0xFF, 0},
        {R"({"version": 1e12, "target": 300, "updater_stage_crc32": 4294967296})", UINT32_MAX, 44, UINT32_MAX},
        {R"({"version": "1", "target": "1", "updater_stage_crc32": 12.99})", 0, 0, 12},
        {R"({"version": true, "target": null, "updater_stage_crc32": 0})", 0, 0, 0},
        {R"([1, 2, 3])", 0, 0, 0},
    };
    for (const auto& item : numbers) {
        // One record is reused across rows, so each row also checks that the previous row's values
        // are replaced.
        ASSERT_TRUE(init(manifest, item.json)) << item.json;
        EXPECT_EQ(updater_manifest_get_version(manifest), item.version) << item.json;
        EXPECT_EQ(updater_manifest_get_target(manifest), item.target) << item.json;
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), item.crc) << item.json;
        // a successful parse overwrites every field
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathStage)), "");
        EXPECT_EQ(str(manifest->update_name), "");
    }

    // Seeds a known record for the failures below; a number where the stage string belongs decodes
    // as an empty path.
    ASSERT_TRUE(init(manifest, R"({"version": 1, "updater_dfu": "a.dfu", "updater_stage": 5})"));
    for (const char* bad :
         {"{", "not json", "{\"version\": }", "\"unterminated", "[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]"}) {
        EXPECT_FALSE(init(manifest, bad)) << bad;
        // a failed parse leaves the record as it was
        EXPECT_EQ(updater_manifest_get_version(manifest), 1u);
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathDfu)), "a.dfu");
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathStage)), "");
    }
    // the parse is bounded by the size given, not by a terminator
    const std::string bounded = R"({"version": 7}garbage)";
    // 14 bytes cover exactly {"version": 7}, so the trailing garbage is never read.
    EXPECT_TRUE(updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(bounded.data()), 14));
    EXPECT_EQ(updater_manifest_get_version(manifest), 7u);
    updater_manifest_free(manifest);
    // Freeing null must be tolerated.
    updater_manifest_free(nullptr);
}

TEST(UpdateManifest, PrefixesNonEmptyPaths) {
    UpdateManifest* manifest = updater_manifest_alloc();
    ASSERT_TRUE(init(manifest, R"({"updater_stage": "stage.bin", "updater_dfu": "/firmware.dfu/",
                                   "updater_sil_fw": " m4.rps ", "update_name": "name"})"));
    // Only non-empty paths get the prefix; each path's surrounding spaces and slashes are trimmed
    // and the prefix's trailing slash is kept once, so "/firmware.dfu/" becomes
    // "/ext/update/pkg/firmware.dfu". The update name is not a path and stays as it was.
    updater_manifest_prefix_paths(manifest, "/ext/update/pkg/");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathStage)), "/ext/update/pkg/stage.bin");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathDfu)), "/ext/update/pkg/firmware.dfu");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPath917)), "/ext/update/pkg/m4.rps");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathResources)), "");
    EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPath917Radio)), "");
    EXPECT_EQ(str(manifest->update_name), "name");
    updater_manifest_free(manifest);
}

// Each test here runs its body with the storage service started on a fresh card image.
class UpdateConfigTest : public StorageFixture {};

TEST_F(UpdateConfigTest, PointerFile) {
    run([](Storage* storage) {
        VornString* path = vorn_string_alloc();
        // With no pointer file yet, the read fails and logs the path with the storage error text.
        EXPECT_FALSE(update_config_read_pointer_file(storage, path));
        EXPECT_TRUE(log_has_line('E', "Updater", "Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"));

        ASSERT_TRUE(write_file(storage, "/ext/.sys_update.txt", ""));
        // Reading zero bytes counts as a failure even though the storage status is OK.
        EXPECT_FALSE(update_config_read_pointer_file(storage, path));
        EXPECT_TRUE(log_has_line('E', "Updater", "Ptr read failed: OK, Bytes: 0"));

        // taken verbatim: the line feed stays and the open fails
        ASSERT_TRUE(write_file(storage, "/ext/.sys_update.txt", "/ext/update/update.json\n"));
        EXPECT_TRUE(update_config_read_pointer_file(storage, path));
        EXPECT_EQ(str(path), "/ext/update/update.json\n");
        ASSERT_TRUE(write_file(storage, "/ext/update.json", manifest_json(1, 1, "s", 0)));
        UpdateConfig* config = update_config_alloc();
        // The path, line feed included, names no file, so loading stops at the open step; the log
        // line quotes the path with its line feed.
        EXPECT_EQ(update_config_load(config, vorn_string_get_cstr(path)), UpdateConfigValidationManifestPathInvalid);
        EXPECT_TRUE(log_has_line('E', "Updater", "Failed to open manifest '/ext/update/update.json\n'"));
        update_config_free(config);

        // only the first 255 bytes are read
        const std::string long_path = "/ext/" + std::string(300, 'p');
        ASSERT_TRUE(write_file(storage, "/ext/.sys_update.txt", long_path));
        EXPECT_TRUE(update_config_read_pointer_file(storage, path));
        // The 305-byte path comes back cut to its first 255 bytes, not refused.
        EXPECT_EQ(str(path), long_path.substr(0, 255));
        vorn_string_free(path);
    });
}

TEST_F(UpdateConfigTest, LoadsAValidPackage) {
    run([](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/update"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/update/pkg"), FSE_OK);
        // a stage file of several 512-byte chunks
        std::string stage;
        // 1500 bytes span three 512-byte chunks, the last holding 476, so the CRC must carry over
        // chunk boundaries and handle a short final chunk.
        for (int i = 0; i < 1500; i++) stage += static_cast<char>(i * 31);
        const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
        ASSERT_TRUE(write_file(storage, "/ext/update/pkg/stage.bin", stage));
        ASSERT_TRUE(write_file(storage, "/ext/update/pkg/update.json",
                               manifest_json(1, vorn_hal_version_get_hw_target(), "stage.bin", crc)));
        ASSERT_TRUE(write_file(storage, "/ext/.sys_update.txt", "/ext/update/pkg/update.json"));

        VornString* path = vorn_string_alloc();
        ASSERT_TRUE(update_config_read_pointer_file(storage, path));
        UpdateConfig* config = update_config_alloc();
        // OK needs version 1, the device's target and a stage file whose CRC matches the manifest.
        EXPECT_EQ(update_config_load(config, vorn_string_get_cstr(path)), UpdateConfigValidationOK);
        // Read from the config and used only before update_config_free; it is not freed on its
        // own.
        const UpdateManifest* manifest = update_config_get_manifest(config);
        // Every non-empty path comes back prefixed with the manifest's directory,
        // /ext/update/pkg/.
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathDfu)), "/ext/update/pkg/firmware.dfu");
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathResources)),
                  "/ext/update/pkg/resources.tar");
        EXPECT_EQ(str(manifest->update_name), "Spring");
        EXPECT_TRUE(log_has_line('I', "Updater", "Updater stage from manifest: /ext/update/pkg/stage.bin"));
        update_config_free(config);
        vorn_string_free(path);
    });
}

TEST_F(UpdateConfigTest, ChecksRunInOrderWithTheirMessages) {
    run([](Storage* storage) {
        const unsigned target = vorn_hal_version_get_hw_target();
        // Always differs from target and stays in the 8-bit range: a target of 255 gives 0.
        const unsigned other_target = (target + 1) & 0xFF;
        ASSERT_TRUE(write_file(storage, "/ext/stage.bin", kStage));
        // Eight uppercase hex digits each: "expected" is the manifest's value, kStageCrc + 1, and
        // "got" is the CRC computed from the file.
        char crc_text[80];
        snprintf(crc_text, sizeof(crc_text), "Stage /ext/stage.bin CRC mismatch: expected %08X, got %08X",
                 kStageCrc + 1, kStageCrc);
        const std::string target_text = "Target mismatch: manifest for '" + std::to_string(other_target) +
                                        "', device is '" + std::to_string(target) + "'";
        // Each case fails at the first check it breaks, in the order open, parse, version, target,
        // stage path, stage open, stage CRC; "version before target" breaks both version and
        // target and reports only the version, and a missing version reads as 0.
        struct {
            const char* name;
            std::string manifest;  // "" : no manifest file
            UpdateConfigValidation result;
            std::string message;
        } cases[] = {
            {"missing manifest", "", UpdateConfigValidationManifestPathInvalid,
             "Failed to open manifest '/ext/m.json'"},
            {"not json", "{\"version\": 1", UpdateConfigValidationManifestInvalid,
             "Failed to read manifest '/ext/m.json'"},
            {"empty file", "\x01", UpdateConfigValidationManifestInvalid, "Failed to read manifest '/ext/m.json'"},
            // the whole file is held in memory: a manifest is refused above 64 KiB
            {"too large", manifest_json(1, target, "stage.bin", kStageCrc) + std::string(70000, ' '),
             UpdateConfigValidationManifestInvalid, "Failed to read manifest '/ext/m.json'"},
            {"version before target", manifest_json(2, other_target, "stage.bin", kStageCrc),
             UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 2"},
            {"missing version", "{\"target\": " + std::to_string(target) + "}",
             UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 0"},
            {"target", manifest_json(1, other_target, "stage.bin", kStageCrc), UpdateConfigValidationTargetMismatch,
             target_text},
            {"no stage", manifest_json(1, target, "", kStageCrc), UpdateConfigValidationStageMissing,
             "Stage path is empty in manifest"},
            {"stage missing", manifest_json(1, target, "nothing.bin", kStageCrc), UpdateConfigValidationStageMissing,
             "Failed to open stage file /ext/nothing.bin"},
            {"stage crc", manifest_json(1, target, "stage.bin", kStageCrc + 1),
             UpdateConfigValidationStageIntegrityError, crc_text},
            {"good", manifest_json(1, target, "stage.bin", kStageCrc), UpdateConfigValidationOK, ""},
        };
        for (const auto& item : cases) {
            SCOPED_TRACE(item.name);
            // Clears the previous case's manifest; the result is ignored because the first case
            // finds no file.
            storage_common_remove(storage, "/ext/m.json");
            // "\x01" stands for an empty file
            if (!item.manifest.empty()) {
                // An empty file opens but fails at the read step, as the table expects.
                ASSERT_TRUE(write_file(storage, "/ext/m.json", item.manifest == "\x01" ? "" : item.manifest));
            }
            // A new config for each case, so no state carries from one case to the next.
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, "/ext/m.json"), item.result);
            // The good case has no message, so the log is not checked for it; log_text() prints
            // the captured log when a check fails.
            if (!item.message.empty()) {
                EXPECT_TRUE(log_has_line('E', "Updater", item.message)) << log_text();
            }
            update_config_free(config);
        }
    });
}

// Both calls must end the process with exit code 2 instead of returning a result.
TEST(UpdateManifestDeathTest, NullOrEmptyTextIsACheckFailure) {
    EXPECT_EXIT(
        {
            UpdateManifest* manifest = updater_manifest_alloc();
            updater_manifest_init_from_memory(manifest, nullptr, 4);
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            UpdateManifest* manifest = updater_manifest_alloc();
            updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>("{}"), 0);
        },
        ::testing::ExitedWithCode(2), "");
}
