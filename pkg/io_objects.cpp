// I/O objects over memory and over files.
//
// Both kinds behave like a read-only file: Read gives fewer bytes than asked
// at the end and, once nothing is left, a count of 0 with IOERR_EOF; a seek
// may go past the end (later reads then find nothing), never before the
// start; Write writes nothing and fails with IOERR_IO. Query answers
// IOQUERY_64BIT with 0, and IOQUERY_MEMORY only for objects over memory.
#include "io_objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "archive.h"
#include "host/pkg.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

// Windows' counterparts: a descriptor that child processes do not inherit,
// and a read at an offset through the descriptor's own handle (which also
// keeps the C runtime's text mode out of the way).
#define O_CLOEXEC O_NOINHERIT
static_assert(sizeof(off_t) == 8, "files past 4 GiB");
static ssize_t pread(int fd, void* destination, size_t count, off_t offset) {
    OVERLAPPED at = {};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD got = 0;
    if (ReadFile(HANDLE(_get_osfhandle(fd)), destination, DWORD(count), &got, &at)) return ssize_t(got);
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
}
#endif

namespace xpspkg {

IOERR SeekTarget(int64_t current, int64_t end, uint16_t origin, int64_t offset, int64_t* result) {
    int64_t from;
    switch (origin) {
        case IOSEEK_SET: from = 0; break;
        case IOSEEK_CUR: from = current; break;
        case IOSEEK_END: from = end; break;
        default: return IOERR_BADPARAM;
    }
    int64_t target;
    if (__builtin_add_overflow(from, offset, &target) || target < 0) return IOERR_BADPARAM;
    *result = target;
    return IOERR_OK;
}

namespace {

IOERR Tell32(int64_t position, uint32_t* value) {
    if (!value) return IOERR_BADPARAM;
    if (position > int64_t(UINT32_MAX)) return IOERR_BADPARAM;  // does not fit: use Tell64
    *value = uint32_t(position);
    return IOERR_OK;
}

IOERR WriteNothing(HIOFILE, const uint8_t*, uint32_t, uint32_t* put) {
    if (put) *put = 0;
    return IOERR_IO;
}

// ---- Memory ----

MemoryIo* AsMemory(HIOFILE io) { return reinterpret_cast<MemoryIo*>(io); }

IOERR MemoryClose(HIOFILE io) {
    if (!io) return IOERR_BADPARAM;
    MemoryIo* self = AsMemory(io);
    if (!self->embedded) delete self;
    return IOERR_OK;
}

IOERR MemoryRead(HIOFILE io, uint8_t* destination, uint32_t count, uint32_t* got) {
    if (!io || !got || (!destination && count)) return IOERR_BADPARAM;
    MemoryIo* self = AsMemory(io);
    *got = 0;
    if (count == 0) return IOERR_OK;
    uint64_t position = uint64_t(self->position);
    if (position >= self->size) return IOERR_EOF;
    uint64_t n = self->size - position;
    if (n > count) n = count;
    if (self->inflation && self->inflation->Reach(position + n) != 0) return IOERR_IO;
    memcpy(destination, self->data + position, size_t(n));
    self->position += int64_t(n);
    *got = uint32_t(n);
    return IOERR_OK;
}

IOERR MemorySeek64(HIOFILE io, uint16_t origin, int64_t position) {
    if (!io) return IOERR_BADPARAM;
    MemoryIo* self = AsMemory(io);
    return SeekTarget(self->position, int64_t(self->size), origin, position, &self->position);
}

IOERR MemorySeek(HIOFILE io, uint16_t origin, uint32_t position) {
    return MemorySeek64(io, origin, Seek32Offset(origin, position));
}

IOERR MemoryTell(HIOFILE io, uint32_t* position) {
    if (!io) return IOERR_BADPARAM;
    return Tell32(AsMemory(io)->position, position);
}

IOERR MemoryTell64(HIOFILE io, int64_t* position) {
    if (!io || !position) return IOERR_BADPARAM;
    *position = AsMemory(io)->position;
    return IOERR_OK;
}

IOERR MemoryQuery(HIOFILE io, uint32_t selector, void* value) {
    if (!io) return IOERR_BADPARAM;
    if (selector == IOQUERY_64BIT) return IOERR_OK;
    if (selector == IOQUERY_MEMORY) {
        if (!value) return IOERR_BADPARAM;
        MemoryIo* self = AsMemory(io);
        if (self->inflation && self->inflation->Reach(self->size) != 0) return IOERR_IO;
        auto* memory = static_cast<IOMEMORY*>(value);
        memory->data = self->data;
        memory->size = self->size;
        return IOERR_OK;
    }
    return IOERR_UNKNOWN;
}

// A duplicate is free-standing: it has its own position and is closed on its
// own. A part's duplicate keeps the part's bytes alive.
IOERR MemoryDuplicate(HIOFILE io, HIOFILE* copy) {
    if (!io || !copy) return IOERR_BADPARAM;
    MemoryIo* self = AsMemory(io);
    MemoryIo* twin = NewMemoryIo(self->data, self->size, self->owner);
    *copy = twin ? &twin->ops : nullptr;
    if (!twin) return IOERR_IO;
    twin->position = self->position;
    twin->inflation = self->inflation;
    return IOERR_OK;
}

// ---- Files ----

// The descriptor is shared by an object and its duplicates.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

struct FileIo {
    IOFILE ops;
    std::shared_ptr<Descriptor> file;
    int64_t position;
};
static_assert(std::is_standard_layout_v<FileIo>);

FileIo* AsFile(HIOFILE io) { return reinterpret_cast<FileIo*>(io); }

IOERR FileClose(HIOFILE io) {
    if (!io) return IOERR_BADPARAM;
    delete AsFile(io);
    return IOERR_OK;
}

IOERR FileRead(HIOFILE io, uint8_t* destination, uint32_t count, uint32_t* got) {
    if (!io || !got || (!destination && count)) return IOERR_BADPARAM;
    FileIo* self = AsFile(io);
    *got = 0;
    if (count == 0) return IOERR_OK;
    uint32_t done = 0;
    while (done < count) {
        size_t want = count - done;
        if (want > (1u << 30)) want = 1u << 30;
        ssize_t n = pread(self->file->fd, destination + done, want, off_t(self->position));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) break;  // report what was read; the next call meets the error
            return IOERR_IO;
        }
        if (n == 0) break;
        done += uint32_t(n);
        self->position += n;
    }
    *got = done;
    return done ? IOERR_OK : IOERR_EOF;
}

