// corvane-pkg tests: running the program and the inputs of a package.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage_test_support.h"
#include "toolbox_test_support.h"

namespace pkg_test {

// What one run of the program left behind.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs corvane-pkg with the arguments (each passed as it stands) and, when
// given, environment assignments ("NAME=value") in front.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& env = "");

// The argument quoted for the shell.
std::string quote(const std::string& text);

// Deterministic bytes of the given size (a simple generator from `seed`).
std::string pattern_bytes(size_t size, uint32_t seed);

using toolbox_test::read_host_file;
using toolbox_test::write_host_file;

// The first block of an image (its MBR).
std::string read_mbr(const std::string& image);
// Byte offset of MBR partition `index` (1 or 2) of an image.
uint64_t partition_offset(const std::string& image, int index);

// A scratch folder with the inputs of a package: stage.bin, fw_a.bin,
// fw_b.bin, nwp.rps, m4.rps and a resources folder res/ with nested
// folders, an empty folder and names with spaces.
class PackageInputs : public ::testing::Test {
protected:
    void SetUp() override;
    std::string path(const std::string& name) const { return dir.path(name); }

    storage_test::ScratchDir dir;
};

}  // namespace pkg_test
