// Packages and their parts.
//
// A part owns its bytes (inflated at opening, or as they are read: see
// OpenPart) and its I/O object, and keeps the package's state alive: a part
// still open at PKGDeinit stays readable until PKGCloseFile, its bytes all
// inflated then, but names can no longer be opened relative to it
// (PKGERR_BADARG), since the archive is gone with the host's file.
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "archive.h"
#include "core_properties.h"
#include "host/pkg.h"
#include "host/so.h"
#include "io_objects.h"
#include "part_names.h"
#include "relationships.h"

namespace xpspkg {

struct PackageState {
    std::unique_ptr<Archive> archive;  // null once the package has ended
};

}  // namespace xpspkg

struct PKGPACKAGE {
    std::shared_ptr<xpspkg::PackageState> state;
};

struct PKGPART {
    xpspkg::MemoryIo io;  // the part's own I/O object: its Close does nothing
    std::shared_ptr<xpspkg::PackageState> package;
    std::string name;  // absolute part name
};

namespace xpspkg {

namespace {

// Runs an operation so that no exception leaves the library.
template <class Operation>
int16_t Guarded(Operation operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return PKGERR_NOMEMORY;
    } catch (...) {
        return PKGERR_CORRUPT;
    }
}

std::u16string_view TrimSpaces(std::u16string_view text) {
    auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Whether inflated bytes begin as XML text does: with '<', a byte order
// mark or white space, or as UTF-16 without a mark.
bool BeginsLikeXml(const uint8_t* bytes, uint64_t size) {
    if (size == 0) return true;
    switch (bytes[0]) {
        case '<':
        case 0xEF:
        case 0xFE:
        case 0xFF:
        case ' ':
        case '\t':
        case '\r':
        case '\n': return true;
        case 0: return size >= 2 && bytes[1] == '<';
        default: return false;
    }
}

// Parts up to this size are inflated whole at opening, whatever they hold:
// a look at the first bytes of a deflated part costs as much as inflating
// some ten kilobytes of it whole.
constexpr uint64_t kDefaultWholePartSize = 256 * 1024;
std::atomic<uint64_t> gWholePartSize{kDefaultWholePartSize};

// An XML part, which its reader takes whole, is inflated whole at opening,
// so that a damaged one fails to open; its first two bytes tell. Any other
// part (a font, of which only a few tables are read) larger than
// gWholePartSize is inflated as far as it is read.
int16_t OpenPart(const std::shared_ptr<PackageState>& state, const PartEntry& entry, PKGFILE* part) {
    std::shared_ptr<Inflation> inflation;
    if (int16_t rc = state->archive->StartInflation(entry, &inflation)) return rc;
    bool whole = inflation->Size() <= gWholePartSize.load(std::memory_order_relaxed);
    if (!whole) {
        if (int16_t rc = inflation->Peek(2)) return rc;
        whole = BeginsLikeXml(inflation->Bytes().get(), inflation->Size());
    }
    if (whole) {
        if (int16_t rc = inflation->Reach(inflation->Size())) return rc;
    }
    auto opened = std::unique_ptr<PKGPART>(new (std::nothrow) PKGPART{});
    if (!opened) return PKGERR_NOMEMORY;
    InitMemoryIo(opened->io, inflation->Bytes().get(), inflation->Size(), inflation->Bytes(), true);
    if (!whole) {
        state->archive->FinishAtClose(inflation);
        opened->io.inflation = std::move(inflation);
    }
    opened->package = state;
    opened->name = entry.name;
    *part = opened.release();
    return 0;
}

// The relationships whose source is the named part ("/" for the package).
// PKGERR_NOTFOUND when it has none; after a break in the markup, the
// relationships before it with PKGERR_CORRUPT.
int16_t LoadRelationships(const PackageState& state, std::string_view sourceName,
                          std::vector<Relationship>* relationships) {
    const PartEntry* entry = state.archive->Find(RelationshipsPartName(sourceName));
    if (!entry) return PKGERR_NOTFOUND;
    std::shared_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (int16_t rc = state.archive->Inflate(*entry, &bytes, &size)) return rc;
    return ReadRelationships(bytes.get(), size, relationships);
}

// The part name a relationship's target gives, resolved against its source.
int16_t RelationshipTarget(const Relationship& relationship, std::string_view sourceName, std::string* partName) {
    if (relationship.external) return PKGERR_EXTERNAL;
    std::string target;
    if (!Utf16ToUtf8(TrimSpaces(relationship.target), &target)) return PKGERR_BADNAME;
    return ResolveTarget(target, sourceName, partName);
}

// The package relationship of the type: 0 and its target's part name.
int16_t FindPackageRelationship(const PackageState& state, const char* type, bool openXpsFallback,
                                std::string* partName) {
    std::vector<Relationship> relationships;
    int16_t loaded = LoadRelationships(state, "/", &relationships);
    if (loaded == PKGERR_NOTFOUND) return PKGERR_NORELATIONSHIP;
    if (loaded && relationships.empty()) return loaded;
    for (const char* wanted : {type, openXpsFallback ? PKG_RELTYPE_OXPS_FIXEDREPRESENTATION : nullptr}) {
        if (!wanted) break;
        const Relationship* external = nullptr;
        for (const Relationship& relationship : relationships) {
            if (!EqualsIgnoringCase(TrimSpaces(relationship.type), wanted)) continue;
            if (relationship.external) {
                if (!external) external = &relationship;
                continue;
            }
            return RelationshipTarget(relationship, "/", partName);
        }
        if (external) return PKGERR_EXTERNAL;
    }
    return loaded ? loaded : PKGERR_NORELATIONSHIP;
}

}  // namespace

}  // namespace xpspkg

