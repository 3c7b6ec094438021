#include "font_table.h"

#include <string.h>

#include "../filter/memory.h"
#include "../filter/output.h"
#include "part_reader.h"

#define SFNT_VERSION_TRUETYPE 0x00010000
#define TAG_NAME 0x6E616D65 /* "name" */
#define FIRST_TABLE_RECORD 12
#define TABLE_RECORD_SIZE 16
#define MIN_TABLES 8
/* Any number of spellings name the same part, and each is a value of its
   own. Once the refused parts add up to this, values not yet in the table
   are no longer opened; a real document never comes near it. */
#define REFUSED_FONT_BUDGET (256ull << 20)
/* What a refusal costs at least, however small its part: this also bounds
   the number of refused values to look through. */
#define REFUSED_FONT_MINIMUM (64u << 10)
#define NAME_NO_MEMORY (-2)

static IOERR SkipBytes(PartReader* reader, uint32_t count) {
    return SeekPartReader(reader, PartReaderPosition(reader) + count);
}

/* Whether the last fetch met the end of the part. The directory and name
   records are read forward only, so no later record can hold what is looked
   for: the walks stop there instead of fetching the end marker up to 65535
   times over, each fetch a round of I/O calls. */
static int AtPartEnd(const PartReader* reader) { return reader->filled == 0 && reader->remaining < 0; }

static int HexDigitValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    return -1;
}

/* The six key bytes from the last group of the GUID that ends the part name:
   the hexadecimal digits after the last "-". Digits beyond the six bytes
   have no room and are ignored. */
static void ParseFontKey(const char16_t* value, uint32_t length, uint8_t key[6]) {
    uint32_t dash = length;
    for (uint32_t i = length; i-- > 0;) {
        if (value[i] == u'-') {
            dash = i;
            break;
        }
    }
    if (dash == length || length - dash < 13) return;
    uint32_t k = 0;
    int high = 1;
    for (uint32_t i = dash + 1; i < length && k < 6; i++) {
        int digit = HexDigitValue(value[i]);
        if (digit < 0) break;
        if (high) {
            key[k] = (uint8_t)(digit << 4);
        } else {
            key[k] = (uint8_t)(key[k] | digit);
            k++;
        }
        high = !high;
    }
}

/* An obfuscated font has its first 32 bytes XOR-ed with the GUID of its part
   name; undoing the first six is enough to check the version and learn the
   table count. The first table record and the tag of the second lie in the
   scrambled bytes, so the walk starts at the third record. Returns the
   number of records to examine (0: not accepted), the reader at the third. */
static uint16_t CheckObfuscatedFont(PartReader* reader, const char16_t* value, uint32_t length) {
    uint8_t key[6] = {0, 0, 0, 0, 0, 0};
    uint8_t hdr[6] = {0, 0, 0, 0, 0, 0};
    SeekPartReader(reader, 0);
    for (int i = 0; i < 6; i++) hdr[i] = (uint8_t)ReadPartByte(reader);
    ParseFontKey(value, length, key);
    if ((hdr[0] ^ key[5]) != 0x00 || (hdr[1] ^ key[4]) != 0x01 || (hdr[2] ^ key[3]) != 0x00 ||
        (hdr[3] ^ key[2]) != 0x00)
        return 0;
    uint16_t tables = (uint16_t)((hdr[4] ^ key[1]) * 256 + (hdr[5] ^ key[0]));
    if (tables < MIN_TABLES) return 0;
    SkipBytes(reader, 38);
    return (uint16_t)(tables - 2);
}

/* The family name: the first name record with name ID 1, sent to the host
   under the next font id. 0; -1 when the font gives none; NAME_NO_MEMORY. */
