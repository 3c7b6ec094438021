#include "raw_zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <array>

namespace xpstest {

namespace {

void Put16(std::string& out, uint32_t value) {
    out += char(value & 0xFF);
    out += char((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void Put64(std::string& out, uint64_t value) {
    Put32(out, uint32_t(value));
    Put32(out, uint32_t(value >> 32));
}

// Deflate data made of stored blocks: valid for any bytes.
std::string StoredBlocks(const std::string& data) {
    std::string out;
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(data.size() - at, 65535);
        bool final = at + n == data.size();
        out += char(final ? 1 : 0);
        Put16(out, uint32_t(n));
        Put16(out, uint32_t(~n & 0xFFFF));
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    return out;
}

}  // namespace

uint32_t Crc32(const std::string& data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// libzip deflates into an archive in memory; the item's compressed bytes are
// read back as they are stored.
std::string Deflate(const std::string& data) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* writer = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_t* item = zip_source_buffer(writer, data.data(), data.size(), 0);
    zip_int64_t index = zip_file_add(writer, "x", item, 0);
    zip_set_file_compression(writer, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    EXPECT_EQ(zip_close(writer), 0);

    std::string archive;
    zip_stat_t stat;
    zip_source_open(buffer);
    zip_source_stat(buffer, &stat);
    archive.resize(stat.size);
    zip_source_read(buffer, archive.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);

    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* reader = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    std::string packed;
    if (!reader) {
        ADD_FAILURE() << "cannot reopen the deflated item";
        return packed;
    }
    zip_stat_index(reader, 0, 0, &stat);
    if (stat.comp_method == ZIP_CM_DEFLATE) {
        packed.resize(stat.comp_size);
        zip_file_t* file = zip_fopen_index(reader, 0, ZIP_FL_COMPRESSED);
        EXPECT_EQ(zip_fread(file, packed.data(), packed.size()), zip_int64_t(packed.size()));
        zip_fclose(file);
    } else {
        packed = StoredBlocks(data);  // libzip kept it stored: nothing to gain
    }
    zip_discard(reader);
    return packed;
}

std::string MakeRawZip(const std::vector<RawZipEntry>& entries, bool zip64End) {
    std::string out, directory;
    for (const RawZipEntry& entry : entries) {
        std::string packed = entry.deflate ? Deflate(entry.data) : entry.data;
        uint64_t size = entry.declaredSize.value_or(entry.data.size());
        uint32_t crc = entry.declaredCrc.value_or(Crc32(entry.data));
        uint64_t offset = out.size();
        uint16_t flags = uint16_t((entry.dataDescriptor ? 0x08 : 0) | 0x800);
        uint16_t method = entry.deflate ? 8 : 0;
        uint16_t version = entry.zip64 ? 45 : 20;

        // Local header.
        Put32(out, 0x04034b50);
        Put16(out, version);
        Put16(out, flags);
        Put16(out, method);
        Put32(out, 0);  // time and date
        std::string localExtra;
        if (entry.zip64) {
            Put16(localExtra, 1);
            Put16(localExtra, 16);
            Put64(localExtra, entry.dataDescriptor ? 0 : size);
            Put64(localExtra, entry.dataDescriptor ? 0 : packed.size());
        }
        Put32(out, entry.dataDescriptor ? 0 : crc);
        Put32(out, entry.zip64 ? 0xFFFFFFFF : entry.dataDescriptor ? 0 : uint32_t(packed.size()));
        Put32(out, entry.zip64 ? 0xFFFFFFFF : entry.dataDescriptor ? 0 : uint32_t(size));
        Put16(out, uint32_t(entry.name.size()));
        Put16(out, uint32_t(localExtra.size()));
        out += entry.name;
        out += localExtra;
        out += packed;
        if (entry.dataDescriptor) {
            Put32(out, 0x08074b50);
            Put32(out, crc);
            if (entry.zip64) {
                Put64(out, packed.size());
                Put64(out, size);
            } else {
                Put32(out, uint32_t(packed.size()));
                Put32(out, uint32_t(size));
            }
        }

        // Central directory header.
        std::string extra;
        if (entry.zip64) {
            Put16(extra, 1);
            Put16(extra, 24);
            Put64(extra, size);
            Put64(extra, packed.size());
            Put64(extra, offset);
        }
        Put32(directory, 0x02014b50);
        Put16(directory, version);
        Put16(directory, version);
        Put16(directory, flags);
        Put16(directory, method);
        Put32(directory, 0);
        Put32(directory, crc);
        Put32(directory, entry.zip64 ? 0xFFFFFFFF : uint32_t(packed.size()));
        Put32(directory, entry.zip64 ? 0xFFFFFFFF : uint32_t(size));
        Put16(directory, uint32_t(entry.name.size()));
        Put16(directory, uint32_t(extra.size()));
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, entry.zip64 ? 0xFFFFFFFF : uint32_t(offset));
        directory += entry.name;
        directory += extra;
    }
    uint64_t directoryOffset = out.size();
    out += directory;
    if (zip64End) {
        uint64_t recordOffset = out.size();
        Put32(out, 0x06064b50);
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, entries.size());
        Put64(out, entries.size());
        Put64(out, directory.size());
        Put64(out, directoryOffset);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, recordOffset);
        Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, zip64End ? 0xFFFF : uint32_t(entries.size()));
    Put16(out, zip64End ? 0xFFFF : uint32_t(entries.size()));
    Put32(out, zip64End ? 0xFFFFFFFF : uint32_t(directory.size()));
    Put32(out, zip64End ? 0xFFFFFFFF : uint32_t(directoryOffset));
    Put16(out, 0);
    return out;
}

}  // namespace xpstest
