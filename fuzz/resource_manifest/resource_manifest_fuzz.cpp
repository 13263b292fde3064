// Fuzz harness for the resources manifest reader: the input is the manifest.
// It is walked forwards to its end and backwards to its start as the update
// worker does, then forwards again after a rewind. Every walk must end
// within one step per line (a walk that does not end is a finding), the
// backward walk must give the forward walk's entries in reverse order, and
// the two walks' names must be terminated strings no longer than the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <toolbox/update_lib/resource_manifest.h>

#include "fuzz_seeds.h"
#include "ram_storage.h"

namespace {

std::string describe(const ResourceManifestEntry* entry, size_t input_size) {
    const char* name = vorn_string_get_cstr(entry->name);
    if (strlen(name) > input_size) std::abort();
    if (entry->type < ResourceManifestEntryTypeVersion || entry->type > ResourceManifestEntryTypeFile) std::abort();
    return std::to_string(entry->type) + ":" + std::to_string(entry->size) + ":" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ram_storage::reset();
    ram_storage::put_file("/ext/Manifest", std::vector<uint8_t>(data, data + size));
    ResourceManifestReader* reader = resource_manifest_reader_alloc(ram_storage::storage());
    if (!resource_manifest_reader_open(reader, "/ext/Manifest")) std::abort();

    size_t lines = 1;
    for (size_t i = 0; i < size; i++) lines += data[i] == '\n';

    std::vector<std::string> forward;
    ResourceManifestEntry* entry = nullptr;
    while ((entry = resource_manifest_reader_next(reader)) != nullptr) {
        forward.push_back(describe(entry, size));
        if (forward.size() > lines) std::abort();
    }
    // the forward walk may end early at a bad size field: the backward walk
    // starts from there
    std::vector<std::string> backward;
    while ((entry = resource_manifest_reader_previous(reader)) != nullptr) {
        backward.push_back(describe(entry, size));
        if (backward.size() > lines) std::abort();
    }
    if (backward.size() > forward.size()) std::abort();
    for (size_t i = 0; i < backward.size(); i++) {
        if (backward[i] != forward[backward.size() - 1 - i]) std::abort();
    }

    if (!resource_manifest_rewind(reader)) std::abort();
    size_t again = 0;
    while ((entry = resource_manifest_reader_next(reader)) != nullptr) {
        describe(entry, size);
        if (++again > lines) std::abort();
    }
    if (again != forward.size()) std::abort();
    resource_manifest_reader_free(reader);
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    const std::string digest = "0123456789abcdefABCDEF0123456789";
    const std::string texts[] = {
        "V:0\nT:1700000000\nD:fonts\nF:" + digest + ":1234:fonts/a.bin\nD:fonts/sub\nF:" + digest + ":0:x:y\n",
        "V:1\r\n\r\nX:unknown\n  D:a  \nF:" + digest + ":5:a/b",
        "D:a\nF:" + digest + ":not a number:x\nD:b\n",
        "\n\n\nD:" + std::string(100, 'p') + "\n\n",
        "",
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}
