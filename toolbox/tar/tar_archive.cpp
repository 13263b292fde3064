/*
 * Reads tar archives from storage and unpacks them into a folder, or opens a file for writing.
 * Opening installs one of two microtar operation tables: the plain table reads the file directly,
 * while the heatshrink table reads through a CompressStreamDecoder that the same file feeds after
 * its 7-byte header. Unpacking and checking both walk the entries with mtar_foreach and a visitor.
 * Both pass names through entry_relative_path, so the check refuses the names the unpack would
 * refuse. A visitor ends a walk with kVisitFailed after logging its fault itself. A file that
 * fails partway through extraction is removed.
 */
#include "tar_archive.h"

#include "compress.h"

#include <microtar.h>
#include <toolbox/path.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

constexpr const char kTag[] = "TarArch";

namespace {

// One heap buffer of this size is allocated for each extracted file and used for each data read
// and write.
constexpr size_t kCopyBufferSize = 16384;
// Used both as the heatshrink decoder's input buffer size and as the size of the compressed read
// buffer.
constexpr uint16_t kCompressInputBufferSize = 16384;
// With 10 tries and a 25 ms pause after each failure, a file that never opens costs about 250 ms.
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
constexpr uint32_t kHeaderSize = sizeof(HeatshrinkStreamHeader);
// A visit's result that ends the walk (not one of the reader's codes).
constexpr int kVisitFailed = 1;

}  // namespace

// `stream` is allocated once and reopened for each archive; `tar` starts zeroed, so the reader
// counts as not open until mtar_init runs.
struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    VornString* path;  // of the open archive file
};

namespace {

TarArchive* archive_of(TarArchive* archive) {
    vorn_check(archive != nullptr);
    return archive;
}

// Plain archive file.

int filesystem_read(void* stream, void* data, unsigned size) {
    // Anything short of the full size, including the end of the file, is reported as a read
    // failure.
    const size_t got = storage_file_read(static_cast<File*>(stream), data, size);
    return got == size ? static_cast<int>(size) : MTAR_EREADFAIL;
}

int filesystem_write(void* stream, const void* data, unsigned size) {
    const size_t put = storage_file_write(static_cast<File*>(stream), data, size);
    return put == size ? static_cast<int>(size) : MTAR_EWRITEFAIL;
}

int filesystem_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// Closes but does not free the File; tar_archive_free frees it.
int filesystem_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));
    return MTAR_ESUCCESS;
}

const mtar_ops_t filesystem_ops = {
    .read = filesystem_read,
    .write = filesystem_write,
    .seek = filesystem_seek,
    .close = filesystem_close,
};

// Compressed archive file: the tar stream is what the decoder produces.

int heatshrink_read(void* stream, void* data, unsigned size) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    return compress_stream_decoder_read(hs->decoder, static_cast<uint8_t*>(data), size) ? static_cast<int>(size)
                                                                                        : MTAR_EREADFAIL;
}

