// corvane-pkg: every bad input gets a clear message and its exit status (2
// for a bad command line, 1 for a failure), and --help for each command.
#include "pkg_test_support.h"

using namespace pkg_test;
using storage_test::shell;

namespace {

// A fixture with nothing of its own: each test gets the scratch folder and the package inputs that
// PackageInputs::SetUp writes.
class PkgErrors : public PackageInputs {};

}  // namespace

// Builds every bad input first, then runs each row of the table as one tool call and checks its
// exit status and a piece of its standard error. Afterwards it checks that the failing calls left
// no outputs or partial files behind.
TEST_F(PkgErrors, BadInputsAsTable) {
    // Text padded past 4096 bytes so that, unlike the four-byte tiny.img, the tool is expected to
    // get past opening it and fail only when mounting /ext.
    write_host_file(path("not-an-image.img"), "just text" + std::string(4096, ' '));
    // Pseudo-random bytes with no tar structure, so unpacking them must fail.
    write_host_file(path("garbage.tar"), pattern_bytes(3000, 9));
    // A real 300M card with top.txt in /ext. Later rows use it for lookups, for name clashes with
    // top.txt and as the target of failing unpacks.
    ASSERT_EQ(run_tool({"sdcard", path("card.img"), "--size", "300M", "--put", path("res/top.txt") + ":/ext/"}).status,
              0);
    // an archive whose member climbs out of the destination
    write_host_file(path("tiny.img"), "tiny");
    // Run from res so that the member ../stage.bin names the scratch folder's stage.bin; -P keeps
    // the leading .. in the member name instead of stripping it.
    ASSERT_TRUE(shell("cd " + quote(path("res")) + " && tar --format=ustar -P -cf " + quote(path("evil.tar")) +
                      " top.txt ../stage.bin"));
    // An existing file that is neither a DfuSe file nor anything the card accepts; rows reuse it
    // as a valid stage, an invalid --dfu and a --put source.
    const std::string stage = path("stage.bin");
    // dfuse-pack's file as it writes it (image size and device fields this
    // device does not accept)
    ASSERT_TRUE(shell("dfuse-pack -b 0x08000000:" + quote(path("fw_b.bin")) + " -D 0x0483:0xdf11 " +
                      quote(path("packed.dfu"))));
    // the image size adjusted, the device field left at 0
    std::string sized = read_host_file(path("packed.dfu"));
    // Drops the 16-byte DFU suffix so that a new one can be appended below.
    sized.resize(sized.size() - 16);
    // Writes the new length little-endian into bytes 6-9, the DFUImageSize field. The unmodified
    // packed.dfu holds 3309 there while the device wants its size less 16 (3293). After the cut
    // the body is 3293 bytes, so the field becomes 3293.
    for (int i = 0; i < 4; i++) sized[6 + i] = static_cast<char>(sized.size() >> (8 * i));
    write_host_file(path("device0.dfu"), sized);
    // Appends a suffix whose device field is 0x0000, so the size check passes and the row below
    // fails on the device field, which must be 0xFFFF.
    ASSERT_TRUE(shell("dfu-suffix -v 0x0483 -p 0xdf11 -d 0x0000 -S 0x011a -a " + quote(path("device0.dfu"))));
    // a compressed archive cut short
    ASSERT_EQ(
        run_tool({"build", path("hs"), "--stage", path("stage.bin"), "--resources", path("res"), "--compress"}).status,
        0);
    // Keeps only the first 2000 bytes of a compressed resources archive, so unpacking runs out of
    // input partway.
    write_host_file(path("cut.tar.hs"), read_host_file(path("hs/resources.tar.hs")).substr(0, 2000));
    // One byte over the 100-byte limit that the tool names for resource paths.
    const std::string long_name(101, 'n');
    // truncate sets the length without writing any contents, so making the 60M input costs almost
    // nothing.
    ASSERT_TRUE(shell("truncate -s 60M " + quote(path("huge.bin"))));  // more than the main volume holds
    ASSERT_TRUE(shell("mkdir -p " + quote(path("longres")) + " && touch " + quote(path("longres/" + long_name))));

    // One row per bad input. Rows run in order against the same scratch folder and card.img, so a
    // row that changed card.img could change what later rows see.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // a part of standard error
    } cases[] = {
        {{}, 2, "Usage: corvane-pkg COMMAND"},
        {{"pack"}, 2, "unknown command 'pack'"},
        {{"build", path("o"), "--stage", stage, "--bogus"}, 2, "unknown option '--bogus' for build"},
        {{"build", path("o")}, 2, "build needs --stage FILE"},
        {{"build", "--stage", stage}, 2, "build needs the output folder OUTDIR"},
        {{"build", path("o"), "--stage"}, 2, "--stage needs a value"},
        {{"build", path("o"), "--stage", path("missing.bin")},
         1,
         "stage file " + path("missing.bin") + " does not exist"},
        {{"build", path("o"), "--stage", stage, "--firmware", path("fw_a.bin") + "@0x08001000"},
         2,
         "address 0x08001000 of " + path("fw_a.bin") + " is not on a flash page boundary (8192 bytes)"},
        {{"build", path("o"), "--stage", stage, "--firmware", path("fw_a.bin") + "@0x0800z000"},
         2,
         "bad number '0x0800z000' for the --firmware address"},
        {{"build", path("o"), "--stage", stage, "--firmware", path("fw_a.bin")}, 2, "--firmware needs FILE@ADDRESS"},
        {{"build", path("o"), "--stage", stage, "--firmware", path("gone.bin") + "@0"},
         1,
         "firmware file " + path("gone.bin") + " does not exist"},
        {{"build", path("o"), "--stage", stage, "--firmware", path("fw_a.bin") + "@0x100000000"},
         2,
         "number '0x100000000' for the --firmware address is too large"},
        {{"build", path("o"), "--stage", stage, "--dfu", stage, "--firmware", path("fw_a.bin") + "@0"},
         2,
         "--dfu and --firmware exclude each other"},
        {{"build", path("o"), "--stage", stage, "--dfu", stage}, 1, "DfuSe file " + stage + ": not a DfuSe file"},
        {{"build", path("o"), "--stage", stage, "--dfu", path("packed.dfu")},
         1,
         "DfuSe file " + path("packed.dfu") + ": DFUImageSize is 3309, the device needs the file size less 16 (3293)"},
        {{"build", path("o"), "--stage", stage, "--dfu", path("device0.dfu")},
         1,
         "vendor 0x0483, product 0xDF11, device 0x0000; the device needs 0x0483, 0xDF11, 0xFFFF"},
        {{"build", path("o"), "--stage", stage, "--target", "256"}, 2, "number '256' for --target is too large"},
        {{"build", path("o"), "--stage", stage, "--target", "-1"}, 2, "bad number '-1' for --target"},
        {{"build", path("o"), "--stage", stage, "--compress"}, 2, "--compress needs --resources or --resources-tar"},
        {{"build", path("o"), "--stage", stage, "--resources", path("res"), "--window", "9"},
         2,
         "--window and --lookahead need --compress"},
        {{"build", path("o"), "--stage", stage, "--resources", path("res"), "--compress", "--window", "16"},
         2,
         "--window must be from 4 to 15, got 16"},
        {{"build", path("o"), "--stage", stage, "--resources", path("res"), "--compress", "--lookahead", "13"},
         2,
         "--lookahead must be from 3 to one less than --window (12), got 13"},
        {{"build", path("o"), "--stage", stage, "--resources", path("nowhere")},
         1,
         "resources folder " + path("nowhere") + " does not exist"},
        {{"build", path("o"), "--stage", stage, "--resources", path("res"), "--resources-tar", path("garbage.tar")},
         2,
         "--resources and --resources-tar exclude each other"},
        {{"build", path("o"), "--stage", stage, "--resources", path("longres")},
         1,
         "resource path longer than 100 bytes: " + long_name},
        {{"build", path("o"), "--stage", stage, "--radio", path("res/top.txt"), "--app", path("res/top.txt")},
         1,
         "two parts of the package would both be named top.txt"},
        {{"sdcard", path("new.img"), "--size", "100M"}, 2, "--size is too small: an image needs at least 300M"},
        {{"sdcard", path("new.img"), "--size", "300Q"}, 2, "bad number '300Q' for --size"},
        {{"sdcard", path("new.img"), "--size", "1000"}, 2, "--size must be a multiple of 512 bytes"},
        {{"sdcard", path("new.img"), "--fs", "ntfs"}, 2, "--fs takes exfat or fat32, got 'ntfs'"},
        {{"sdcard", path("new.img"), "--put", stage + ":/data/x"},
         2,
         "card paths begin with /ext or /bkp, got '/data/x'"},
        {{"sdcard", path("new.img"), "--put", stage}, 2, "--put needs SRC:DEST"},
        {{"sdcard", path("new.img"), "--put", path("gone") + ":/ext/x"},
         1,
         "--put source " + path("gone") + " does not exist"},
        {{"sdcard", path("new.img"), "--package", path("nopkg")},
         1,
         "package folder " + path("nopkg") + " does not exist"},
        {{"sdcard", path("new.img"), "--package", path("res")},
         1,
         "package manifest " + path("res/update.json") + " does not exist"},
        {{"sdcard", path("tiny.img"), "--put", stage + ":/ext/x"}, 1, "cannot open the image " + path("tiny.img")},
        {{"sdcard", path("not-an-image.img"), "--put", stage + ":/ext/x"},
         1,
         "the /ext volume of " + path("not-an-image.img") + " does not mount"},
        {{"sdcard", path("card.img"), "--put", stage + ":/ext/top.txt/x"},
         1,
         "cannot create the folder /ext/top.txt: a file has that name"},
        {{"sdcard", path("card.img"), "--put", path("huge.bin") + ":/ext/"},
         1,
         "cannot write /ext/huge.bin: the volume is full"},
        {{"ls", path("card.img")}, 2, "usage: corvane-pkg ls IMAGE PATH"},
        {{"ls", path("card.img"), "/ext/missing"}, 1, "cannot find /ext/missing: no such file"},
        {{"ls", path("gone.img"), "/ext"}, 1, "image " + path("gone.img") + " does not exist"},
        {{"get", path("card.img"), "/ext/missing", path("x")}, 1, "/ext/missing does not exist on " + path("card.img")},
        {{"get", path("card.img"), "/ext", "-"}, 1, "/ext is a folder: give a host folder as DEST"},
        {{"unpack", path("gone.tar"), path("card.img"), "/ext/r"},
         1,
         "archive " + path("gone.tar") + " does not exist"},
        {{"unpack", path("garbage.tar"), path("card.img"), "/bkp/r"}, 2, "DEST must be /ext or a folder below it"},
        {{"unpack", path("garbage.tar"), path("card.img"), "/ext/r"}, 1, "unpacking failed"},
        {{"unpack", path("evil.tar"), path("card.img"), "/ext/r"}, 1, "unpacking failed"},
        {{"unpack", path("cut.tar.hs"), path("card.img"), "/ext/r"}, 1, "unpacking failed"},
        {{"unpack", path("evil.tar"), path("card.img"), "/ext/top.txt/r"}, 1, "cannot create the folder /ext/top.txt"},
        {{"unpack", path("garbage.tar"), path("not-an-image.img"), "/ext/r"}, 1, "volume is not usable"},
    };
    for (const Case& c : cases) {
        std::string command;
        // The arguments are joined unquoted only for the failure output.
        for (const std::string& arg : c.args) command += " " + arg;
        const ToolRun run = run_tool(c.args);
        // EXPECT rather than ASSERT, so one wrong row is reported and the rest still run; the full
        // standard error is printed with it.
        EXPECT_EQ(run.status, c.status) << command << "\n" << run.err;
        // A substring match: the tool may add more text around the expected message.
        EXPECT_NE(run.err.find(c.message), std::string::npos)
            << command << "\nexpected: " << c.message << "\ngot: " << run.err;
    }
    // nothing was made by the commands that failed
    EXPECT_FALSE(shell("test -e " + quote(path("o")) + " || test -e " + quote(path("new.img"))));
    // the archive that climbs out wrote nothing beside its folder
    const ToolRun root = run_tool({"ls", path("card.img"), "/ext"});
    // evil.tar was unpacked to /ext/r, so its ../stage.bin member would have landed in /ext as
    // stage.bin.
    EXPECT_EQ(root.out.find("stage.bin"), std::string::npos) << root.out;
    // nor is a cut copy of the file that did not fit left on the card
    EXPECT_EQ(root.out.find("huge.bin"), std::string::npos) << root.out;
}

// Each --help call must exit 0, print its usage at the very start of standard output and write
// nothing to standard error.
TEST_F(PkgErrors, HelpForTheToolAndEachCommand) {
    // The third row gives --help after other arguments, including a stage file x that does not
    // exist, so --help must take precedence over checking them.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--help"}, "Usage: corvane-pkg COMMAND"},
        {{"build", "--help"}, "Usage: corvane-pkg build OUTDIR --stage FILE"},
        {{"build", "out", "--stage", "x", "--help"}, "Usage: corvane-pkg build OUTDIR --stage FILE"},
        {{"sdcard", "--help"}, "Usage: corvane-pkg sdcard IMAGE"},
        {{"ls", "--help"}, "Usage: corvane-pkg ls IMAGE PATH"},
        {{"get", "--help"}, "Usage: corvane-pkg get IMAGE PATH DEST"},
        {{"unpack", "--help"}, "Usage: corvane-pkg unpack ARCHIVE IMAGE DEST"},
    };
    for (const auto& [args, usage] : cases) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 0) << usage;
        // rfind from position 0 can only match at the start, which makes this a prefix test.
        EXPECT_EQ(run.out.rfind(usage, 0), 0u) << run.out;
        // Standard error must stay empty, so help is never also reported as an error.
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}
