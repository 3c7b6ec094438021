#include "relationships.h"

#include "host/pkg.h"
#include "host/ut.h"
#include "io_objects.h"
#include "part_names.h"

namespace xpspkg {

namespace {

constexpr char kRelationshipsNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr uint32_t kNamespaceId = 1;
constexpr uint32_t kRelationshipTag = 1;
const UTXMLTAGMAP kTags[] = {{kRelationshipTag, "Relationship"}, {2, "Relationships"}};

// The reader's state, freed however the reading ends.
struct XmlReader {
    alignas(8) uint8_t state[UTXML_STATE_SIZE] = {};
    bool started = false;
    ~XmlReader() {
        if (started) UTXMLDeInit(state);
    }
};

std::u16string Attribute(void* state, const char* name) {
    const char16_t* value = nullptr;
    uint32_t length = 0;
    if (UTXMLGetAttribute(state, kNamespaceId, name, &value, &length) != UTXML_OK || !value) return {};
    return DecodeReferences(std::u16string_view(value, length ? length - 1 : 0));
}

}  // namespace

int16_t ReadRelationships(const uint8_t* data, uint64_t size, std::vector<Relationship>* relationships) {
    MemoryIo io;
    InitMemoryIo(io, data, size, nullptr, true);
    XmlReader reader;
    if (UTXMLInit(reader.state, &io.ops) != UTXML_OK) return PKGERR_CORRUPT;
    reader.started = true;
    if (UTXMLAddTagMap(reader.state, kRelationshipsNamespace, kNamespaceId, kNamespaceId, kTags, 2) != UTXML_OK)
        return PKGERR_CORRUPT;
    while (true) {
        UTXMLTAG tag{};
        int16_t rc = UTXMLReadNextTag(reader.state, &tag, 0);
        if (rc == UTXML_AGAIN) continue;
        if (rc == UTXML_END) return 0;
        if (rc != UTXML_OK) return rc == UTXML_NOMEMORY ? PKGERR_NOMEMORY : PKGERR_CORRUPT;
        if ((tag.flags & UTXML_ENDTAG) || tag.namespaceId != kNamespaceId || tag.tagId != kRelationshipTag) continue;
        Relationship relationship;
        relationship.id = Attribute(reader.state, "Id");
        relationship.type = Attribute(reader.state, "Type");
        relationship.target = Attribute(reader.state, "Target");
        relationship.external = EqualsIgnoringCase(Attribute(reader.state, "TargetMode"), "External");
        relationships->push_back(std::move(relationship));
    }
}

}  // namespace xpspkg