int heatshrink_seek(void* stream, unsigned offset) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    // Offset 0 moves the file back to the first compressed byte after the header, then resets the
    // decoder so that both start again together.
    if (offset == 0) {
        if (!storage_file_seek(hs->stream, kHeaderSize, true)) return MTAR_ESEEKFAIL;
        return compress_stream_decoder_rewind(hs->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    // Other offsets go forward by decoding; an offset behind the current position fails the
    // decoder's check, so only 0 may move backward.
    return compress_stream_decoder_seek(hs->decoder, offset) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// Frees the decoder and the HeatshrinkStream created by open_heatshrink, and closes the file
// without freeing it.
int heatshrink_close(void* stream) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    free(hs);
    return MTAR_ESUCCESS;
}

// There is no write operation because tar_archive_open pairs the compressed mode only with read
// access.
const mtar_ops_t heatshrink_ops = {
    .read = heatshrink_read,
    .write = nullptr,
    .seek = heatshrink_seek,
    .close = heatshrink_close,
};

// Returns the byte count from storage, so the end of the file gives 0, which the decoder treats as
// the end of its input.
int32_t heatshrink_file_read(void* context, uint8_t* buffer, size_t size) {
    return static_cast<int32_t>(storage_file_read(static_cast<File*>(context), buffer, size));
}

bool open_heatshrink(TarArchive* archive) {
    uint8_t raw[kHeaderSize];
    if (storage_file_read(archive->stream, raw, sizeof(raw)) != sizeof(raw)) return false;
    HeatshrinkStreamHeader header;
    // Assembled byte by byte as little-endian, so the comparison does not depend on host byte
    // order or on the layout of the packed struct.
    header.magic = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                   static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
    header.version = raw[4];
    header.window_sz2 = raw[5];
    header.lookahead_sz2 = raw[6];
    if (header.magic != HEATSHRINK_STREAM_MAGIC) return false;

    // Owned by microtar as its stream from mtar_init on, and freed by heatshrink_close; on the
    // failure path it is freed here.
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(malloc(sizeof(HeatshrinkStream)));
    hs->heatshrink_config.window_sz2 = header.window_sz2;
    hs->heatshrink_config.lookahead_sz2 = header.lookahead_sz2;
    hs->heatshrink_config.input_buffer_sz = kCompressInputBufferSize;
    hs->stream = archive->stream;
    hs->decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs->heatshrink_config, heatshrink_file_read, hs->stream);
    if (hs->decoder == nullptr) {
        VORN_LOG_E(kTag, "Unsupported compression parameters: window %u, look-ahead %u", header.window_sz2,
                   header.lookahead_sz2);
        free(hs);
        return false;
    }
    mtar_init(&archive->tar, MTAR_ACCESS_READ, &heatshrink_ops, hs);
    return true;
}

// The entry's path inside the destination, into `out`: "." components,
// empty components and separators at either end dropped ("./fonts/a.txt",
// as `tar -C dir .` writes it, is "fonts/a.txt"). False, with an error line,
// for a ".." component, which could lead out of the destination.
bool entry_relative_path(const char* name, VornString* out) {
    // Example: "./fonts//a.txt" drops ".", keeps "fonts", skips the empty component and gives
    // "fonts/a.txt"; "/" gives an empty result, which callers treat as the destination itself.
    vorn_string_reset(out);
    const char* component = name;
    for (const char* p = name;; p++) {
        // The terminating '\0' also ends a component, so the last component is checked in the same
        // step as the others.
        if (*p != '/' && *p != '\\' && *p != '\0') continue;
        const size_t length = static_cast<size_t>(p - component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            VORN_LOG_E(kTag, "refusing entry \"%s\": '..' in its path", name);
            return false;
        }
        if (length > 0 && !(length == 1 && component[0] == '.')) {
            if (!vorn_string_empty(out)) vorn_string_push_back(out, '/');
            for (size_t i = 0; i < length; i++) vorn_string_push_back(out, component[i]);
        }
        if (*p == '\0') return true;
        component = p + 1;
    }
}

bool extract_file(TarArchive* archive, const char* path) {
    File* file = storage_file_alloc(archive->storage);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));

    bool opened = false;
    FS_Error open_error = FSE_OK;
    // attempts_left counts down from 9 to 0, so the log line shows how many tries remain.
    for (int attempts_left = kOpenAttempts - 1; attempts_left >= 0; attempts_left--) {
        if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            opened = true;
            break;
        }
        // Taken before the close, because this is the error reported when every try fails.
        open_error = storage_file_get_error(file);
        VORN_LOG_W(kTag, "Failed to open '%s', reties: %d", path, attempts_left);
        // A failed open still holds the handle, so it is released before the next try.
        storage_file_close(file);
        vorn_delay_ms(kOpenRetryDelayMs);
    }

    if (!opened) VORN_LOG_E(kTag, "Failed to open '%s': %s", path, storage_error_get_desc(open_error));

    bool ok = opened;
    // Copies until microtar reports that the entry's data is used up; a read of 0 or below ends
    // the entry with a failure.
    while (ok && !mtar_eof_data(&archive->tar)) {
        const int got = mtar_read_data(&archive->tar, buffer, kCopyBufferSize);
        if (got <= 0) {
            VORN_LOG_E(kTag, "Failed to read data for '%s'", path);
            ok = false;
            break;
        }
        // a short write (card full, card gone) would leave a cut file
        const size_t put = storage_file_write(file, buffer, static_cast<size_t>(got));
        if (put != static_cast<size_t>(got)) {
            const FS_Error error = storage_file_get_error(file);
            // the file system stores what fits and reports no error when
            // the volume runs out of clusters
            VORN_LOG_E(kTag, "Failed to write '%s': %s", path,
                       error == FSE_OK ? "no room left on the card" : storage_error_get_desc(error));
            ok = false;
        }
    }
    // A failed close also fails the extraction, so the file is removed below.
    if (opened && !storage_file_close(file)) ok = false;
    storage_file_free(file);
    free(buffer);
    // a cut file is worse than none: no manifest lists it, so no later
    // update would remove it
    if (opened && !ok) {
        const FS_Error error = storage_common_remove(archive->storage, path);
        // A file that is already gone is not logged as a removal failure.
        if (error != FSE_OK && error != FSE_NOT_EXIST) {
            VORN_LOG_E(kTag, "Failed to remove the cut file '%s': %s", path, storage_error_get_desc(error));
        }
    }
    return ok;
}

