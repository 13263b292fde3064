// corvane-pkg sdcard, ls, get and unpack: card images checked by mtools and
// fsck, read back by the tool itself and by the device's storage service.
#include "models/sd_card.h"
#include "pkg_test_support.h"

using namespace pkg_test;
using storage_test::shell;

namespace {

class PkgCard : public PackageInputs {
protected:
    void SetUp() override {
        PackageInputs::SetUp();
        ASSERT_EQ(run_tool({"build", path("pkg"), "--stage", path("stage.bin"), "--app", path("m4.rps")}).status, 0);
    }

    std::string image() const { return path("card.img"); }

    // mtools on partition `index` of the image
    bool mtools(const std::string& command, int index, const std::string& args, std::string* output) {
        return shell(
            command + " -i " + quote(image() + "@@" + std::to_string(partition_offset(image(), index))) + " " + args,
            output);
    }
};

}  // namespace

TEST_F(PkgCard, Fat32ImageReadByMtoolsAndCheckedByFsck) {
    const ToolRun run = run_tool({"sdcard", image(), "--size", "300M", "--fs", "fat32", "--package", path("pkg"),
                                  "--put", path("res") + ":/ext/assets/", "--put", path("m4.rps") + ":/bkp/keep.rps"});
    ASSERT_EQ(run.status, 0) << run.err;

    std::string out;
    ASSERT_TRUE(mtools("mtype", 2, "::/.sys_update.txt", &out));
    EXPECT_EQ(out, "/ext/update/pkg/update.json");  // no line feed
    ASSERT_TRUE(mtools("mtype", 2, "'::/assets/res/my docs/note one.txt'", &out));
    EXPECT_EQ(out, "a name with spaces\n");
    ASSERT_TRUE(mtools("mdir", 2, "-b ::/update/pkg", &out));
    EXPECT_NE(out.find("::/update/pkg/update.json"), std::string::npos) << out;
    EXPECT_NE(out.find("::/update/pkg/m4.rps"), std::string::npos) << out;
    ASSERT_TRUE(mtools("mcopy", 1, "::/keep.rps " + quote(path("keep.rps")), nullptr));
    EXPECT_EQ(read_host_file(path("keep.rps")), read_host_file(path("m4.rps")));
    ASSERT_TRUE(mtools("mlabel", 2, "-s ::", &out));
    EXPECT_NE(out.find("CORVANE SD"), std::string::npos) << out;

    for (int index : {1, 2}) {
        std::string report;
        EXPECT_TRUE(storage_test::fsck_partition(image(), index, "fsck.fat -n", &report)) << report;
    }
}