using namespace xpspkg;

extern "C" PKG_API int16_t PKGInit(HIOFILE file, PKGHANDLE* package) {
    if (!package) return PKGERR_BADARG;
    *package = nullptr;
    if (!file || !file->Read || !file->Seek || !file->Tell || !file->Query || !file->Seek64 || !file->Tell64)
        return PKGERR_BADARG;
    return Guarded([&]() -> int16_t {
        auto state = std::make_shared<PackageState>();
        if (int16_t rc = Archive::Open(file, &state->archive)) return rc;
        *package = new PKGPACKAGE{std::move(state)};
        return 0;
    });
}

extern "C" PKG_API int16_t PKGOpenFileByType(PKGFILE* part, uint32_t, const char* relationshipType, PKGHANDLE package) {
    if (!part) return PKGERR_BADARG;
    *part = nullptr;
    if (!relationshipType || !package || !package->state->archive) return PKGERR_BADARG;
    return Guarded([&]() -> int16_t {
        const PackageState& state = *package->state;
        bool fallback = std::string_view(relationshipType) == PKG_RELTYPE_FIXEDREPRESENTATION;
        std::string name;
        if (int16_t rc = FindPackageRelationship(state, relationshipType, fallback, &name)) return rc;
        const PartEntry* entry = state.archive->Find(name);
        if (!entry) return PKGERR_NOTFOUND;
        return OpenPart(package->state, *entry, part);
    });
}

extern "C" PKG_API int16_t PKGOpenFileByTarget(PKGFILE* part, const char16_t* target, PKGFILE relativeTo) {
    if (!part) return PKGERR_BADARG;
    *part = nullptr;
    if (!target || !relativeTo || !relativeTo->package->archive) return PKGERR_BADARG;
    return Guarded([&]() -> int16_t {
        const PackageState& state = *relativeTo->package;
        std::u16string written = DecodeReferences(TrimSpaces(std::u16string_view(target)));
        std::string utf8, name;
        if (!Utf16ToUtf8(written, &utf8)) return PKGERR_BADNAME;
        int16_t rc = ResolveTarget(utf8, relativeTo->name, &name);
        if (rc == PKGERR_EXTERNAL) return rc;
        if (rc == 0) {
            if (const PartEntry* entry = state.archive->Find(name)) return OpenPart(relativeTo->package, *entry, part);
        }

        // No such part: the name may be a relationship of the referring part,
        // by Id, or one of its targets that leaves the package.
        std::vector<Relationship> relationships;
        LoadRelationships(state, relativeTo->name, &relationships);
        for (const Relationship& relationship : relationships) {
            if (relationship.id == written) {
                std::string throughName;
                if (int16_t through = RelationshipTarget(relationship, relativeTo->name, &throughName)) return through;
                const PartEntry* entry = state.archive->Find(throughName);
                return entry ? OpenPart(relativeTo->package, *entry, part) : PKGERR_NOTFOUND;
            }
            if (relationship.external && TrimSpaces(relationship.target) == std::u16string_view(written))
                return PKGERR_EXTERNAL;
        }
        return rc ? rc : PKGERR_NOTFOUND;
    });
}

extern "C" PKG_API HIOFILE PKGGetHIOFILE(PKGFILE part) { return part ? &part->io.ops : nullptr; }

extern "C" PKG_API int16_t PKGCloseFile(PKGFILE part) {
    if (!part) return PKGERR_BADARG;
    delete part;
    return 0;
}

extern "C" PKG_API void PKGSetWholePartSize(uint64_t bytes) {
    xpspkg::gWholePartSize.store(bytes ? bytes : xpspkg::kDefaultWholePartSize, std::memory_order_relaxed);
}

extern "C" PKG_API int16_t PKGDeinit(PKGHANDLE package) {
    if (!package) return PKGERR_BADARG;
    package->state->archive.reset();  // parts still open keep their bytes
    delete package;
    return 0;
}

extern "C" PKG_API int16_t MSOXPutDocPropsImp(PKGHANDLE package, uint32_t, void*, void* routineTable, uintptr_t user1,
                                              uintptr_t user2) {
    if (!package || !routineTable || !package->state->archive) return PKGERR_BADARG;
    auto send = reinterpret_cast<SoPutDocPropertyRtn>(static_cast<SORTN*>(routineTable)[SO_PUTDOCPROPERTY - 1]);
    if (!send) return 0;
    std::u16string values[kPropertyCount];
    int16_t read = Guarded([&]() -> int16_t {
        const PackageState& state = *package->state;
        std::string name;
        int16_t rc = FindPackageRelationship(state, PKG_RELTYPE_CORE_PROPERTIES, false, &name);
        if (rc == PKGERR_NORELATIONSHIP) return 0;
        if (rc) return rc;
        const PartEntry* entry = state.archive->Find(name);
        if (!entry) return PKGERR_NOTFOUND;
        std::shared_ptr<uint8_t[]> bytes;
        uint64_t size = 0;
        if ((rc = state.archive->Inflate(*entry, &bytes, &size))) return rc;
        return ReadCoreProperties(bytes.get(), size, values);
    });
    for (int id = 1; id < kPropertyCount; ++id)
        if (!values[id].empty()) send(uint32_t(id), values[id].data(), uint32_t(values[id].size()), user1, user2);
    return read;
}