// A unit of 0 returns the value unchanged, which is how a cluster size of 0 means no rounding.
// Example: 1000 with unit 512 gives 1024.
uint64_t round_up(uint64_t value, uint64_t unit) {
    return unit == 0 ? value : (value + unit - 1) / unit * unit;
}

// Directory entries a name takes: a short entry and long-name entries of 13
// characters (FAT), or three entries and 15 characters a name entry
// (exFAT); the larger of the two, in bytes.
uint64_t directory_entry_bytes(const VornString* relative) {
    const char* name = vorn_string_get_cstr(relative);
    const char* slash = strrchr(name, '/');
    const size_t length = strlen(slash != nullptr ? slash + 1 : name);
    // Only the last component counts. Example: "fonts/a.txt" has 5 characters, so (5+12)/13 = 1
    // and 32*(2+1) = 96 bytes; 14 characters give 128.
    return 32 * (2 + (length + 12) / 13);
}

// `entry_bytes` collects name entries over the whole walk and is rounded to clusters once at the
// end; `plain` enables the size check on each entry.
struct ArchiveCheckContext {
    TarArchive* archive;
    const char* destination;
    VornString* target;  // scratch: an entry's path in the destination
    bool plain;
    uint64_t archive_size;
    uint32_t cluster_size;
    uint64_t entry_bytes;
    TarArchiveCheck* result;
};

int archive_check_foreach_cb(mtar_t* tar, const mtar_header_t* header, void* param) {
    (void)tar;
    ArchiveCheckContext* check = static_cast<ArchiveCheckContext*>(param);
    TarArchive* archive = check->archive;
    const bool is_directory = header->type == MTAR_TDIR;
    // A type byte of 0 is also taken as a regular file.
    const bool is_file = header->type == MTAR_TREG || header->type == 0;

    // a compressed stream shows a short entry when it is decoded; a plain
    // file is measured before anything is read
    if (check->plain) {
        // The file position here is taken as the start of the entry's data. Example with 512-byte
        // records: data at 512 and size 1000 round to 1024, so the archive must hold at least 1536
        // bytes.
        const uint64_t data_start = storage_file_tell(archive->stream);
        if (data_start + round_up(header->size, MTAR_RECORD_SIZE) > check->archive_size) {
            VORN_LOG_E(kTag, "entry \"%s\": its %u bytes reach beyond the end of the archive", header->name,
                       header->size);
            return kVisitFailed;
        }
    }
    // The size check above covers every entry type, including those skipped here.
    if (!is_directory && !is_file) return MTAR_ESUCCESS;

    VornString* relative = vorn_string_alloc();
    bool ok = entry_relative_path(header->name, relative);
    if (ok && is_file && vorn_string_empty(relative)) {
        VORN_LOG_E(kTag, "refusing entry \"%s\": no file name", header->name);
        ok = false;
    }
    if (ok && is_file) {
        // file names compare without regard to case on the card
        path_concat(check->destination, vorn_string_get_cstr(relative), check->target);
        // Compared without regard to case because the card's file names are.
        if (strcasecmp(vorn_string_get_cstr(check->target), vorn_string_get_cstr(archive->path)) == 0) {
            VORN_LOG_E(kTag, "refusing entry \"%s\": it would overwrite the archive itself", header->name);
            ok = false;
        }
    }
    // An empty name (the destination itself) adds nothing to the counts or to the room figure.
    if (ok && !vorn_string_empty(relative)) {
        TarArchiveCheck* result = check->result;
        check->entry_bytes += directory_entry_bytes(relative);
        if (is_directory) {
            result->directories++;
            result->needed_bytes += check->cluster_size;
        } else {
            result->files++;
            result->file_bytes += header->size;
            // Example: 5000 bytes with 4096-byte clusters needs 8192; an empty file needs nothing.
            result->needed_bytes += round_up(header->size, check->cluster_size);
        }
    }
    vorn_string_free(relative);
    return ok ? MTAR_ESUCCESS : kVisitFailed;
}

