#pragma once
// The firmware file of an update, read and checked whole before anything is
// erased: its pages as the page text ("%04X" page number, then 512 hexadecimal
// characters), and the refusal of a file whose pages could not all be programmed.
#include <array>
#include <cstdint>
#include <string>

#include "formats/result.h"

namespace update {

// Characters of one page in the page text.
inline constexpr size_t kPageTextSize = 4 + 512;

struct FirmwareFile {
    std::string pageText;
    uint16_t pageCount = 0;
    // The file as it was read for the conversion, for the journal's record.
    std::string sha256;  // 64 lower-case hex digits
    uint64_t size = 0;
};

// Converts the S-record file at `path`, through one open that also gives its
// digest and size. Errors: kCannotOpen, kNotSRecord (first
// line not "S0"), kBadContent for a line the conversion can not take, for a file
// that gives no page, or for a page outside the firmware memory (0x0FC000 to
// 0x0FFFFF), naming the first such address.
formats::Result<FirmwareFile> ReadFirmwareFile(const std::string& path);

// Page `index` (from 0) of the page text: its number and its 256 bytes.
uint16_t PageNumberAt(const std::string& pageText, size_t index);
std::array<uint8_t, 256> PageBytesAt(const std::string& pageText, size_t index);

}  // namespace update