static int32_t DefineFamilyName(PartReader* reader, const char16_t* value, uint32_t length, XpsInstance* inst) {
    uint16_t records;
    if ((uint32_t)ReadBigEndian32(reader) == SFNT_VERSION_TRUETYPE) {
        int32_t tables = ReadBigEndian16(reader);
        records = tables < MIN_TABLES ? 0 : (uint16_t)tables;
        if (SkipBytes(reader, 6) != 0) return -1;
    } else {
        records = CheckObfuscatedFont(reader, value, length);
    }
    if (records == 0) return -1;

    int failed = 0;
    int found = 0;
    for (uint16_t r = 0; r < records && !found; r++) {
        if (failed) return -1;
        if ((uint32_t)ReadBigEndian32(reader) == TAG_NAME)
            found = 1;
        else if (AtPartEnd(reader))
            return -1;
        else
            failed = SkipBytes(reader, TABLE_RECORD_SIZE - 4) != 0;
    }
    if (!found) return -1;
    SkipBytes(reader, 4);
    uint32_t tableOffset = (uint32_t)ReadBigEndian32(reader);
    uint32_t tableLength = (uint32_t)ReadBigEndian32(reader);
    if (tableOffset == 0 || tableLength == 0) return -1;

    SeekPartReader(reader, tableOffset + 2);
    uint16_t count = (uint16_t)ReadBigEndian16(reader);
    int32_t stringOffset = ReadBigEndian16(reader);
    if (count == 0) return -1;

    int32_t platform = 0;
    found = 0;
    for (uint16_t n = 0; n < count && !found; n++) {
        if (failed) return -1;
        platform = ReadBigEndian16(reader);
        SkipBytes(reader, 4);
        if (ReadBigEndian16(reader) == 1)
            found = 1;
        else if (AtPartEnd(reader))
            return -1;
        else
            failed = SkipBytes(reader, 4) != 0;
    }
    if (!found) return -1;

    /* Unicode (0) and Windows (3) names are UTF-16BE; others one unit per byte. */
    int wide = platform == 0 || platform == 3;
    int32_t nameLength = ReadBigEndian16(reader);
    int32_t nameOffset = ReadBigEndian16(reader);
    int32_t units = wide ? nameLength / 2 : nameLength;
    if (units < 0) return -1; /* a record cut off by the end of the part */
    /* One spare unit, so that an empty name still has a block of its own. */
    char16_t* name = (char16_t*)AllocateZeroed(((size_t)units + 1) * sizeof(char16_t));
    if (name == NULL) return NAME_NO_MEMORY;

    SeekPartReader(reader, tableOffset + (uint32_t)stringOffset + (uint32_t)nameOffset);
    for (int32_t u = 0; u < units; u++) {
        if (AtPartEnd(reader)) {
            /* The rest of the name lies past the end: every unit is the end
               marker's, combined as the fetches would combine it. */
            char16_t end = wide ? (char16_t)((PART_END << 8) + PART_END) : (char16_t)PART_END;
            for (; u < units; u++) name[u] = end;
            break;
        }
        if (wide) {
            uint16_t high = ReadPartByte(reader);
            name[u] = (char16_t)((high << 8) + ReadPartByte(reader));
        } else {
            name[u] = (char16_t)ReadPartByte(reader);
        }
    }
    DefineFont(inst, inst->position.nextFontId, name, (uint32_t)units);
    Release(name);
    return 0;
}

/* The units of the text up to and including its first zero; all of them
   when it has none. */
static uint32_t UnitsThroughZero(const char16_t* text, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        if (text[i] == 0) return i + 1;
    }
    return length;
}

/* Enters a defined font under the next font id, which is spent whatever
   happens: the host already knows the font by it. The entry keeps the value
   through its first zero, so that EntryMatches knows where its text ends. */
static int32_t AddFontEntry(const char16_t* value, uint32_t length, XpsInstance* inst) {
    uint32_t fontId = inst->position.nextFontId++;
    length = UnitsThroughZero(value, length);
    char16_t* uri = (char16_t*)AllocateZeroed((size_t)length * sizeof(char16_t));
    if (uri == NULL) return -1;
    memcpy(uri, value, (size_t)length * sizeof(char16_t));
    FontEntry* fonts = (FontEntry*)Reallocate(inst->fonts, ((size_t)inst->fontCount + 1) * sizeof(FontEntry));
    if (fonts == NULL) {
        Release(uri);
        return -1;
    }
    inst->fonts = fonts;
    FontEntry* entry = &fonts[inst->fontCount++];
    entry->uri.length = length;
    entry->uri.text = uri;
    entry->fontId = fontId;
    return inst->fontCount - 1;
}