int archive_extract_foreach_cb(mtar_t* tar, const mtar_header_t* header, void* param) {
    (void)tar;
    TarArchiveDirectoryOpParams* op_params = static_cast<TarArchiveDirectoryOpParams*>(param);
    TarArchive* archive = op_params->archive;
    const bool is_directory = header->type == MTAR_TDIR;
    const bool is_file = header->type == MTAR_TREG || header->type == 0;

    // The filter sees the raw header name, before it is made relative.
    if (archive->unpack_cb != nullptr && !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        VORN_LOG_W(kTag, "filter: skipping entry \"%s\"", header->name);
        // A skipped entry returns success, so the walk goes on.
        return MTAR_ESUCCESS;
    }

    if (is_directory) {
        VornString* relative = vorn_string_alloc();
        bool ok = entry_relative_path(header->name, relative);
        // the destination itself ("/", "./"): nothing to create
        if (ok && !vorn_string_empty(relative)) {
            VornString* full_path = vorn_string_alloc();
            path_concat(op_params->work_dir, vorn_string_get_cstr(relative), full_path);
            ok = storage_simply_mkdir(archive->storage, vorn_string_get_cstr(full_path));
            if (!ok) VORN_LOG_E(kTag, "Failed to create directory '%s'", vorn_string_get_cstr(full_path));
            vorn_string_free(full_path);
        }
        vorn_string_free(relative);
        return ok ? MTAR_ESUCCESS : kVisitFailed;
    }

    if (is_file) {
        VORN_LOG_D(kTag, "Extracting %u bytes to '%s'", header->size, header->name);
        VornString* name = vorn_string_alloc();
        bool ok = entry_relative_path(header->name, name);
        if (ok && op_params->converter != nullptr) {
            op_params->converter(name);
            // the converter's name is held to the same rule
            VornString* converted = vorn_string_alloc_set_str(vorn_string_get_cstr(name));
            ok = entry_relative_path(vorn_string_get_cstr(converted), name);
            vorn_string_free(converted);
        }
        if (ok && vorn_string_empty(name)) {
            VORN_LOG_E(kTag, "refusing entry \"%s\": no file name", header->name);
            ok = false;
        }
        if (ok) {
            VornString* full_path = vorn_string_alloc();
            path_concat(op_params->work_dir, vorn_string_get_cstr(name), full_path);
            ok = extract_file(archive, vorn_string_get_cstr(full_path));
            vorn_string_free(full_path);
        }
        vorn_string_free(name);
        return ok ? MTAR_ESUCCESS : kVisitFailed;
    }

    // Other entry types, such as links, are logged and passed over without failing the unpack.
    VORN_LOG_W(kTag, "not extracting unsupported type \"%s\"", header->name);
    return MTAR_ESUCCESS;
}

}  // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    vorn_check(storage != nullptr);
    TarArchive* archive = static_cast<TarArchive*>(malloc(sizeof(TarArchive)));
    // Zeroing leaves the reader not open and no filter set.
    memset(archive, 0, sizeof(TarArchive));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    archive->path = vorn_string_alloc();
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    archive_of(archive);
    // mtar_close runs the table's close, which closes the file and, in compressed mode, frees the
    // decoder.
    if (mtar_is_open(&archive->tar)) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    vorn_string_free(archive->path);
    free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    archive_of(archive);
    vorn_check(path != nullptr);
    // A second open is refused while an archive is open.
    if (mtar_is_open(&archive->tar)) return false;

    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    char tar_access;
    switch (mode) {
        case TarOpenModeRead:
        case TarOpenModeReadHeatshrink:
            access_mode = FSAM_READ;
            open_mode = FSOM_OPEN_EXISTING;
            tar_access = MTAR_ACCESS_READ;
            break;
        case TarOpenModeWrite:
            access_mode = FSAM_WRITE;
            open_mode = FSOM_CREATE_ALWAYS;
            tar_access = MTAR_ACCESS_WRITE;
            break;
        default: return false;
    }

    if (!storage_file_open(archive->stream, path, access_mode, open_mode)) {
        VORN_LOG_E(kTag, "Failed to open archive '%s': %s", path,
                   storage_error_get_desc(storage_file_get_error(archive->stream)));
        // a failed open still holds the handle: release it
        storage_file_close(archive->stream);
        return false;
    }

    // Recorded only after the file has opened; the check compares entry targets with it.
    vorn_string_set_str(archive->path, path);
    if (mode != TarOpenModeReadHeatshrink) {
        mtar_init(&archive->tar, tar_access, &filesystem_ops, archive->stream);
        return true;
    }
    if (!open_heatshrink(archive)) {
        VORN_LOG_E(kTag, "Cannot read '%s' as a compressed archive", path);
        // open_heatshrink leaves the file open on failure, so it is closed here.
        storage_file_close(archive->stream);
        return false;
    }
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    archive_of(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    archive_of(archive);
    vorn_check(destination != nullptr);
    VORN_LOG_I(kTag, "Restoring '%s'", destination);
    TarArchiveDirectoryOpParams params = {archive, destination, converter};
    const int result = mtar_foreach(&archive->tar, archive_extract_foreach_cb, &params);
    // kVisitFailed was already logged by the visitor; only reader errors are logged here.
    if (result != MTAR_ESUCCESS && result != kVisitFailed) {
        VORN_LOG_E(kTag, "Failed to read archive: %s", mtar_strerror(result));
    }
    return result == MTAR_ESUCCESS;
}

