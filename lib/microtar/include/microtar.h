// Reader of POSIX ustar archives over caller-supplied stream operations.
//
// Written for this project from the published archive format; it offers the
// mtar_* calls the firmware uses under their usual names.
//
// The archive is a sequence of 512-byte records: each entry is a header
// record followed by its data, padded to a whole record; the archive ends
// with a record of zero bytes (the null record). The reader
//  - verifies each header's checksum (the sum of the header's bytes with the
//    checksum field counted as spaces): a wrong sum is an error, not an entry;
//  - reads numbers as octal (leading spaces, digits 0-7, then NUL or space);
//    a field that is not octal, or a size that would carry the archive past
//    4 GiB, is an error;
//  - takes an entry's name from the 100-byte name field alone (the ustar
//    prefix field is not used), so names have at most 100 bytes;
//  - reports every entry with its type byte (MTAR_T*), including types it
//    does not interpret (long-name and extended headers of other formats).
// A stream that ends before the null record (a truncated archive) ends the
// walk with the stream's read error.
//
// The stream is reached only through the four operations given to
// mtar_init; the reader asks for exact byte counts and treats any other
// answer as a failure.
//
// Use:
//   mtar_t tar;
//   mtar_init(&tar, MTAR_ACCESS_READ, &ops, stream);
//   int err = mtar_foreach(&tar, visit, context);  // visit reads data with mtar_read_data
//   mtar_close(&tar);
#ifndef CORVANE_MICROTAR_H
#define CORVANE_MICROTAR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results. The stream operations return these codes too.
enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,     // misuse: not open, wrong access mode, null argument
    MTAR_EOPENFAIL = -2,    // the stream could not be opened (for stream operations that open)
    MTAR_EREADFAIL = -3,    // a read returned fewer bytes than asked (or failed)
    MTAR_EWRITEFAIL = -4,   // a write stored fewer bytes than given (or failed)
    MTAR_ESEEKFAIL = -5,    // a seek failed
    MTAR_EBADCHKSUM = -6,   // a header's checksum is wrong or unreadable
    MTAR_ENULLRECORD = -7,  // the end-of-archive record
    MTAR_EBADNUMBER = -8,   // a numeric header field is not octal or out of range
};

// Entry types (the header's type byte).
enum {
    MTAR_TREG = '0',           // regular file (a zero byte also means a regular file)
    MTAR_TLNK = '1',           // hard link
    MTAR_TSYM = '2',           // symbolic link
    MTAR_TCHR = '3',           // character device
    MTAR_TBLK = '4',           // block device
    MTAR_TDIR = '5',           // directory
    MTAR_TFIFO = '6',          // named pipe
    MTAR_TCONT = '7',          // contiguous file
    MTAR_TGNU_LONGNAME = 'L',  // GNU: the next entry's long name
    MTAR_TGNU_LONGLINK = 'K',  // GNU: the next entry's long link name
    MTAR_TPAX_NEXT = 'x',      // pax: extended header of the next entry
    MTAR_TPAX_GLOBAL = 'g',    // pax: global extended header
};

// Access modes (mtar_init).
#define MTAR_ACCESS_READ 'r'
#define MTAR_ACCESS_WRITE 'w'

#define MTAR_RECORD_SIZE 512u
#define MTAR_NAME_MAX 100u

// Stream operations. `stream` is the context given to mtar_init.
//  read:  fill data with exactly `size` bytes from the current position;
//         return `size`, or a negative MTAR_E* code (MTAR_EREADFAIL).
//  write: store exactly `size` bytes; return `size` or MTAR_EWRITEFAIL.
//  seek:  move to the absolute offset; return 0 or MTAR_ESEEKFAIL.
//  close: release the stream; return 0 or a negative code.
typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

// One entry's header, decoded.
typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned group;
    unsigned size;                     // bytes of data
    unsigned mtime;                    // seconds since 1970
    unsigned type;                     // the type byte: MTAR_T*, or 0 for an old-style regular file
    char name[MTAR_NAME_MAX + 1];      // the name field, NUL-terminated
    char linkname[MTAR_NAME_MAX + 1];  // the link-name field, NUL-terminated
} mtar_header_t;

// Archive state. Fields are private to the reader.
typedef struct mtar_t {
    const mtar_ops_t* ops;
    void* stream;
    char access;
    bool is_open;
    unsigned pos;             // stream offset of the next read
    unsigned remaining_data;  // unread data bytes of the current entry
    unsigned next_header;     // stream offset of the entry after the current one
    mtar_header_t header;     // the current entry
} mtar_t;

// Visit of one entry in mtar_foreach: 0 goes on with the next entry, any
// other value ends the walk and is returned by mtar_foreach.
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* param);

// Binds the archive state to a stream; access is MTAR_ACCESS_READ or
// MTAR_ACCESS_WRITE. The stream is expected at offset 0. MTAR_ESUCCESS, or
// MTAR_EFAILURE for a null argument or another access mode.
int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream);

// Closes the stream through the close operation (once) and returns its
// result; the state is then closed. MTAR_EFAILURE if it was not open.
int mtar_close(mtar_t* tar);

bool mtar_is_open(const mtar_t* tar);

// The access mode given to mtar_init (0 for a null or closed state).
char mtar_access_mode(const mtar_t* tar);

// Seeks to the start of the archive and visits each entry's header in
// archive order until the null record: MTAR_ESUCCESS there. A header
// error, a stream error or a visit's non-zero result ends the walk and is
// returned. During a visit the entry's data can be read with
// mtar_read_data; the walk then goes on from the next header wherever the
// visit left the stream. Read access only.
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* param);

// Reads up to `size` bytes of the current entry's data (never past its
// end) into ptr. Returns the count read (0 once all data was read) or a
// negative MTAR_E* code. Only between a visit's start and its end.
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);

// True when all data of the current entry has been read (or there is no
// current entry).
bool mtar_eof_data(const mtar_t* tar);

// A short English text for an MTAR_E* code, for logs.
const char* mtar_strerror(int err);

#ifdef __cplusplus
}
#endif

#endif  // CORVANE_MICROTAR_H
