#pragma once
// The programmer's 89-byte information record (the shared copy is ProgrammerInfo): the settings
// part (bytes 0-70) followed by the load header (bytes 71-88). Numbers are little-endian.
#include <array>
#include <cstdint>
#include <string>

namespace plink {

// Power codes of the settings and of 'C': what the programmer supplies to the
// target. Any other code: no output.
inline constexpr uint8_t kPowerNone = 0x00;
inline constexpr uint8_t kPower3V = 0x30;
inline constexpr uint8_t kPower5V = 0x50;

struct InfoRecord {
    static constexpr size_t kSize = 89;
    static constexpr size_t kSettingsSize = 71;
    static constexpr size_t kLoadHeaderOffset = 71;
    static constexpr size_t kLoadHeaderSize = 18;

    // Field offsets.
    static constexpr size_t kTypeCode = 0;
    static constexpr size_t kPowerCode = 1;
    static constexpr size_t kIdCode = 2;
    static constexpr size_t kProductNumber = 9;
    static constexpr size_t kFileName = 21;
    static constexpr size_t kBlockValues = 37;
    static constexpr size_t kModifyTime = 71;
    static constexpr size_t kFileSize = 83;
    static constexpr size_t kPageCount = 87;
    // The page count within the load header alone.
    static constexpr size_t kHeaderPageCount = kPageCount - kLoadHeaderOffset;

    std::array<uint8_t, kSize> bytes{};

    // A record as an empty programmer reports it: all 0xFF.
    static InfoRecord Empty();

    uint8_t TypeCode() const { return bytes[kTypeCode]; }
    uint32_t FileSize() const;
    uint16_t PageCount() const;
    void SetFileSize(uint32_t size);
    void SetPageCount(uint16_t count);
    // The record's text from the product number up to the first zero byte (or the
    // end of the record): product number, then file name.
    std::string ProductText() const;
    std::string ModifyTime() const;  // the 12 digits as stored
};

}  // namespace plink
