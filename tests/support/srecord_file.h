#pragma once
// S-record files for tests, every record with its count and checksum, and a way
// to make one checksum wrong on purpose. Header only, on the standard library
// alone: any layer's tests and the benches use it.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Address bytes of S-record type '0' to '9'.
inline int SRecordAddressBytes(char type) {
    switch (type) {
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        default:
            return 2;
    }
}

// One S-record without a line end: count, address at the type's width, data and
// the checksum; `checksumOffset` added to the checksum makes it wrong on purpose.
inline std::string SRecord(char type, uint32_t address, std::span<const uint8_t> data,
                           uint8_t checksumOffset = 0) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const int addressBytes = SRecordAddressBytes(type);
    std::string text = {'S', type};
    text.reserve(4 + 2 * (1 + addressBytes + data.size() + 1));
    unsigned sum = 0;
    const auto put = [&](uint8_t b) {
        sum += b;
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    };
    put(static_cast<uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i) put(static_cast<uint8_t>(address >> (8 * i)));
    for (uint8_t b : data) put(b);
    const auto checksum = static_cast<uint8_t>(0xFFu - (sum & 0xFFu) + checksumOffset);
    text += kHex[checksum >> 4];
    text += kHex[checksum & 0xF];
    return text;
}

inline std::string SRecord(char type, uint32_t address, std::initializer_list<uint8_t> data,
                           uint8_t checksumOffset = 0) {
    return SRecord(type, address, std::span<const uint8_t>(data.begin(), data.size()),
                   checksumOffset);
}

// The same record with a checksum that does not match its bytes.
inline std::string SRecordWithWrongChecksum(char type, uint32_t address,
                                            std::span<const uint8_t> data) {
    return SRecord(type, address, data, 1);
}

// An S-record file: an S0 record carrying `header`, the records added, the end
// record (S8 at 0 unless another is given), each line ending in `lineEnd`.
class SRecordFile {
public:
    explicit SRecordFile(std::string_view header = "HDR", std::string lineEnd = "\n")
        : lineEnd_(std::move(lineEnd)) {
        Add('0', 0,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()),
                                     header.size()));
    }

    SRecordFile& Add(char type, uint32_t address, std::span<const uint8_t> data) {
        return Line(SRecord(type, address, data));
    }
    SRecordFile& Add(char type, uint32_t address, std::initializer_list<uint8_t> data) {
        return Line(SRecord(type, address, data));
    }
    // A line as given: a record made wrong on purpose, or anything else.
    SRecordFile& Line(std::string_view line) {
        text_ += line;
        text_ += lineEnd_;
        return *this;
    }
    // S2 records of `recordSize` bytes (the last one shorter) over [from, to), the
    // byte at address a being byteAt(a).
    SRecordFile& Range(uint32_t from, uint32_t to, const std::function<uint8_t(uint32_t)>& byteAt,
                       uint32_t recordSize = 16) {
        std::vector<uint8_t> data;
        for (uint32_t address = from; address < to; address += recordSize) {
            data.resize(std::min(recordSize, to - address));
            for (uint32_t i = 0; i < data.size(); ++i) data[i] = byteAt(address + i);
            Add('2', address, data);
        }
        return *this;
    }
    // Whole 256-byte pages, in the order given, as Range does.
    SRecordFile& Pages(const std::vector<uint32_t>& pages,
                       const std::function<uint8_t(uint32_t)>& byteAt, uint32_t recordSize = 16) {
        for (uint32_t page : pages) Range(page * 256, page * 256 + 256, byteAt, recordSize);
        return *this;
    }
    // The end record in place of S8 at 0; "" for a file without one.
    SRecordFile& End(std::string line) {
        end_ = std::move(line);
        return *this;
    }

    std::string Text() const { return end_.empty() ? text_ : text_ + end_ + lineEnd_; }
    // Writes the file; returns its path.
    std::string Write(const std::string& path) const {
        std::ofstream file(path, std::ios::binary);
        file << Text();
        if (!file.flush()) throw std::runtime_error("cannot write " + path);
        return path;
    }

private:
    std::string lineEnd_;
    std::string text_;
    std::string end_ = SRecord('8', 0, {});
};

// Page `page`'s byte `i` in the files most tests load: p * 7 + i.
inline uint8_t PageByte(uint32_t page, uint32_t i) {
    return static_cast<uint8_t>(page * 7 + i);
}

// Whole pages whose bytes are PageByte, in records of `recordSize` bytes.
inline std::string WritePagesMot(const std::string& path, const std::vector<uint32_t>& pages,
                                 uint32_t recordSize = 16) {
    return SRecordFile()
        .Pages(
            pages, [](uint32_t address) { return PageByte(address / 256, address % 256); },
            recordSize)
        .Write(path);
}

}  // namespace testing_support
