// corvane-pkg build: the package folder.
#include <toolbox/crc32.h>
#include <toolbox/update_lib/update_manifest.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>

#include "card_image.h"
#include "commands.h"
#include "dfuse.h"
#include "resources.h"

namespace corvane_pkg {

namespace fs = std::filesystem;

namespace {

constexpr char kBuildHelp[] =
    "Usage: corvane-pkg build OUTDIR --stage FILE [options]\n"
    "Writes an update package into the folder OUTDIR (created when missing):\n"
    "the manifest update.json and the files it names.\n"
    "\n"
    "  --stage FILE            the updater stage image (its CRC-32 goes into the manifest)\n"
    "  --dfu FILE              the DfuSe file for the internal flash, as it is (checked\n"
    "                          against what the device accepts)\n"
    "  --firmware FILE@ADDRESS a binary for the internal flash at ADDRESS (decimal or\n"
    "                          0x hex, on an 8 KiB page boundary); repeat for more;\n"
    "                          they are packed into firmware.dfu\n"
    "  --radio FILE            the co-processor's network-processor image\n"
    "  --app FILE              the co-processor's application image\n"
    "  --resources DIR         the folder whose contents are unpacked onto the card;\n"
    "                          packed as resources.tar with the resources manifest\n"
    "  --resources-tar FILE    a resources archive made elsewhere (ustar)\n"
    "  --compress              compress the resources archive (resources.tar.hs)\n"
    "  --window N              compression window, base-2 logarithm, 4..15 (default 13)\n"
    "  --lookahead N           compression look-ahead, base-2 logarithm, 3..window-1\n"
    "                          (default 6)\n"
    "  --target N              hardware target of the manifest, 0..255 (default 7)\n"
    "  --name TEXT             the update's name (default: the folder's name)\n"
    "\n"
    "Entries of the archive carry the time SOURCE_DATE_EPOCH when it is set.\n"
    "Exit status: 0 done, 1 failure, 2 bad command line.\n";

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes above 0x7F out of the below-0x20 test.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

uint64_t archive_time() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // A set, non-empty SOURCE_DATE_EPOCH must be a whole number up to UINT32_MAX or the build
    // stops with a usage error; an empty value counts as unset and the current time is used.
    if (epoch != nullptr && *epoch != '\0') return parse_number(epoch, "SOURCE_DATE_EPOCH", UINT32_MAX);
    return static_cast<uint64_t>(std::time(nullptr));
}

// The *_given flags are kept apart from the compression values so parse_build can reject --window
// or --lookahead without --compress.
struct BuildOptions {
    fs::path outdir;
    std::optional<fs::path> stage, dfu, radio, app, resources, resources_tar;
    std::vector<FirmwareArgument> firmware;
    bool compress = false;
    bool window_given = false, lookahead_given = false;
    CompressionParams compression;
    unsigned target = kDefaultTarget;
    std::optional<std::string> name;
};

BuildOptions parse_build(Arguments& args) {
    BuildOptions options;
    std::optional<fs::path> outdir;
    // Used for options allowed once: a second --stage, --dfu, --radio, --app, --resources or
    // --resources-tar is a usage error.
    auto once = [&](std::optional<fs::path>* slot, const std::string& option) {
        if (slot->has_value()) throw UsageError(option + " given twice");
        *slot = args.value_of(option);
    };
    while (!args.done()) {
        const std::string arg = args.take();
        if (arg == "--stage") {
            once(&options.stage, arg);
        } else if (arg == "--dfu") {
            once(&options.dfu, arg);
        } else if (arg == "--radio") {
            once(&options.radio, arg);
        } else if (arg == "--app") {
            once(&options.app, arg);
        } else if (arg == "--resources") {
            once(&options.resources, arg);
        } else if (arg == "--resources-tar") {
            once(&options.resources_tar, arg);
        } else if (arg == "--firmware") {
            // --firmware may repeat; elements keep their command-line order, which is their order
            // in the DfuSe file.
            options.firmware.push_back(parse_firmware_argument(args.value_of(arg)));
        } else if (arg == "--compress") {
            options.compress = true;
        } else if (arg == "--window") {
            // Only bounded to a byte here; the real range check is check_compression_params, and
            // only with --compress.
            options.compression.window_sz2 = static_cast<uint8_t>(parse_number(args.value_of(arg), arg, 255));
            options.window_given = true;
        } else if (arg == "--lookahead") {
            options.compression.lookahead_sz2 = static_cast<uint8_t>(parse_number(args.value_of(arg), arg, 255));
            options.lookahead_given = true;
        } else if (arg == "--target") {
            // --target may be repeated; the last value wins.
            options.target = static_cast<unsigned>(parse_number(args.value_of(arg), arg, 255));
        } else if (arg == "--name") {
            if (options.name) throw UsageError("--name given twice");
            options.name = args.value_of(arg);
        } else if (arg.empty() || arg[0] == '-' || outdir) {
            args.unknown(arg);
        } else {
            outdir = arg;
        }
    }
    // Conflict checks run after the whole line is read, so option order never matters to them.
    if (!outdir) throw UsageError("build needs the output folder OUTDIR");
    options.outdir = *outdir;
    if (!options.stage) throw UsageError("build needs --stage FILE");
    if (options.dfu && !options.firmware.empty()) throw UsageError("--dfu and --firmware exclude each other");
    if (options.resources && options.resources_tar) {
        throw UsageError("--resources and --resources-tar exclude each other");
    }
    if (options.compress && !options.resources && !options.resources_tar) {
        throw UsageError("--compress needs --resources or --resources-tar");
    }
    if ((options.window_given || options.lookahead_given) && !options.compress) {
        throw UsageError("--window and --lookahead need --compress");
    }
    // Compression settings are validated only when they will be used.
    if (options.compress) check_compression_params(options.compression);
    return options;
}

// The package's files by manifest key; two parts must not share a name.
class PackageFiles {
public:
    explicit PackageFiles(fs::path outdir) : outdir_(std::move(outdir)) {}

