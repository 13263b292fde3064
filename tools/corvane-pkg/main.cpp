// corvane-pkg: makes update packages and SD card images for the Corvane
// updater, and reads images back.
#include <cstdio>
#include <iostream>
#include <string>

#include "commands.h"

namespace {

// Printed to stdout for an explicit help request and to stderr when no command is given.
constexpr char kHelp[] =
    "Usage: corvane-pkg COMMAND [arguments]\n"
    "Makes update packages and SD card images for the Corvane updater.\n"
    "\n"
    "Commands:\n"
    "  build OUTDIR --stage FILE [...]   write an update package folder\n"
    "  sdcard IMAGE [...]                create a card image, stage a package, copy files\n"
    "  ls IMAGE PATH                     list a folder of a card image\n"
    "  get IMAGE PATH DEST               copy a file or folder out of a card image\n"
    "  unpack ARCHIVE IMAGE DEST         unpack a resources archive into a card image\n"
    "\n"
    "corvane-pkg COMMAND --help (or -h) describes each command.\n"
    "Exit status: 0 done, 1 failure, 2 bad command line.\n";

struct Command {
    const char* name;
    void (*run)(corvane_pkg::Arguments& args);
};

// Matched against the first argument by exact, case-sensitive name in main's loop.
constexpr Command kCommands[] = {
    {"build", corvane_pkg::run_build}, {"sdcard", corvane_pkg::run_sdcard}, {"ls", corvane_pkg::run_ls},
    {"get", corvane_pkg::run_get},     {"unpack", corvane_pkg::run_unpack},
};

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane_pkg;
    // No command at all is a usage error: help on stderr and status 2.
    if (argc < 2) {
        std::cerr << kHelp;
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        std::cout << kHelp;
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (name != command.name) continue;
        // The command sees only the arguments after its name, plus the name itself for its error
        // messages.
        Arguments args(std::vector<std::string>(argv + 2, argv + argc), name);
        try {
            command.run(args);
            std::cout.flush();
            return kExitOk;
        } catch (const UsageError& error) {
            std::cerr << "corvane-pkg " << name << ": " << error.what() << " (see corvane-pkg " << name << " --help)\n";
            return kExitUsage;
        } catch (const Failure& error) {
            std::cerr << "corvane-pkg " << name << ": " << error.what() << "\n";
            return kExitFailure;
        } catch (const std::exception& error) {
            std::cerr << "corvane-pkg " << name << ": " << error.what() << "\n";
            return kExitFailure;
        }
    }
    // Reached only when no entry matched, for example `corvane-pkg Build`.
    std::cerr << "corvane-pkg: unknown command '" << name << "' (see corvane-pkg --help)\n";
    return kExitUsage;
}
