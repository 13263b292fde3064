// Toolbox tests on files: a card image formatted by the storage back-end,
// the storage service started on it, the scenario run in simulated time.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage_test_support.h"

namespace toolbox_test {

class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `body` on a scenario thread with the storage service started.
    void run(const std::function<void(Storage*)>& body);

    // Host path of a scratch file of this test.
    std::string host_path(const std::string& name) const { return dir.path(name); }

    storage_test::ScratchDir dir;
};

// Bytes of a host file ("" when missing).
std::string read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::string& data);

}  // namespace toolbox_test
