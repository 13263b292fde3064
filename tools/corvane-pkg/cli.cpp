/*
 * Implements the shared command-line helpers: an argument cursor whose errors become UsageError,
 * decimal or 0x hexadecimal number and size parsing against an upper bound, host file reading and
 * writing that turn stream failures into Failure with the path, and a capture of the firmware log.
 * The log capture keeps one buffer for the whole process: log_capture_start registers a handler
 * that appends every logged byte to it, and log_captured returns a copy without colour escapes and
 * carriage returns. Bytes logged before log_capture_start is called never reach the buffer.
 */
#include "cli.h"

#include <core/log.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane_pkg {

// Scans every argument regardless of the cursor position, so `build OUT --stage s.bin -h` still
// prints help before any parsing happens.
bool Arguments::asks_help() const {
    for (const std::string& arg : args_) {
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

std::string Arguments::value_of(const std::string& option) {
    // done() is tested first because peek() indexes args_ without a bounds check; the empty check
    // also rejects an explicitly empty value such as `--name ""`.
    if (done() || peek().empty()) throw UsageError(option + " needs a value");
    return take();
}

void Arguments::unknown(const std::string& arg) const {
    // A leading '-' marks an option, so `--foo` gives "unknown option '--foo' for build"; anything
    // else, including an empty argument, is reported as unexpected.
    if (!arg.empty() && arg[0] == '-') throw UsageError("unknown option '" + arg + "' for " + subcommand_);
    throw UsageError("unexpected argument '" + arg + "' for " + subcommand_);
}

uint64_t parse_number(const std::string& text, const std::string& what, uint64_t max) {
    // Hex needs at least one character after the prefix: "0x" alone leaves hex false and then
    // fails the decimal digit check.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Checking the characters first rejects signs, spaces and empty text that strtoull would
    // otherwise skip or accept, so "-1" fails here instead of wrapping to a huge value.
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
        throw UsageError("bad number '" + text + "' for " + what);
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    // ERANGE covers values beyond unsigned long long, the max test the caller's bound: "0x100"
    // with max 255 parses to 256 and is rejected.
    if (errno == ERANGE || value > max) {
        throw UsageError("number '" + text + "' for " + what + " is too large (at most " + std::to_string(max) + ")");
    }
    return value;
}

uint64_t parse_size(const std::string& text, const std::string& what) {
    struct Suffix {
        const char* text;
        uint64_t factor;
    };
    static constexpr Suffix kSuffixes[] = {{"KiB", 1ull << 10}, {"MiB", 1ull << 20}, {"GiB", 1ull << 30},
                                           {"K", 1ull << 10},   {"M", 1ull << 20},   {"G", 1ull << 30}};
    for (const Suffix& suffix : kSuffixes) {
        const size_t length = std::strlen(suffix.text);
        // Requiring text longer than the suffix means at least one character precedes it, so a
        // bare "K" falls through to parse_number and fails there.
        if (text.size() > length && text.compare(text.size() - length, length, suffix.text) == 0) {
            // The count is bounded by UINT64_MAX divided by the factor so the product cannot
            // overflow; "8K" parses 8 and returns 8 × 1024 = 8192.
            const uint64_t count = parse_number(text.substr(0, text.size() - length), what, UINT64_MAX / suffix.factor);
            return count * suffix.factor;
        }
    }
    // No suffix matched, so the whole text must be a plain number such as "4096" or "0x1000".
    return parse_number(text, what, UINT64_MAX);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream data;
    data << in.rdbuf();
    // An empty file is not an error here and yields an empty string.
    if (in.bad()) throw Failure("cannot read " + path.string());
    return data.str();
}

void write_file(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure("cannot create " + path.string() + ": " + std::strerror(errno));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffered data, so a late write error such as a full volume shows in the
    // stream state tested next.
    out.close();
    if (!out) throw Failure("cannot write " + path.string());
}

void require_file(const std::filesystem::path& path, const std::string& what) {
    std::error_code error;
    // The error_code overload does not throw; a path whose status cannot be read gets a status for
    // which exists() is false and is reported as not existing.
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) throw Failure(what + " " + path.string() + " does not exist");
    if (!std::filesystem::is_regular_file(status)) throw Failure(what + " " + path.string() + " is not a file");
}

std::string folder_name(const std::filesystem::path& path) {
    // Making the path absolute lets "." name the real folder; "pkg/" normalises to ".../pkg/"
    // whose filename is empty, so its parent ".../pkg" gives "pkg".
    std::filesystem::path normal = std::filesystem::absolute(path).lexically_normal();
    if (normal.filename().empty()) normal = normal.parent_path();
    return normal.filename().string();
}

namespace {

// Only ever appended to; log_captured reads it without clearing, so each call returns everything
// captured so far.
std::string captured_log;

// The third parameter is the context given at registration, nullptr here, and is ignored because
// the buffer is global.
void collect(const uint8_t* data, size_t size, void*) {
    captured_log.append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

void log_capture_start() {
    vorn_log_add_handler(VornLogHandler{collect, nullptr});
}

std::string log_captured() {
    // drop the colour sequences and the carriage returns of the device's
    // line ends
    std::string plain;
    for (size_t i = 0; i < captured_log.size(); i++) {
        const char c = captured_log[i];
        // ESC starts a colour sequence such as ESC[31m; the inner loop stops on its 'm' and the
        // for loop's increment skips that 'm', so "\x1b[31mE\r\n" becomes "E\n".
        if (c == '\x1b') {
            while (i < captured_log.size() && captured_log[i] != 'm') i++;
        } else if (c != '\r') {
            plain += c;
        }
    }
    return plain;
}

}  // namespace corvane_pkg
