#pragma once
// The page image file "Orva Family Brisko.kvz": the converted S-record file,
// kept as a cache keyed by the source identity.
//
//   offset 0   12 bytes  time stamp of the source, ASCII, no terminator
//   offset 12   4 bytes  size of the source, u32 little-endian
//   offset 16   2 bytes  page count N, u16 little-endian
//   offset 18  514 x N   page records: u16 page number, 512 hexadecimal characters
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "formats/result.h"
#include "formats/srecord_reader.h"

namespace formats {

inline constexpr const char* kPageImageFileName = "Orva Family Brisko.kvz";
inline constexpr size_t kLoadHeaderSize = 18;
inline constexpr size_t kPageRecordSize = 514;
inline constexpr size_t kDecodedPageSize = 258;

// The first 18 bytes of the page image, sent ahead of the pages and kept by the
// programmer as the head of its load information.
struct LoadHeader {
    std::array<uint8_t, kLoadHeaderSize> bytes{};

    static LoadHeader Make(const SourceIdentity& identity, uint16_t pageCount);
    std::string timeStamp() const;
    uint32_t fileSize() const;
    uint16_t pageCount() const;
    SourceIdentity identity() const { return {timeStamp(), fileSize()}; }
};

// A page as sent to the programmer: u16 page number, little-endian, then the
// 256 data bytes.
struct DecodedPage {
    std::array<uint8_t, kDecodedPageSize> bytes{};

    uint16_t number() const { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
    const uint8_t* data() const { return bytes.data() + 2; }
};

struct ImageDecision {
    SourceIdentity identity;  // of the S-record file
    bool reuse = false;       // the stored pages were made from a file of this identity
};

// Compares the source identity of motPath with the one stored in the page image
// at imagePath. An image that is missing, short, or whose length does not match
// its page count is never reused. Writes nothing.
Result<ImageDecision> OpenPageImage(const std::string& motPath, const std::string& imagePath);

// Converts motPath into a new page image that replaces imagePath. The image is
// built beside it and renamed into place only when the conversion is complete,
// so that a failed conversion leaves nothing that a later load could reuse.
Result<uint16_t> BuildPageImage(const std::string& motPath, const std::string& imagePath,
                                const SourceIdentity& identity);

// Reads a page image: its header, then its pages in file order.
class PageImageReader {
public:
    Status Open(const std::string& imagePath);
    Result<LoadHeader> ReadHeader();
    Result<DecodedPage> ReadNextPage();
    void Close() { file_.reset(); }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    std::string path_;
    uint32_t pageCount_ = 0;
    uint32_t pagesRead_ = 0;
    bool headerRead_ = false;
};

}  // namespace formats
