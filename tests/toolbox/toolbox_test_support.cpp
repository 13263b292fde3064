/*
 * Gives each storage test a 300 MiB card image, attached as the host SD card in SetUp and detached
 * in TearDown; run starts the storage service inside a scenario and hands it to the body.
 */
#include "toolbox_test_support.h"

#include <fstream>
#include <sstream>

#include "models/sd_card.h"

namespace toolbox_test {

void StorageFixture::SetUp() {
    ASSERT_TRUE(storage_test::make_image_with_backend(dir.path("card.img"), 300 * storage_test::MiB));
    ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
}

void StorageFixture::TearDown() {
    host_sd_card_detach();
}

void StorageFixture::run(const std::function<void(Storage*)>& body) {
    storage_test::run_scenario([&] { body(storage_test::start_storage_service()); });
}

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

void write_host_file(const std::string& path, const std::string& data) {
    // Truncates first, so the file then holds exactly the given data.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

}  // namespace toolbox_test