    // Call order fixes both the manifest's line order and the write order; names are compared
    // exactly, so two inputs with the same file name from different folders collide.
    void add(const std::string& key, const std::string& name, const std::string& data) {
        for (const auto& [other_key, other_name] : names_) {
            if (other_name == name) {
                throw Failure("two parts of the package would both be named " + name + " (" + other_key + " and " +
                              key + "); rename one of the files");
            }
        }
        // A part with this name would be overwritten by the manifest that run_build writes after
        // the parts.
        if (name == kManifestFileName) throw Failure("a part may not be named " + name + " (the manifest's name)");
        names_.emplace_back(key, name);
        data_.push_back(data);
    }

    // Writes each part into outdir_ under its name; the folder must already exist.
    void write_all() const {
        for (size_t i = 0; i < names_.size(); i++) write_file(outdir_ / names_[i].second, data_[i]);
    }

    const std::vector<std::pair<std::string, std::string>>& names() const { return names_; }

private:
    fs::path outdir_;
    // Parallel to data_: entry i of each describes the same part.
    std::vector<std::pair<std::string, std::string>> names_;
    std::vector<std::string> data_;
};

// Checking first reports a missing input or a folder as "does not exist" or "is not a file" rather
// than as a stream error.
std::string input_file(const fs::path& path, const std::string& what) {
    require_file(path, what);
    return read_file(path);
}

// A package built into the folder before: its parts are removed, so that a
// part left out this time (or renamed) is not staged with the new package.
// The firmware's own manifest reader names them.
void remove_previous_package(const fs::path& outdir) {
    const fs::path previous = outdir / kManifestFileName;
    std::error_code error;
    // No previous manifest, or a path whose status cannot be read, means nothing to remove.
    if (!fs::is_regular_file(previous, error)) return;
    const std::string json = read_file(previous);
    if (json.empty()) return;
    firmware_runtime_start();
    UpdateManifest* manifest = updater_manifest_alloc();
    // If the old manifest does not parse, no part is removed, but the manifest object is still
    // freed below.
    if (updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(json.data()), json.size())) {
        // Walks the UpdateManifestPath values from Stage to Dfu in enum order, asking the old
        // manifest for each part's name.
        for (int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; which++) {
            const VornString* name = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(which));
            const std::string part = name ? vorn_string_get_cstr(name) : "";
            // only plain names inside the folder
            if (part.empty() || part.find('/') != std::string::npos || part == "." || part == "..") continue;
            // Only regular files are removed and errors are ignored, so a missing part or a
            // subfolder with that name is left alone.
            if (fs::is_regular_file(outdir / part, error)) fs::remove(outdir / part, error);
        }
    }
    updater_manifest_free(manifest);
}

}  // namespace

