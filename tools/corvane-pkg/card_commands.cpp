// corvane-pkg sdcard, ls and get: card images.
#include <iostream>
#include <optional>

#include "card_image.h"
#include "commands.h"

namespace corvane_pkg {

namespace fs = std::filesystem;

namespace {

// Help texts printed as they are when a subcommand is asked for help; the checks in run_sdcard
// enforce the size and file-system rules stated here.
constexpr char kSdcardHelp[] =
    "Usage: corvane-pkg sdcard IMAGE [options]\n"
    "Creates the SD card image IMAGE when it does not exist (an MBR with the 256 MiB\n"
    "backup partition \"/bkp\" and the main partition \"/ext\" behind it, both formatted,\n"
    "the main volume labelled \"Corvane SD\"), then stages a package and copies files.\n"
    "\n"
    "  --size SIZE          size of a new image: bytes, or with K, M or G (binary);\n"
    "                       at least 300M, default 1G\n"
    "  --fs exfat|fat32     file system of a new image (default exfat, like the device)\n"
    "  --package DIR        copies the package folder DIR to /ext/update/<name of DIR>/\n"
    "                       and points /ext/.sys_update.txt at its update.json\n"
    "  --put SRC:DEST       copies the host file or folder SRC to the card path DEST\n"
    "                       (on /ext or /bkp; a DEST ending in / or naming a folder\n"
    "                       receives SRC under its own name); missing folders are\n"
    "                       created; repeat for more\n"
    "\n"
    "Exit status: 0 done, 1 failure, 2 bad command line.\n";

constexpr char kLsHelp[] =
    "Usage: corvane-pkg ls IMAGE PATH\n"
    "Lists the card folder PATH (/ext, /bkp or below) of the image: one line per\n"
    "entry, the size in bytes (or \"-\" for a folder) and the name (folders end in /).\n"
    "For a file, lists that file.\n";

constexpr char kGetHelp[] =
    "Usage: corvane-pkg get IMAGE PATH DEST\n"
    "Copies the card file or folder PATH out of the image to the host path DEST\n"
    "(into DEST when it is an existing folder; \"-\" writes a file to standard output).\n"
    "A folder is copied with everything in it.\n";

constexpr char kPointerPath[] = "/ext/.sys_update.txt";
constexpr char kUpdateFolder[] = "/ext/update";
// 1 GiB, used for a new image when --size is absent.
constexpr uint64_t kDefaultImageSize = 1ull << 30;
// The card model counts blocks in 32 bits.
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFull * 512;

// One --put request: a host source and a card destination path.
struct PutArgument {
    fs::path source;
    std::string destination;
};

// Splits at the last colon, so a host path may contain colons: "C:/data:/ext/a" gives source
// "C:/data" and destination "/ext/a".
PutArgument parse_put(const std::string& text) {
    // card paths hold no colon (FAT forbids it in names), host paths may
    const size_t colon = text.rfind(':');
    // An empty source or an empty destination is a usage error. This also guarantees that
    // run_sdcard can call back() on the destination.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw UsageError("--put needs SRC:DEST, got '" + text + "'");
    }
    PutArgument put{text.substr(0, colon), text.substr(colon + 1)};
    card_drive_path(put.destination);  // a usage error for a path on no volume
    return put;
}

// Collects exactly `count` bare arguments. A lone "-" counts as a value (get uses it for standard
// output), while other dash words and any surplus word go to args.unknown.
std::vector<std::string> positional(Arguments& args, size_t count, const char* usage) {
    std::vector<std::string> values;
    while (!args.done()) {
        const std::string arg = args.take();
        if ((!arg.empty() && arg[0] == '-' && arg != "-") || values.size() == count) args.unknown(arg);
        values.push_back(arg);
    }
    // Too few values gives the usage line as the error.
    if (values.size() != count) throw UsageError(std::string("usage: ") + usage);
    return values;
}

}  // namespace

