// A storage client API over files held in memory, for the toolbox's fuzz
// harnesses: the parsers run in-process without the storage service, the
// kernel or a card image. It defines the client functions the toolbox calls
// (storage/storage.h), so a harness links it instead of the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <storage/storage.h>

namespace ram_storage {

// The Storage record to pass to the toolbox.
Storage* storage();
// Replaces every file by nothing.
void reset();
void put_file(const std::string& path, const std::vector<uint8_t>& data);
// Handles allocated and not freed (a leak check for harnesses).
size_t live_handles();

}  // namespace ram_storage