/* The size of an open part, from its I/O object; 0 when it will not say. */
static uint64_t PartSize(HIOFILE io) {
    if (io->Query(io, IOQUERY_64BIT, NULL) == 0) {
        int64_t size = 0;
        if (io->Seek64(io, IOSEEK_END, 0) != 0 || io->Tell64(io, &size) != 0 || size < 0) return 0;
        return (uint64_t)size;
    }
    uint32_t size = 0;
    if (io->Seek(io, IOSEEK_END, 0) != 0 || io->Tell(io, &size) != 0) return 0;
    return size;
}

static int IsRefused(const char16_t* value, uint32_t length, const RefusedFonts* refused) {
    for (int32_t i = 0; i < refused->count; i++) {
        if (refused->values[i].length == length && UTwstrncmp(value, refused->values[i].text, length) == 0) return 1;
    }
    return 0;
}

/* Remembered if there is room; a value that cannot be is simply read again. */
static void RefuseFont(const char16_t* value, uint32_t length, uint64_t partSize, RefusedFonts* refused) {
    refused->bytes += partSize > REFUSED_FONT_MINIMUM ? partSize : REFUSED_FONT_MINIMUM;
    char16_t* text = (char16_t*)AllocateZeroed((size_t)length * sizeof(char16_t));
    if (text == NULL) return;
    AttributeString* values =
        (AttributeString*)Reallocate(refused->values, ((size_t)refused->count + 1) * sizeof(AttributeString));
    if (values == NULL) {
        Release(text);
        return;
    }
    UTwstrncpy(text, value, length);
    refused->values = values;
    refused->values[refused->count].length = length;
    refused->values[refused->count].text = text;
    refused->count++;
}

/* A value not in the table: its part is opened and its family name sent to
   the host, unless it was refused before. Out of line, so that the search
   of the table keeps few registers. */
__attribute__((noinline)) static int32_t DefineFontOfPart(const char16_t* value, uint32_t length, PageRecord* page,
                                                          XpsInstance* inst) {
    if (page == NULL || page->pagePart == NULL) return -1;
    if (inst->refused.bytes >= REFUSED_FONT_BUDGET || IsRefused(value, length, &inst->refused)) return -1;

    PKGFILE part = NULL;
    if (PKGOpenFileByTarget(&part, value, page->pagePart) != 0) return -1;
    HIOFILE io = PKGGetHIOFILE(part);
    PartReader* reader = io != NULL ? OpenPartReader(io) : NULL;
    if (reader == NULL) {
        PKGCloseFile(part);
        return -1;
    }
    SeekPartReader(reader, 0);
    int32_t result = DefineFamilyName(reader, value, length, inst);
    if (result == 0) {
        result = AddFontEntry(value, length, inst);
    } else {
        if (result != NAME_NO_MEMORY) RefuseFont(value, length, PartSize(io), &inst->refused);
        result = -1;
    }
    ClosePartReader(reader);
    PKGCloseFile(part);
    return result;
}

int32_t FindOtherFont(const char16_t* value, uint32_t length, int32_t tried, PageRecord* page, XpsInstance* inst) {
    for (int32_t i = 0; i < inst->fontCount; i++) {
        if (i != tried && EntryMatches(&inst->fonts[i], value, length)) return inst->lastFont = i;
    }
    return DefineFontOfPart(value, length, page, inst);
}

void ReleaseFontTable(XpsInstance* inst) {
    for (int32_t i = 0; i < inst->fontCount; i++) Release(inst->fonts[i].uri.text);
    Release(inst->fonts);
    inst->fonts = NULL;
    inst->fontCount = 0;
    for (int32_t i = 0; i < inst->refused.count; i++) Release(inst->refused.values[i].text);
    Release(inst->refused.values);
    memset(&inst->refused, 0, sizeof inst->refused);
}
