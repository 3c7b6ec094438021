// Part names: lookup keys, interleaved piece names, and the resolution of
// relationship and markup targets.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace xpspkg {

// The key a part is found by: no leading '/', %XX escapes decoded, ASCII
// letters in lower case. Item names and resolved targets meet as keys.
std::string PartKey(std::string_view name);

// "base/[n].piece" or "base/[n].last.piece" (case-insensitive): true with the
// pieces of the name.
struct PieceName {
    std::string_view base;
    uint32_t index;
    bool last;
};
bool ParsePieceName(std::string_view itemName, PieceName* piece);

// Resolves a target (UTF-8) against the absolute name of the part it comes
// from ("/" for the package itself) into an absolute part name. 0, or
// PKGERR_EXTERNAL for a target that leaves the package (a scheme, "//host",
// "\\host") and PKGERR_BADNAME for one that is no part name (empty, a bare
// fragment, ".." above the root).
int16_t ResolveTarget(std::string_view target, std::string_view sourceName, std::string* partName);

// The relationships part of a part: "/a/b.xml" gives "/a/_rels/b.xml.rels",
// "/" gives "/_rels/.rels".
std::string RelationshipsPartName(std::string_view partName);

// UTF-16 to UTF-8; false for an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view text, std::string* utf8);

// Entity and character references decoded (&amp; &lt; &gt; &quot; &apos;
// &#N; &#xH;); anything that is no well-formed reference stays as written.
std::u16string DecodeReferences(std::u16string_view text);

// True when the texts are equal, ASCII letters compared without case.
bool EqualsIgnoringCase(std::u16string_view text, std::string_view ascii);

}  // namespace xpspkg
