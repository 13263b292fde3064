#include "resource_manifest.h"

#include <toolbox/hex.h>
#include <toolbox/stream/buffered_file_stream.h>
#include <toolbox/stream/stream.h>
#include <toolbox/strint.h>

#include <core/check.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr const char kTrimmed[] = " \t\r\n";
constexpr size_t kHashDigits = 32;

enum class LineVerdict {
    Accepted,  // the entry holds the line
    Skipped,   // blank, unknown or malformed
    Stop,      // a file line whose size is no number ends the walk
};

}  // namespace

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    VornString* linebuf;
    ResourceManifestEntry entry;
    // Offset of the line of the last entry returned; a step back looks for
    // an accepted line before it.
    size_t entry_line_start;
};

namespace {

ResourceManifestReader* reader_of(ResourceManifestReader* reader) {
    vorn_check(reader != nullptr);
    return reader;
}

void reset_entry(ResourceManifestEntry* entry) {
    vorn_string_reset(entry->name);
    entry->type = ResourceManifestEntryTypeUnknown;
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

// Decodes the line in `line` into `entry` (the line is consumed).
LineVerdict parse_line(VornString* line, ResourceManifestEntry* entry) {
    reset_entry(entry);
    vorn_string_trim(line, kTrimmed);
    if (vorn_string_empty(line)) return LineVerdict::Skipped;
    const char kind = vorn_string_get_char(line, 0);
    switch (kind) {
        case 'V': entry->type = ResourceManifestEntryTypeVersion; break;
        case 'T': entry->type = ResourceManifestEntryTypeTimestamp; break;
        case 'D': entry->type = ResourceManifestEntryTypeDirectory; break;
        case 'F': entry->type = ResourceManifestEntryTypeFile; break;
        default: return LineVerdict::Skipped;
    }
    // the second character (a colon when well formed) is not checked
    vorn_string_right(line, 2);
    if (entry->type != ResourceManifestEntryTypeFile) {
        vorn_string_set(entry->name, line);
        return LineVerdict::Accepted;
    }

    if (vorn_string_search_char(line, ':', 0) != kHashDigits) {
        entry->type = ResourceManifestEntryTypeUnknown;
        return LineVerdict::Skipped;
    }
    // the digest is kept, not verified: an invalid pair leaves zeros
    for (size_t i = 0; i < sizeof(entry->hash); i++) {
        if (!hex_char_to_uint8(vorn_string_get_char(line, 2 * i), vorn_string_get_char(line, 2 * i + 1),
                               &entry->hash[i])) {
            break;
        }
    }
    vorn_string_right(line, kHashDigits + 1);

    char* end = nullptr;
    if (strint_to_uint32(vorn_string_get_cstr(line), &end, &entry->size, 10) != StrintParseNoError) {
        reset_entry(entry);
        return LineVerdict::Stop;
    }
    const size_t after_size = static_cast<size_t>(end - vorn_string_get_cstr(line));
    const size_t colon = vorn_string_search_char(line, ':', after_size);
    if (colon == VORN_STRING_FAILURE) {
        // no path: nothing to name
        reset_entry(entry);
        return LineVerdict::Skipped;
    }
    vorn_string_right(line, colon + 1);
    vorn_string_set(entry->name, line);
    return LineVerdict::Accepted;
}

}  // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    ResourceManifestReader* reader = static_cast<ResourceManifestReader*>(calloc(1, sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = vorn_string_alloc();
    reader->entry.name = vorn_string_alloc();
    reset_entry(&reader->entry);
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    reader_of(reader);
    buffered_file_stream_close(reader->stream);
    vorn_string_free(reader->linebuf);
    vorn_string_free(reader->entry.name);
    stream_free(reader->stream);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    reader_of(reader);
    reader->entry_line_start = 0;
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    reader_of(reader);
    reset_entry(&reader->entry);
    while (true) {
        const size_t line_start = stream_tell(reader->stream);
        if (!stream_read_line(reader->stream, reader->linebuf)) return nullptr;
        switch (parse_line(reader->linebuf, &reader->entry)) {
            case LineVerdict::Accepted: reader->entry_line_start = line_start; return &reader->entry;
            case LineVerdict::Stop: reader->entry_line_start = line_start; return nullptr;
            case LineVerdict::Skipped: break;
        }
    }
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    reader_of(reader);
    Stream* stream = reader->stream;
    const size_t position = stream_tell(stream);
    const bool at_end = stream_eof(stream);
    // At the end of the file the wanted line is the last one; otherwise it
    // lies before the line of the entry just read.
    size_t line_end = at_end ? stream_size(stream) : std::min(reader->entry_line_start, position);

    while (line_end > 0) {
        // the line before `line_end` starts after the line feed before its
        // own last byte
        vorn_check(stream_seek(stream, static_cast<int32_t>(line_end - 1), StreamOffsetFromStart));
        size_t line_start = 0;
        if (stream_seek_to_char(stream, '\n', StreamDirectionBackward)) line_start = stream_tell(stream) + 1;

        vorn_check(stream_seek(stream, static_cast<int32_t>(line_start), StreamOffsetFromStart));
        if (stream_read_line(stream, reader->linebuf) &&
            parse_line(reader->linebuf, &reader->entry) == LineVerdict::Accepted) {
            reader->entry_line_start = line_start;
            // at the end of the file, step back so that the next step does
            // not count as starting at the end
            if (stream_eof(stream)) stream_seek(stream, -1, StreamOffsetFromCurrent);
            return &reader->entry;
        }
        line_end = line_start;
    }
    reset_entry(&reader->entry);
    stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart);
    return nullptr;
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    reader_of(reader);
    reader->entry_line_start = 0;
    return stream_rewind(reader->stream);
}
