#include "tests/support/attached_data.h"

#include <zlib.h>

#include <algorithm>

#include "payload/reader.h"

static void put_le(std::string& out, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

record file_record(const std::wstring& name, const std::string& content) {
    uint32_t crc = static_cast<uint32_t>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    return {name, content, crc != 0 ? crc : 1};
}

// A record's name with its 0 unit, its size and its crc: all of it but the content.
static void append_record_head(std::string& out, const record& r) {
    for (wchar_t unit : r.name) {
        put_le(out, static_cast<uint16_t>(unit), 2);
    }
    put_le(out, 0, 2);
    put_le(out, r.content.size(), 8);
    put_le(out, r.crc, 4);
}

std::string record_stream(const std::vector<record>& records, bool end_marker) {
    std::string out;
    for (const record& r : records) {
        append_record_head(out, r);
        out += r.content;
    }
    if (end_marker) {
        put_le(out, 0, 2);
    }
    return out;
}

std::string index_of(const std::vector<record>& records) {
    std::string out;
    for (const record& r : records) {
        append_record_head(out, r);
    }
    put_le(out, 0, 2);
    return out;
}

std::string make_frame(const std::string& content, const frame_shape& shape) {
    std::string frame("\x28\xB5\x2F\xFD", 4);
    frame += static_cast<char>(shape.checksum ? 0x04 : 0x00);  // no content size, no dictionary
    frame += static_cast<char>(shape.window_descriptor);
    size_t at = 0;
    do {
        size_t size = std::min(shape.block_size, content.size() - at);
        bool last = at + size == content.size();
        put_le(frame, (size << 3) | (last ? 1 : 0), 3);  // block type 0: raw
        frame.append(content, at, size);
        at += size;
    } while (at < content.size());
    if (shape.checksum) {
        put_le(frame, 0xDEADBEEF, 4);
    }
    frame.resize(std::min(frame.size(), shape.cut_at));
    if (shape.trailer) {
        size_t before = 3 + frame.size();
        frame.append((8 - before % 8) % 8, '\0');
        put_le(frame, 3 + frame.size(), 8);
    }
    return frame;
}

std::vector<record> read_records() {
    std::vector<record> records;
    for (;;) {
        record r;
        uint16_t unit = 0;
        read_attached_data(&unit, 2);
        if (unit == 0) {
            return records;
        }
        while (unit != 0) {
            r.name += static_cast<wchar_t>(unit);
            read_attached_data(&unit, 2);
        }
        uint64_t size = 0;
        read_attached_data(&size, 8);
        read_attached_data(&r.crc, 4);
        r.content.resize(static_cast<size_t>(size));
        for (uint64_t done = 0; done < size;) {
            uint64_t piece = std::min<uint64_t>(size - done, 32768);
            read_attached_data(&r.content[static_cast<size_t>(done)], piece);
            done += piece;
        }
        records.push_back(std::move(r));
    }
}