// The default image: the device's own partitioning (same partition table as
// the storage back-end writes) and exFAT, clean for fsck.exfat, and the
// device's start-up mounts it.
TEST_F(PkgCard, ExfatImageIsTheDevicesLayout) {
    const ToolRun run = run_tool({"sdcard", image(), "--size", "300M", "--put", path("res") + ":/ext/"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(storage_test::make_image_with_backend(path("device.img"), 300 * storage_test::MiB));
    EXPECT_EQ(read_mbr(image()).substr(446, 64), read_mbr(path("device.img")).substr(446, 64));

    for (int index : {1, 2}) {
        std::string report;
        EXPECT_TRUE(storage_test::fsck_partition(image(), index, "fsck.exfat -n", &report)) << report;
    }

    ASSERT_TRUE(host_sd_card_attach_image(image().c_str()));
    storage_test::run_scenario([&] {
        Storage* storage = storage_test::start_storage_service();
        EXPECT_EQ(storage_test::read_file(storage, "/ext/res/fonts/a.bin"), read_host_file(path("res/fonts/a.bin")));
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/x"), FSE_DENIED);  // the backup volume mounted read-only
    });
    host_sd_card_detach();
    EXPECT_FALSE(storage_test::log_has_line('E', "Storage", "Backup mount failed: not ready"));
}

TEST_F(PkgCard, LsAndGetRoundTrip) {
    ASSERT_EQ(run_tool({"sdcard", image(), "--size", "300M", "--put", path("res") + ":/ext/r"}).status, 0);
    // a second run on the existing image adds to it
    ToolRun run = run_tool({"sdcard", image(), "--put", path("m4.rps") + ":/bkp/deep/er/m4.rps"});
    ASSERT_EQ(run.status, 0) << run.err;

    run = run_tool({"ls", image(), "/ext/r"});
    ASSERT_EQ(run.status, 0) << run.err;
    // in the order the entries were created (folders first as listed)
    for (const char* line :
         {"           -  fonts/\n", "           -  my docs/\n", "           -  empty/\n", "          10  top.txt\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    run = run_tool({"ls", image(), "/bkp/deep/er/m4.rps"});
    EXPECT_EQ(run.out, "        4000  m4.rps\n");

    // an existing folder receives the folder under its own name
    ASSERT_TRUE(shell("mkdir " + quote(path("back"))));
    run = run_tool({"get", image(), "/ext/r", path("back")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(shell("diff -r " + quote(path("back/r")) + " " + quote(path("res"))));
    run = run_tool({"get", image(), "/bkp/deep/er/m4.rps", "-"});
    EXPECT_TRUE(run.out == read_host_file(path("m4.rps")));
    ASSERT_EQ(run_tool({"get", image(), "/ext/r/fonts/a.bin", path("a.copy")}).status, 0);
    EXPECT_TRUE(read_host_file(path("a.copy")) == read_host_file(path("res/fonts/a.bin")));
}

// An archive made by GNU tar, plain and compressed by the tool, unpacked by
// the firmware's archive code into a folder of the image.
TEST_F(PkgCard, UnpackPlainAndCompressedArchives) {
    ASSERT_EQ(run_tool({"sdcard", image(), "--size", "300M"}).status, 0);
    const std::string archive = path("gnu.tar");
    ASSERT_TRUE(shell("tar --format=ustar -cf " + quote(archive) + " -C " + quote(path("res")) + " ."));
    ASSERT_EQ(run_tool({"build", path("packed"), "--stage", path("stage.bin"), "--resources-tar", archive, "--compress",
                        "--window", "11", "--lookahead", "4"})
                  .status,
              0);

    const std::pair<std::string, std::string> cases[] = {
        {archive, "/ext/plain"},
        {path("packed/resources.tar.hs"), "/ext/deep/packed/"},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto& [input, destination] = cases[i];
        ToolRun run = run_tool({"unpack", input, image(), destination});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string back = path("back" + std::to_string(i));
        run = run_tool({"get", image(), destination, back});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(shell("diff -r " + quote(back) + " " + quote(path("res")))) << input;
    }
    // the staged copy of the archive is gone
    const ToolRun root = run_tool({"ls", image(), "/ext"});
    EXPECT_EQ(root.out.find(".corvane"), std::string::npos) << root.out;
}

// An image laid out by sfdisk and formatted by mkfs.fat: the tool writes
// into it what mtools reads, and reads what mtools wrote.
TEST_F(PkgCard, ImageMadeByTheSystemTools) {
    ASSERT_TRUE(storage_test::make_image_with_tools(image(), 64 * storage_test::MiB, "mkfs.fat -F 32"));
    ASSERT_TRUE(mtools("mcopy", 2, quote(path("res/top.txt")) + " ::/from-mtools.txt", nullptr));

    ToolRun run = run_tool({"sdcard", image(), "--package", path("pkg")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string out;
    ASSERT_TRUE(mtools("mtype", 2, "::/update/pkg/m4.rps", &out));
    EXPECT_TRUE(out == read_host_file(path("m4.rps")));
    run = run_tool({"get", image(), "/ext/from-mtools.txt", "-"});
    EXPECT_EQ(run.out, "top level\n");
    std::string report;
    EXPECT_TRUE(storage_test::fsck_partition(image(), 2, "fsck.fat -n", &report)) << report;
}
