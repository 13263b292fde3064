// LZSS encoder against an independent decoder: the npm package heatshrink-ts
// (installed by scripts/setup.sh into .test-tools/), driven by
// peer_decode.js, for every window and look-ahead size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hs_test_util.h"

using namespace hs_test;
namespace fs = std::filesystem;

namespace {

const std::string kToolsDir = HS_TEST_TOOLS_DIR;
const std::string kScript = HS_PEER_SCRIPT;

TEST(HeatshrinkPeer, IndependentDecoderReadsOurStreams) {
    ASSERT_EQ(std::system("command -v node >/dev/null 2>&1"), 0)
        << "node is not installed: run scripts/setup.sh (it installs nodejs and npm)";
    ASSERT_TRUE(fs::exists(kToolsDir + "/node_modules/heatshrink-ts/package.json"))
        << "heatshrink-ts is missing from " << kToolsDir << ": run scripts/setup.sh";

    // The process id in the directory name keeps concurrent runs from sharing files.
    fs::path dir = fs::temp_directory_path() / ("hs_peer_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // One tab-separated line per stream: window bits, look-ahead bits, input path and output path.
    std::ofstream manifest(dir / "manifest.txt");
    struct Job {
        std::string label;
        fs::path output;
        const Bytes* expected;
    };
    std::vector<Sample> samples;
    std::vector<Job> jobs;
    // jobs keep pointers into samples, so samples must never reallocate. This reservation holds
    // only while grid_samples returns four samples.
    samples.reserve(all_params().size() * 4);
    for (const auto& p : all_params()) {
        for (auto& sample : grid_samples(p.window_sz2)) {
            std::string base =
                "w" + std::to_string(p.window_sz2) + "l" + std::to_string(p.lookahead_sz2) + "_" + sample.name;
            fs::path input = dir / (base + ".hs");
            fs::path output = dir / (base + ".out");
            write_file(input, encode(sample.data, p.window_sz2, p.lookahead_sz2));
            manifest << int(p.window_sz2) << '\t' << int(p.lookahead_sz2) << '\t' << input.string() << '\t'
                     << output.string() << '\n';
            samples.push_back(std::move(sample));
            jobs.push_back({base, output, &samples.back().data});
        }
    }
    manifest.close();
    std::string command = "node '" + kScript + "' '" + kToolsDir + "' '" + (dir / "manifest.txt").string() + "'";
    // A non-zero exit from node fails the test before any output is compared.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const auto& job : jobs) {
        EXPECT_TRUE(read_file(job.output) == *job.expected) << job.label;
    }
    fs::remove_all(dir);
}

}  // namespace
