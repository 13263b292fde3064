// corvane-pkg: command-line helpers shared by the subcommands: the two kinds
// of error (and their exit statuses), an argument cursor, number parsing and
// host file access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane_pkg {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A command line that cannot be carried out as written (unknown option,
// missing or malformed value): exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line was fine but the work failed (missing input file,
// unreadable image, full volume): exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Walks the arguments of one subcommand.
class Arguments {
public:
    Arguments(std::vector<std::string> args, std::string subcommand)
        : args_(std::move(args)), subcommand_(std::move(subcommand)) {}

    bool done() const { return next_ >= args_.size(); }
    // --help or -h is among the arguments (wherever it stands).
    bool asks_help() const;
    const std::string& peek() const { return args_[next_]; }
    std::string take() { return args_[next_++]; }
    // The value of `option` (the next argument); a usage error when there is
    // none or it is empty.
    std::string value_of(const std::string& option);
    // A usage error for an argument nobody recognised.
    [[noreturn]] void unknown(const std::string& arg) const;
    const std::string& subcommand() const { return subcommand_; }

private:
    std::vector<std::string> args_;
    std::string subcommand_;
    size_t next_ = 0;
};

// Whole unsigned numbers: decimal, or hexadecimal with 0x. A usage error
// naming `what` for anything else or a value above `max`.
uint64_t parse_number(const std::string& text, const std::string& what, uint64_t max);
// Sizes: a number with an optional K, M or G (KiB, MiB, GiB; binary
// multiples) suffix.
uint64_t parse_size(const std::string& text, const std::string& what);

// Host files. Failures throw Failure with the path and the reason.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);
// An existing regular file (Failure otherwise).
void require_file(const std::filesystem::path& path, const std::string& what);

// The last name of a path given with or without a trailing slash.
std::string folder_name(const std::filesystem::path& path);

// The firmware's log, collected while firmware code runs in the tool: shown
// only when something fails, as plain text lines.
void log_capture_start();
std::string log_captured();

}  // namespace corvane_pkg