bool tar_archive_check(TarArchive* archive, const char* destination, uint32_t cluster_size, TarArchiveCheck* result) {
    archive_of(archive);
    vorn_check(destination != nullptr);
    vorn_check(result != nullptr);
    *result = {};
    if (!mtar_is_open(&archive->tar) || mtar_access_mode(&archive->tar) != MTAR_ACCESS_READ) return false;

    ArchiveCheckContext check = {
        .archive = archive,
        .destination = destination,
        .target = vorn_string_alloc(),
        .plain = archive->tar.ops == &filesystem_ops,
        .archive_size = storage_file_size(archive->stream),
        .cluster_size = cluster_size,
        .entry_bytes = 0,
        .result = result,
    };
    const int status = mtar_foreach(&archive->tar, archive_check_foreach_cb, &check);
    if (status != MTAR_ESUCCESS && status != kVisitFailed) {
        VORN_LOG_E(kTag, "Archive is damaged near byte %u of its tar stream: %s", archive->tar.pos,
                   mtar_strerror(status));
    }
    vorn_string_free(check.target);
    // Name entries are rounded once for all names. Example: 40 names of 96 bytes make 3840, which
    // becomes 4096 with 4096-byte clusters.
    result->needed_bytes += round_up(check.entry_bytes, cluster_size);
    return status == MTAR_ESUCCESS;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    archive_of(archive);
    if (!mtar_is_open(&archive->tar) || mtar_access_mode(&archive->tar) == MTAR_ACCESS_WRITE) return false;
    // In compressed mode this is the position in the compressed file, which can include bytes the
    // decoder has buffered but not yet decoded.
    if (processed != nullptr) *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    if (total != nullptr) *total = static_cast<int32_t>(storage_file_size(archive->stream));
    return true;
}