IOERR FileSeek64(HIOFILE io, uint16_t origin, int64_t position) {
    if (!io) return IOERR_BADPARAM;
    FileIo* self = AsFile(io);
    int64_t end = 0;
    if (origin == IOSEEK_END) {
        struct stat info;
        if (fstat(self->file->fd, &info) != 0) return IOERR_IO;
        end = int64_t(info.st_size);
    }
    return SeekTarget(self->position, end, origin, position, &self->position);
}

IOERR FileSeek(HIOFILE io, uint16_t origin, uint32_t position) {
    return FileSeek64(io, origin, Seek32Offset(origin, position));
}

IOERR FileTell(HIOFILE io, uint32_t* position) {
    if (!io) return IOERR_BADPARAM;
    return Tell32(AsFile(io)->position, position);
}

IOERR FileTell64(HIOFILE io, int64_t* position) {
    if (!io || !position) return IOERR_BADPARAM;
    *position = AsFile(io)->position;
    return IOERR_OK;
}

IOERR FileQuery(HIOFILE io, uint32_t selector, void*) {
    if (!io) return IOERR_BADPARAM;
    return selector == IOQUERY_64BIT ? IOERR_OK : IOERR_UNKNOWN;
}

IOERR FileDuplicate(HIOFILE io, HIOFILE* copy);

const IOFILE kFileOps = {FileClose, FileRead,      WriteNothing, FileSeek,  FileTell,
                         FileQuery, FileDuplicate, FileSeek64,   FileTell64};

FileIo* NewFileIo(std::shared_ptr<Descriptor> file) {
    FileIo* io = new (std::nothrow) FileIo{kFileOps, std::move(file), 0};
    return io;
}

IOERR FileDuplicate(HIOFILE io, HIOFILE* copy) {
    if (!io || !copy) return IOERR_BADPARAM;
    FileIo* twin = NewFileIo(AsFile(io)->file);
    *copy = twin ? &twin->ops : nullptr;
    if (!twin) return IOERR_IO;
    twin->position = AsFile(io)->position;
    return IOERR_OK;
}

const IOFILE kMemoryOps = {MemoryClose, MemoryRead,      WriteNothing, MemorySeek,  MemoryTell,
                           MemoryQuery, MemoryDuplicate, MemorySeek64, MemoryTell64};

}  // namespace

void InitMemoryIo(MemoryIo& io, const uint8_t* data, uint64_t size, std::shared_ptr<const uint8_t[]> owner,
                  bool embedded) {
    io.ops = kMemoryOps;
    io.data = data;
    io.size = size;
    io.position = 0;
    io.owner = std::move(owner);
    io.embedded = embedded;
}

MemoryIo* NewMemoryIo(const uint8_t* data, uint64_t size, std::shared_ptr<const uint8_t[]> owner) {
    MemoryIo* io = new (std::nothrow) MemoryIo{};
    if (io) InitMemoryIo(*io, data, size, std::move(owner), false);
    return io;
}

}  // namespace xpspkg

using namespace xpspkg;

extern "C" PKG_API HIOFILE PKGOpenFileIO(const char* path) {
    if (!path) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    try {
        FileIo* io = NewFileIo(std::make_shared<Descriptor>(fd));
        return io ? &io->ops : nullptr;  // on failure the shared descriptor has closed fd
    } catch (...) {
        close(fd);  // make_shared failed before the descriptor took fd
        return nullptr;
    }
}

extern "C" PKG_API HIOFILE PKGOpenMemoryIO(const uint8_t* data, size_t size) {
    if (!data && size) return nullptr;
    static const uint8_t empty = 0;
    MemoryIo* io = NewMemoryIo(data ? data : &empty, size, nullptr);
    return io ? &io->ops : nullptr;
}
