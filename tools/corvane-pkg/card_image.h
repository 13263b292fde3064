// corvane-pkg: an SD card image as the device lays it out (MBR, backup
// partition "/bkp", main partition "/ext"), read and written through our
// FAT library over the host board's card model, outside the scheduler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <ff.h>

namespace corvane_pkg {

enum class CardFilesystem { ExFat, Fat32 };

// Smallest image the tool makes: the backup partition and room for a main
// volume of either kind behind it.
constexpr uint64_t kMinImageSize = 300ull << 20;

// Initialises the firmware's runtime once (heap, log, records) and starts
// collecting its log.
void firmware_runtime_start();

struct CardEntry {
    std::string name;
    bool directory;
    uint64_t size;
};

class CardImage {
public:
    // Creates the image file (sparse, `size` bytes), writes the MBR with the
    // storage's partition sizes and formats both volumes, labelling the main
    // one. Failure (and no file left behind) when any step fails.
    static void create(const std::filesystem::path& image, uint64_t size, CardFilesystem filesystem);

    // Puts the card into the model's slot and mounts both volumes; a volume
    // that does not mount is reported when a path on it is used.
    explicit CardImage(const std::filesystem::path& image);
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    // Card paths begin with "/ext" or "/bkp" (usage error otherwise).
    bool exists(const std::string& path);
    bool is_directory(const std::string& path);
    // Creates the folder and every missing folder above it.
    void make_directories(const std::string& path);
    void write(const std::string& path, const std::string& data);
    // Copies a host file or folder (recursively) to `path`.
    void put(const std::filesystem::path& source, const std::string& path);
    std::string read(const std::string& path);
    std::vector<CardEntry> list(const std::string& path);
    // Copies a card file or folder (recursively) to the host path.
    void get(const std::string& path, const std::filesystem::path& destination);

private:
    // Failure when the path's volume did not mount.
    void require_mounted(const std::string& path) const;
    void copy_in(const std::filesystem::path& source, const std::string& path, class Progress* progress);
    void copy_out(const std::string& path, const std::filesystem::path& destination, class Progress* progress);
    uint64_t card_tree_size(const std::string& path);

    std::string image_;
    char drive_[4] = {};
    FATFS volumes_[2] = {};
    bool mounted_[2] = {};
};

// The volume's drive path for a card path ("/ext/a" -> "1:/a").
std::string card_drive_path(const std::string& path);
// A card path joined with one more name.
std::string card_join(const std::string& folder, const std::string& name);

}  // namespace corvane_pkg
