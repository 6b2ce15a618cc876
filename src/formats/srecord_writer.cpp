/*
 * Turns the lines of a hex view back into S2 records and stores them as a file between a fixed
 * header and an S8 end record. WriteSRecordFile builds the text in memory, one
 * DataRecordFromHexViewLine call per line, and touches the disk only when no line was refused.
 * Each line is held against the read range by its position, so the lines must come in order and
 * with their true count.
 */
#include "formats/srecord_writer.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/hex_text.h"
#include "base/safe_file.h"
#include "formats/hex_digits.h"
#include "formats/hex_view_line.h"

namespace formats {

namespace {

// The count covers 3 address bytes, the data and the checksum byte, hence size + 4: 16 data bytes
// give 0x14. The checksum is the complement of the low byte of the sum. One byte AB at 001000 sums
// to 05 + 10 + AB = C0, so the record is "S205001000AB3F".
std::string Record(uint32_t address, const uint8_t* data, size_t size) {
    const auto count = static_cast<unsigned>(size + 4);
    unsigned sum = count + (address >> 16 & 0xFFu) + (address >> 8 & 0xFFu) + (address & 0xFFu);
    char text[16];
    std::snprintf(text, sizeof text, "S2%02X%06X", count, address);
    std::string record(text);
    for (size_t i = 0; i < size; ++i) {
        record += kUpperHex[data[i] >> 4];
        record += kUpperHex[data[i] & 0xF];
        sum += data[i];
    }
    std::snprintf(text, sizeof text, "%02X", 0xFFu - (sum & 0xFFu));
    return record + text;
}

}  // namespace

Result<std::string> DataRecordFromHexViewLine(std::string_view line, size_t index, size_t lineCount,
                                              uint32_t readStart, uint32_t readEnd) {
    const std::string where = "hex view line " + std::to_string(index + 1);
    if (readEnd >= 0x100000 || readStart > readEnd) {
        return Error{ErrorKind::kBadContent, where, 0,
                     "the read range lies outside 00000 to FFFFF"};
    }
    HexViewBytes view;
    std::string fault = ParseHexViewLine(line, view);
    if (!fault.empty()) return Error{ErrorKind::kBadContent, where, 0, fault};

    uint32_t address = view.address;
    size_t size = view.shown.size();
    const bool first = index == 0;
    const bool last = index + 1 == lineCount;
    // With readStart 0x01234 the line must have the address 0x01230 and show its first byte at
    // column 4; the record then starts at 0x01234.
    if (first) {
        // The first line starts at readStart, also when it is the only one.
        if (view.address != (readStart & ~0xFu) || view.firstShown != (readStart & 0xFu)) {
            return Error{ErrorKind::kBadContent, where, 0,
                         "the first line does not start at the read start"};
        }
        address = readStart;
    } else if (view.firstShown != 0) {
        return Error{ErrorKind::kBadContent, where, 0,
                     "a line after the first does not start at its line address"};
    }
    // With readEnd 0x0100A a last line at 0x01000 gives at most 11 bytes. A line that is both
    // first and last is written as shown, without this cut.
    if (last && lineCount > 1 && view.address == (readEnd & ~0xFu)) {
        // The range ends inside this line: only the bytes up to readEnd.
        size = std::min<size_t>(size, (readEnd & 0xFu) + 1);
    } else if (!first && size != 16) {
        return Error{ErrorKind::kBadContent, where, 0, "a middle line does not show 16 bytes"};
    }
    return Record(address, view.shown.data(), size);
}

std::string EndRecord(uint32_t readStart) {
    // The 4 is the byte count: 3 address bytes and the checksum. For readStart 0x01000 the sum is
    // 0x14 and the record "S804001000EB".
    const unsigned sum =
        0x04u + (readStart >> 16 & 0xFFu) + (readStart >> 8 & 0xFFu) + (readStart & 0xFFu);
    char text[32];
    std::snprintf(text, sizeof text, "S804%06X%02X", readStart & 0xFFFFFFu, 0xFFu - (sum & 0xFFu));
    return text;
}

Status WriteSRecordFile(const std::string& path, std::span<const std::string> hexViewLines,
                        uint32_t readStart, uint32_t readEnd) {
    // The whole text first: a damaged line must leave the old file as it was.
    std::string text(kSRecordHeaderLine);
    text += "\r\n";
    // A full record takes 44 characters and 2 for its line end; the end record takes 12.
    text.reserve(text.size() + hexViewLines.size() * 46 + 12);
    for (size_t i = 0; i < hexViewLines.size(); ++i) {
        Result<std::string> record =
            DataRecordFromHexViewLine(hexViewLines[i], i, hexViewLines.size(), readStart, readEnd);
        if (!record) return record.error();
        text += *record;
        text += "\r\n";
    }
    text += EndRecord(readStart);

    // Read target memory may hold the target's ID code: a new file is the
    // owner's alone; one written over keeps the mode it had.
    base::ReplaceOptions options;
    options.mode = 0600;
    options.keepMode = true;
    std::string why;
    if (!base::ReplaceFileContent(path, text, options, &why)) {
        // "out/a.mot" gives "out/", a bare name gives the current folder. The folder is looked at
        // only after the failure, to choose the kind of error; the reason in why stays as it was
        // reported.
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        const bool inWritableFolder = ::access(folder.c_str(), W_OK | X_OK) == 0;
        return Error{inWritableFolder ? ErrorKind::kWriteFailed : ErrorKind::kCannotOpen, path, 0,
                     why};
    }
    return Ok();
}

}  // namespace formats
