/*
 * Reads a firmware S-record file into page text and refuses it unless it has pages and they lie
 * inside the firmware memory. The conversion, digest and size use one open file, and the page
 * checks then run on the converted text. PageNumberAt and PageBytesAt cut fixed-size pages out of
 * that text, here for the range check and later for programming.
 */
#include "update/firmware_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "base/hex_text.h"
#include "base/safe_file.h"
#include "formats/page_conversion.h"
#include "formats/sha256.h"
#include "link/boot_protocol.h"

namespace update {

formats::Result<FirmwareFile> ReadFirmwareFile(const std::string& path) {
    FirmwareFile file;
    std::string why;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> source(base::OpenRegularFile(path, &why),
                                                              &std::fclose);
    if (!source)
        return formats::Error{formats::ErrorKind::kCannotOpen, path, 0,
                              "the file cannot be opened: " + why};
    formats::PageTextSink sink(file.pageText);
    formats::Sha256 digest;
    auto converted = formats::ConvertSRecordStream(source.get(), path, sink, &digest);
    if (!converted) return converted.error();
    file.pageCount = *converted;
    file.sha256 = formats::DigestText(digest.Final());
    // Asked of the open descriptor, not the path, so the size belongs to the file that was read
    // even if the path has since been replaced. If the call fails, size stays 0 and the read still
    // succeeds.
    struct stat facts {};
    if (fstat(fileno(source.get()), &facts) == 0) file.size = static_cast<uint64_t>(facts.st_size);
    if (file.pageCount == 0) {
        // Programming no page after the erase would leave the programmer with no
        // firmware at all.
        return formats::Error{formats::ErrorKind::kBadContent, path, 0,
                              "the file gives no page to program (it holds no data record)"};
    }
    for (size_t i = 0; i < file.pageCount; ++i) {
        // A page is 256 bytes, so page 0x0FC0 starts at 0x0FC000 and 0x0FFF, the last allowed, at
        // 0x0FFF00. Checking the start is enough because the region's bounds are page-aligned.
        const uint32_t address = uint32_t{PageNumberAt(file.pageText, i)} << 8;
        if (address < plink::kFirmwareStart || address >= plink::kFirmwareEnd) {
            // Only the three erased blocks may be programmed: anything else would
            // land in memory the update never erased, such as the boot loader's.
            char text[160];
            std::snprintf(text, sizeof text,
                          "the page at 0x%06X lies outside the firmware memory 0x%06X-0x%06X",
                          address, plink::kFirmwareStart, plink::kFirmwareEnd - 1);
            return formats::Error{formats::ErrorKind::kBadContent, path, 0, text};
        }
    }
    return file;
}

uint16_t PageNumberAt(const std::string& pageText, size_t index) {
    // Pages lie back to back, 516 characters each, so page 2 starts at 1032. The index must be
    // below the page count; substr throws when the start is past the end.
    return static_cast<uint16_t>(base::ParseHexText(pageText.substr(index * kPageTextSize, 4)));
}

std::array<uint8_t, 256> PageBytesAt(const std::string& pageText, size_t index) {
    std::array<uint8_t, 256> bytes{};
    // Skips the four digits of the page number. For page 1 the data starts at 520, and byte 255
    // takes characters 1030 and 1031, right before page 2.
    const size_t at = index * kPageTextSize + 4;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(base::ParseHexText(pageText.substr(at + 2 * i, 2)));
    }
    return bytes;
}

}  // namespace update
