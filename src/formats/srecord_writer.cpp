#include "formats/srecord_writer.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "formats/hex_digits.h"
#include "formats/hex_view_line.h"
#include "link/hex_text.h"

namespace formats {

namespace {

struct ViewLine {
    uint32_t address = 0;
    std::vector<uint8_t> shown;  // the bytes shown, in order
    size_t firstShown = 0;       // offset of the first of them within the line
};

std::string ParseViewLine(std::string_view line, ViewLine& view) {
    if (line.size() != kHexViewLineLength || line.substr(0, 2) != "0x" ||
        !IsHexText(line.substr(2, 5)) || line.substr(55, 3) != "   " ||
        !IsHexText(line.substr(58, 2))) {
        return "not a hex view line";
    }
    view.address = static_cast<uint32_t>(plink::ParseHexText(line.substr(2, 5)));
    unsigned sum =
        0x14u + (view.address >> 16) + (view.address >> 8 & 0xFFu) + (view.address & 0xFFu);
    bool gapAfterShown = false;
    for (size_t i = 0; i < 16; ++i) {
        const std::string_view field = line.substr(7 + 3 * i, 3);
        if (field == "   ") {
            gapAfterShown = gapAfterShown || !view.shown.empty();
            continue;
        }
        if (field[0] != ' ' || !IsHexText(field.substr(1)) || gapAfterShown)
            return "not a hex view line";
        if (view.shown.empty()) view.firstShown = i;
        const auto byte = static_cast<uint8_t>(HexValue(field[1]) * 16 + HexValue(field[2]));
        view.shown.push_back(byte);
        sum += byte;
    }
    if (view.shown.empty()) return "the hex view line shows no byte";
    if (plink::ParseHexText(line.substr(58, 2)) != 0xFFu - (sum & 0xFFu)) {
        return "the hex view line's checksum does not match its bytes";
    }
    return {};
}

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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> DataRecordFromHexViewLine(std::string_view line, size_t index, size_t lineCount,
                                              uint32_t readStart, uint32_t readEnd) {
    const std::string where = "hex view line " + std::to_string(index + 1);
    if (readEnd >= 0x100000 || readStart > readEnd) {
        return Error{ErrorKind::kBadContent, where, 0,
                     "the read range lies outside 00000 to FFFFF"};
    }
    ViewLine view;
    std::string fault = ParseViewLine(line, view);
    if (!fault.empty()) return Error{ErrorKind::kBadContent, where, 0, fault};

    uint32_t address = view.address;
    size_t size = view.shown.size();
    const bool first = index == 0;
    const bool last = index + 1 == lineCount;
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
    if (last && lineCount > 1 && view.address == (readEnd & ~0xFu)) {
        // The range ends inside this line: only the bytes up to readEnd.
        size = std::min<size_t>(size, (readEnd & 0xFu) + 1);
    } else if (!first && size != 16) {
        return Error{ErrorKind::kBadContent, where, 0, "a middle line does not show 16 bytes"};
    }
    return Record(address, view.shown.data(), size);
}

std::string EndRecord(uint32_t readStart) {
    const unsigned sum =
        0x04u + (readStart >> 16 & 0xFFu) + (readStart >> 8 & 0xFFu) + (readStart & 0xFFu);
    char text[32];
    std::snprintf(text, sizeof text, "S804%06X%02X", readStart & 0xFFFFFFu, 0xFFu - (sum & 0xFFu));
    return text;
}

Status WriteSRecordFile(const std::string& path, std::span<const std::string> hexViewLines,
                        uint32_t readStart, uint32_t readEnd) {
    const std::string temporary = path + ".new";
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    if (!file) return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be created"};
    auto fail = [&](Error error) -> Status {
        file.reset();
        std::remove(temporary.c_str());
        return error;
    };
    auto put = [&](std::string_view text) { std::fwrite(text.data(), 1, text.size(), file.get()); };

    put(kSRecordHeaderLine);
    put("\r\n");
    for (size_t i = 0; i < hexViewLines.size(); ++i) {
        Result<std::string> record =
            DataRecordFromHexViewLine(hexViewLines[i], i, hexViewLines.size(), readStart, readEnd);
        if (!record) return fail(record.error());
        put(*record);
        put("\r\n");
    }
    put(EndRecord(readStart));
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        return fail(Error{ErrorKind::kWriteFailed, path, 0, "the file cannot be written"});
    }
    if (std::fclose(file.release()) != 0) {
        std::remove(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, path, 0, "the file cannot be written"};
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, path, 0, "the file cannot be put in place"};
    }
    return Ok();
}

}  // namespace formats