void run_build(Arguments& args) {
    if (args.asks_help()) {
        std::cout << kBuildHelp;
        return;
    }
    // Every input is read and checked before the folder is touched, so a bad option or input
    // leaves a previous package as it was.
    const BuildOptions options = parse_build(args);
    PackageFiles files(options.outdir);

    const std::string stage = input_file(*options.stage, "stage file");
    // The CRC of the stage image as read, written into the manifest as updater_stage_crc32 in
    // decimal.
    const uint32_t stage_crc = crc32_calc_buffer(0, stage.data(), stage.size());
    // Parts keep only their file name: --stage build/stage.bin is written as OUTDIR/stage.bin.
    files.add("updater_stage", options.stage->filename().string(), stage);

    if (options.dfu) {
        const std::string dfu = input_file(*options.dfu, "DfuSe file");
        // A given DfuSe file is copied unchanged once it passes the device checks; errors name it
        // by the path as given.
        dfuse_check(dfu, options.dfu->string());
        files.add("updater_dfu", options.dfu->filename().string(), dfu);
    } else if (!options.firmware.empty()) {
        std::vector<DfuElement> elements;
        for (const FirmwareArgument& firmware : options.firmware) {
            elements.push_back({firmware.address, input_file(firmware.file, "firmware file")});
        }
        // Built DfuSe data always gets the fixed name firmware.dfu.
        files.add("updater_dfu", "firmware.dfu", dfuse_build(elements));
    }
    if (options.radio) {
        files.add("updater_sil_radio_fw", options.radio->filename().string(),
                  input_file(*options.radio, "network-processor image"));
    }
    if (options.app) {
        files.add("updater_sil_fw", options.app->filename().string(), input_file(*options.app, "application image"));
    }
    if (options.resources || options.resources_tar) {
        // A folder is archived with entries stamped by archive_time(); a ready archive is taken as
        // it is and renamed below.
        std::string archive = options.resources ? resources_archive(*options.resources, archive_time())
                                                : input_file(*options.resources_tar, "resources archive");
        std::string name = "resources.tar";
        if (options.compress) {
            archive = compress_archive(archive, options.compression);
            name += ".hs";
            // The update worker opens the resources archive as a plain tar:
            // say so before someone stages a package the device cannot install.
            fprintf(stderr,
                    "corvane-pkg: warning: the updater reads the resources archive as a plain tar; "
                    "a device given this package fails at \"Extracting resources\" after removing "
                    "the old resources\n");
        }
        files.add("updater_resources", name, archive);
    }

    const std::string update_name = options.name ? *options.name : folder_name(options.outdir);
    // With target 7 and a stage CRC of 305419896 this starts the manifest as "version": 1,
    // "target": 7, "updater_stage_crc32": 305419896, followed by one key per added part and then
    // update_name.
    std::string manifest = "{\n  \"version\": 1,\n  \"target\": " + std::to_string(options.target) +
                           ",\n  \"updater_stage_crc32\": " + std::to_string(stage_crc);
    // Keys and names pass through json_string, so a file name with quotes or control characters
    // still gives valid JSON.
    for (const auto& [key, name] : files.names()) manifest += ",\n  " + json_string(key) + ": " + json_string(name);
    manifest += ",\n  \"update_name\": " + json_string(update_name) + "\n}\n";

    std::error_code error;
    // create_directories also succeeds for an existing folder; a path that exists as a file fails
    // the is_directory test.
    fs::create_directories(options.outdir, error);
    if (error || !fs::is_directory(options.outdir)) {
        throw Failure("cannot create the folder " + options.outdir.string() + (error ? ": " + error.message() : ""));
    }
    // Old parts are removed only once all new data is ready, then the new parts are written and
    // the manifest last, after every part it names.
    remove_previous_package(options.outdir);
    files.write_all();
    write_file(options.outdir / kManifestFileName, manifest);
}

}  // namespace corvane_pkg