// Works in order: parse all options, check every input, create the image if needed, and only then
// open it and write. A bad command line therefore leaves the card unchanged.
void run_sdcard(Arguments& args) {
    if (args.asks_help()) {
        std::cout << kSdcardHelp;
        return;
    }
    std::optional<fs::path> image, package;
    std::optional<uint64_t> size;
    std::optional<CardFilesystem> filesystem;
    std::vector<PutArgument> puts;
    while (!args.done()) {
        const std::string arg = args.take();
        if (arg == "--size") {
            if (size) throw UsageError("--size given twice");
            size = parse_size(args.value_of(arg), arg);
            // Images are whole 512-byte blocks. The upper bound is 0xFFFFFFFF blocks of 512 bytes,
            // which is 2 TiB less 512.
            if (*size % 512 != 0) throw UsageError("--size must be a multiple of 512 bytes");
            if (*size < kMinImageSize) throw UsageError("--size is too small: an image needs at least 300M");
            if (*size > kMaxImageSize) throw UsageError("--size is too large: at most 2 TiB less 512 bytes");
        } else if (arg == "--fs") {
            const std::string value = args.value_of(arg);
            if (value == "exfat") {
                filesystem = CardFilesystem::ExFat;
            } else if (value == "fat32") {
                filesystem = CardFilesystem::Fat32;
            } else {
                throw UsageError("--fs takes exfat or fat32, got '" + value + "'");
            }
        } else if (arg == "--package") {
            if (package) throw UsageError("--package given twice");
            package = args.value_of(arg);
        } else if (arg == "--put") {
            puts.push_back(parse_put(args.value_of(arg)));
        } else if (arg.empty() || arg[0] == '-' || image) {
            args.unknown(arg);
        } else {
            image = arg;
        }
    }
    if (!image) throw UsageError("sdcard needs the image file IMAGE");

    // every input is checked before the image is touched
    std::error_code error;
    if (package) {
        if (!fs::is_directory(*package, error))
            throw Failure("package folder " + package->string() + " does not exist");
        require_file(*package / kManifestFileName, "package manifest");
    }
    for (const PutArgument& put : puts) {
        if (!fs::exists(put.source, error)) throw Failure("--put source " + put.source.string() + " does not exist");
    }

    // An existing image is reused as it is. Defaults apply only to a new image: 1 GiB and exFAT.
    if (!fs::exists(*image, error)) {
        CardImage::create(*image, size.value_or(kDefaultImageSize), filesystem.value_or(CardFilesystem::ExFat));
    } else if (size || filesystem) {
        std::cerr << "corvane-pkg: " << image->string()
                  << " exists: --size and --fs apply only to a new image and are ignored\n";
    }

    CardImage card(*image);
    if (package) {
        // The package goes into a folder under /ext/update named after the package folder, such as
        // "/ext/update/pkg". That folder and its parents are made before the copy.
        const std::string folder = card_join(kUpdateFolder, folder_name(*package));
        card.make_directories(folder);
        card.put(*package, folder);
        // the pointer is the manifest's path alone: the reader takes every
        // byte, a line feed included
        card.write(kPointerPath, card_join(folder, kManifestFileName));
    }
    for (const PutArgument& put : puts) {
        std::string destination = put.destination;
        // Like cp: a destination ending in / or naming an existing folder gets the source's own
        // name appended. For example, "/ext/docs/" with source "notes" becomes "/ext/docs/notes".
        if (destination.back() == '/' || card.is_directory(destination)) {
            destination = card_join(destination, folder_name(put.source));
        }
        const size_t slash = destination.rfind('/');
        // Parent folders are made only below the volume root. For "/ext/a" the last slash is at 4
        // and nothing is made; for "/ext/x/a" it is at 6 and "/ext/x" is made.
        if (slash > 4) card.make_directories(destination.substr(0, slash));
        card.put(put.source, destination);
    }
}

void run_ls(Arguments& args) {
    if (args.asks_help()) {
        std::cout << kLsHelp;
        return;
    }
    const std::vector<std::string> values = positional(args, 2, "corvane-pkg ls IMAGE PATH");
    // Checked before the image is looked at, so a path on no volume is a usage error even when the
    // image is missing.
    card_drive_path(values[1]);
    require_file(values[0], "image");
    CardImage card(values[0]);
    for (const CardEntry& entry : card.list(values[1])) {
        const std::string size = entry.directory ? "-" : std::to_string(entry.size);
        // Sizes are right-aligned in 12 columns: "4096" gets 8 leading spaces. A longer number
        // gets none and pushes the name right.
        std::cout << std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') << size << "  " << entry.name
                  << (entry.directory ? "/" : "") << "\n";
    }
}

void run_get(Arguments& args) {
    if (args.asks_help()) {
        std::cout << kGetHelp;
        return;
    }
    std::vector<std::string> values = positional(args, 3, "corvane-pkg get IMAGE PATH DEST");
    while (values[1].size() > 4 && values[1].back() == '/') values[1].pop_back();
    card_drive_path(values[1]);
    require_file(values[0], "image");
    CardImage card(values[0]);
    // "-" sends a single file's bytes to standard output; a folder is refused because it has no
    // single stream.
    if (values[2] == "-") {
        card.list(values[1]);  // a missing volume or path is reported here
        if (card.is_directory(values[1])) throw Failure(values[1] + " is a folder: give a host folder as DEST");
        if (!card.exists(values[1])) throw Failure(values[1] + " does not exist on " + values[0]);
        std::cout << card.read(values[1]);
        return;
    }
    fs::path destination = values[2];
    std::error_code error;
    // like cp: an existing folder receives the entry under its own name (a
    // volume's root has none: its contents go into the folder)
    const bool volume_root = values[1].find_first_not_of('/', 4) == std::string::npos;
    if (fs::is_directory(destination, error) && !volume_root) {
        // Appends the name after the last slash, so "/ext/update/pkg" adds "pkg" to the host
        // folder.
        destination /= values[1].substr(values[1].rfind('/') + 1);
    }
    card.get(values[1], destination);
}

}  // namespace corvane_pkg
