// The XML reader allocates nothing per tag once its buffers have grown, and
// reports a failing I/O object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "host/ut.h"

namespace {
std::atomic<long> gAllocations{0};
}

// Counts every allocation of the process, the reader's included. GCC sees
// the replaced pair inlined into each other and warns of a mismatch that is
// not one: both sides are malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++gAllocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct MemoryIo {
    IOFILE io;
    std::string data;
    bool failRead = false;
};

IOERR Query(HIOFILE io, uint32_t selector, void* value) {
    auto* self = reinterpret_cast<MemoryIo*>(io);
    if (selector != IOQUERY_MEMORY || self->failRead) return IOERR_UNKNOWN;
    auto* m = static_cast<IOMEMORY*>(value);
    m->data = reinterpret_cast<const uint8_t*>(self->data.data());
    m->size = self->data.size();
    return IOERR_OK;
}
IOERR FailingRead(HIOFILE, uint8_t*, uint32_t, uint32_t* got) {
    *got = 0;
    return IOERR_IO;
}
IOERR Seek(HIOFILE, uint16_t, uint32_t) { return IOERR_OK; }

TEST(XmlReaderMemory, NoAllocationPerTagInTheSteadyState) {
    MemoryIo io{};
    io.io.Query = Query;
    std::string page = "<FixedPage xmlns='" UTXML_NS_XPS_URI "' xmlns:x='urn:x' Width='816' Height='1056'>";
    for (int i = 0; i < 1000; ++i)
        page += "<Canvas x:Key='k'><Path Data='M 0,0 L 10,10 \xC3\xA9' Fill='#FF000000'/><Glyphs UnicodeString='&amp;x'>"
                "</Glyphs><!-- c --></Canvas>";
    page += "</FixedPage>";
    io.data = page;
    static const UTXMLTAGMAP map[] = {{1, "Canvas"}, {2, "FixedPage"}, {3, "Glyphs"}, {4, "Path"}};
    alignas(8) unsigned char state[UTXML_STATE_SIZE] = {};
    ASSERT_EQ(0, UTXMLInit(state, &io.io));
    ASSERT_EQ(0, UTXMLAddTagMap(state, UTXML_NS_XPS_URI, UTXML_NS_XPS, UTXML_NS_XPS, map, 4));
    UTXMLTAG tag;
    long before = 0;
    int tags = 0;
    int16_t rc;
    while ((rc = UTXMLReadNextTag(state, &tag, 0)) == 0) {
        if (++tags == 200) before = gAllocations.load();
        if (tag.flags & UTXML_ENDTAG) continue;
        uint32_t ns, length;
        const char16_t *name, *value;
        uint64_t spare;
        while (UTXMLGetNextAttribute(state, &ns, &name, &value, &spare, &length) == 0) {
        }
        UTXMLGetAttribute(state, UTXML_NS_XPS, "Data", &value, &length);
    }
    EXPECT_EQ(UTXML_END, rc);
    EXPECT_EQ(6002, tags);
    EXPECT_EQ(before, gAllocations.load());
    UTXMLDeInit(state);
}

TEST(XmlReaderMemory, FailingReadIsAnIoError) {
    MemoryIo io{};
    io.io.Query = Query;
    io.io.Read = FailingRead;
    io.io.Seek = Seek;
    io.failRead = true;
    alignas(8) unsigned char state[UTXML_STATE_SIZE] = {};
    EXPECT_EQ(UTXML_IO, UTXMLInit(state, &io.io));
    EXPECT_EQ(UTXML_OK, UTXMLDeInit(state));
}

}  // namespace
