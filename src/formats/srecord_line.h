#pragma once
// One Motorola S-record line, checked in full: type, byte count against the
// line's length, hexadecimal digits and checksum.
#include <cstdint>
#include <string>
#include <string_view>

namespace formats {

struct SRecord {
    char type = '0';        // '0' to '9'
    uint32_t address = 0;   // at the record type's address width
    std::string_view data;  // the data characters as the line spells them, 2 per byte

    bool carriesData() const { return type == '1' || type == '2' || type == '3'; }
    uint32_t dataSize() const { return static_cast<uint32_t>(data.size() / 2); }
};

// Address bytes of a record type ('0' to '9'); 0 for a type that does not exist.
int AddressBytes(char type);

// Parses line into record. Returns an empty text when the line is a sound
// record, otherwise what is wrong with it. record.data points into line.
std::string ParseSRecordLine(std::string_view line, SRecord& record);

}  // namespace formats
