/*
 * Streams S-record data into a sink as whole 256-byte pages, filling gaps with FF, without holding
 * a page in memory. ConvertSRecordStream checks the first line and passes the reader on to
 * ConvertSRecordLines, which feeds each further line to a PageConverter. The converter tracks the
 * open page, how far it is filled and the lowest address still allowed, so data must come in
 * ascending order. A fault ends the conversion with the sink already holding part of the output,
 * which the caller has to discard.
 */
#include "formats/page_conversion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "base/safe_file.h"
#include "formats/line_reader.h"
#include "formats/sha256.h"
#include "formats/srecord_line.h"

namespace formats {

namespace {

// One page of F characters, built at compile time. A gap within a page is never longer than this,
// so each filler is a slice of it.
constexpr std::array<char, 2 * kPageSize> kBlankChars = [] {
    std::array<char, 2 * kPageSize> chars{};
    chars.fill('F');
    return chars;
}();
constexpr std::string_view kBlankPage(kBlankChars.data(), kBlankChars.size());

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Closes the input on every way out of ConvertSRecordFile, a failed conversion included.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// Fills the page to its end and moves nextFree_ to the next page, so a closed page cannot be
// opened again: closing page 2 gives 3 * 256 = 768. fill_ must return to 0 because TakeData
// measures the next page's leading gap from it.
void PageConverter::ClosePage() {
    if (!pageOpen_) return;
    sink_.Append(kBlankPage.substr(0, 2 * (kPageSize - fill_)));
    pageOpen_ = false;
    fill_ = 0;
    nextFree_ = (page_ + 1) * kPageSize;
}

void PageConverter::Finish() {
    ClosePage();
}

// Splits a record at page borders. Four bytes at 0x1FE put two at offset 254 of page 1 and two at
// offset 0 of page 2, leaving nextFree_ at 0x202.
std::string PageConverter::TakeData(uint32_t address, std::string_view data) {
    const uint32_t size = static_cast<uint32_t>(data.size() / 2);
    if (size == 0) return {};
    // Compared by subtraction because address + size could wrap in 32 bits. The first test keeps
    // the subtraction from going below zero.
    if (address >= kAddressLimit || size > kAddressLimit - address) {
        return "data at " + Hex(address) + " lie beyond the 24-bit address range";
    }
    if (address < nextFree_) {
        // Only ascending records without overlap can be streamed into pages;
        // anything else would give a page twice or overwrite one already written.
        return "data at " + Hex(address) + " come before the end of earlier data (" +
               Hex(nextFree_) +
               "): records out of address order, overlapping, or split by a non-data line";
    }
    sink_.DataGiven(address, size);
    while (!data.empty()) {
        const uint32_t page = address / kPageSize;
        const uint32_t offset = address % kPageSize;
        if (pageOpen_ && page != page_) ClosePage();
        if (!pageOpen_) {
            // The count is returned as 16 bits, in which a 65536th page would read as 0.
            if (pageCount_ == 0xFFFF) return "more than 65535 pages";
            ++pageCount_;
            page_ = page;
            pageOpen_ = true;
            sink_.BeginPage(static_cast<uint16_t>(page));
        }
        // Covers both the gap before a page's first data and one between two records in the same
        // page.
        if (fill_ < offset) {
            sink_.Append(kBlankPage.substr(0, 2 * (offset - fill_)));
            fill_ = offset;
        }
        const uint32_t take =
            std::min<uint32_t>(static_cast<uint32_t>(data.size() / 2), kPageSize - offset);
        sink_.Append(data.substr(0, 2 * take));
        data.remove_prefix(2 * take);
        fill_ += take;
        address += take;
        nextFree_ = address;
        if (fill_ == kPageSize) {
            // A record that ends at the page's end completes it and opens no other.
            pageOpen_ = false;
            // No filler is needed, and nextFree_ already stands at the start of the next page.
            fill_ = 0;
        }
    }
    return {};
}

// A record without data closes the open page. If data ended at 0x110, nextFree_ becomes 0x200, and
// a later record at 0x110 is refused.
std::string PageConverter::Feed(std::string_view line) {
    SRecord record;
    std::string fault = ParseSRecordLine(TrimTrailingBlanks(line), record);
    if (!fault.empty()) return fault;
    if (!record.carriesData()) {
        ClosePage();
        return {};
    }
    return TakeData(record.address, record.data);
}

Result<uint16_t> ConvertSRecordLines(LineReader& reader, const std::string& fileName,
                                     PageSink& sink) {
    PageConverter converter(sink);
    std::string_view line;
    for (;;) {
        switch (reader.Read(line)) {
            case LineReader::Next::kLine: {
                std::string fault = converter.Feed(line);
                if (!fault.empty())
                    return Error{ErrorKind::kBadContent, fileName, reader.lineNumber(), fault};
                continue;
            }
            case LineReader::Next::kTooLong:
                return Error{ErrorKind::kBadContent, fileName, reader.lineNumber(), TooLongLine()};
            case LineReader::Next::kReadFailed:
                return Error{ErrorKind::kReadFailed, fileName, reader.lineNumber() + 1,
                             "the file cannot be read"};
            case LineReader::Next::kEnd:
                // Only here is the last page filled up; without it a file ending in a data record
                // would leave the sink with a short page.
                converter.Finish();
                return static_cast<uint16_t>(converter.pageCount());
        }
    }
}

Result<uint16_t> ConvertSRecordFile(const std::string& path, PageSink& sink, Sha256* sourceDigest) {
    std::string why;
    std::unique_ptr<std::FILE, FileCloser> file(base::OpenRegularFile(path, &why));
    if (!file) return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be opened: " + why};
    return ConvertSRecordStream(file.get(), path, sink, sourceDigest);
}

Result<uint16_t> ConvertSRecordStream(std::FILE* file, const std::string& path, PageSink& sink,
                                      Sha256* sourceDigest) {
    LineReader reader(file, kMaxSRecordLine);
    // Set before the first read, so that the header line is part of the digest too.
    if (sourceDigest)
        reader.SetObserver(
            [sourceDigest](const char* bytes, size_t size) { sourceDigest->Update(bytes, size); });
    std::string_view line;
    const LineReader::Next first = reader.Read(line);
    if (first == LineReader::Next::kReadFailed)
        return Error{ErrorKind::kReadFailed, path, 1, "the file cannot be read"};
    if (first == LineReader::Next::kTooLong)
        return Error{ErrorKind::kBadContent, path, 1, TooLongLine()};
    // An empty file is reported like one with a wrong first line. The line is tested for its first
    // two characters only and is not parsed.
    if (first == LineReader::Next::kEnd || line.substr(0, 2) != "S0") {
        return Error{ErrorKind::kNotSRecord, path, 1, "the first line does not start with \"S0\""};
    }
    return ConvertSRecordLines(reader, path, sink);
}

std::string TooLongLine() {
    return "the line is longer than " + std::to_string(kMaxSRecordLine) +
           " characters; no S-record is that long";
}

// Sixteen bits need at most four digits, so exactly four are appended: page 0x1A gives "001A".
void PageTextSink::BeginPage(uint16_t pageNumber) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(pageNumber));
    text_.append(text, 4);
}

}  // namespace formats
