/*
 * Drives the built corvane-pkg binary through the shell and prepares its inputs. run_tool quotes
 * every argument into one command, reads standard output from a pipe and reads standard error from
 * a temporary file named in the command. The other helpers give repeatable file contents, read a
 * card image's partition table, and fill the scratch folder before each test.
 */
#include "pkg_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace pkg_test {

std::string quote(const std::string& text) {
    std::string quoted = "'";
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so it's turns into
    // 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ToolRun run_tool(const std::vector<std::string>& args, const std::string& env) {
    char err_template[] = "/tmp/corvane-pkg-err-XXXXXX";
    // Only a unique name is needed: the descriptor is closed, and the shell's 2> redirect writes
    // the file.
    const int fd = mkstemp(err_template);
    if (fd >= 0) close(fd);
    // env is left unquoted so that the shell reads its NAME=value words as assignments for this
    // command only.
    std::string command = env + " " + quote(CORVANE_PKG);
    for (const std::string& arg : args) command += " " + quote(arg);
    command += " 2>" + quote(err_template);
    ToolRun run{-1, "", ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, count);
    const int status = pclose(pipe);
    // Stays -1 when the tool did not exit normally.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = read_host_file(err_template);
    std::remove(err_template);
    return run;
}

std::string pattern_bytes(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    // The seed is multiplied first so that nearby seeds start from unrelated states; each byte is
    // then bits 16-23 of a linear congruential step.
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return data;
}

std::string read_mbr(const std::string& image) {
    std::ifstream in(image, std::ios::binary);
    std::string mbr(512, '\0');
    in.read(mbr.data(), static_cast<std::streamsize>(mbr.size()));
    return mbr;
}

uint64_t partition_offset(const std::string& image, int index) {
    const std::string mbr = read_mbr(image);
    // Entries are 16 bytes each from offset 446, with the start sector little-endian in bytes
    // 8-11, so 2048 gives 1048576. entry[11] is widened first so that a top byte of 0x80 or more
    // does not overflow int.
    const auto* entry = reinterpret_cast<const unsigned char*>(mbr.data()) + 446 + 16 * (index - 1);
    const uint32_t start = entry[8] | entry[9] << 8 | entry[10] << 16 | static_cast<uint32_t>(entry[11]) << 24;
    return static_cast<uint64_t>(start) * 512;
}

void PackageInputs::SetUp() {
    // Writes small fixed files plus a resources tree with a 70000-byte file, an empty file, an
    // empty folder and names with spaces.
    write_host_file(path("stage.bin"), "the updater stage image");
    write_host_file(path("fw_a.bin"), pattern_bytes(20000, 1));
    write_host_file(path("fw_b.bin"), pattern_bytes(3000, 2));
    write_host_file(path("nwp.rps"), pattern_bytes(5000, 3));
    write_host_file(path("m4.rps"), pattern_bytes(4000, 4));
    ASSERT_TRUE(storage_test::shell("mkdir -p " + quote(path("res/fonts/big")) + " " + quote(path("res/my docs")) +
                                    " " + quote(path("res/empty"))));
    write_host_file(path("res/top.txt"), "top level\n");
    write_host_file(path("res/fonts/a.bin"), pattern_bytes(70000, 5));
    write_host_file(path("res/fonts/big/b.bin"), "");
    write_host_file(path("res/my docs/note one.txt"), "a name with spaces\n");
}

}  // namespace pkg_test
