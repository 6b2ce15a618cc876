#pragma once
// S-record lines to pages of 256 bytes, each written as its page number and 512
// hexadecimal characters. The conversion is the same for the page image file
// and for the firmware update's page text; only the output differs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "formats/result.h"

namespace formats {

class LineReader;
class Sha256;

inline constexpr uint32_t kPageSize = 256;
inline constexpr uint32_t kAddressLimit = 0x1000000;  // 24-bit address space
inline constexpr size_t kMaxSRecordLine = 1024;       // a record has at most 514 characters

// Where the pages go. Pages arrive complete and in ascending order: BeginPage,
// then Append calls that together give exactly 512 characters.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual void BeginPage(uint16_t pageNumber) = 0;
    // Two characters per byte, spelled as the source spells them ("FF" for gaps).
    virtual void Append(std::string_view hexText) = 0;
    // The bytes a data record gives, before they go into pages: what tells the
    // file's own bytes from the gaps between them.
    virtual void DataGiven(uint32_t /*address*/, uint32_t /*size*/) {}
};

// The conversion's state, fed one line at a time (the header line excluded).
class PageConverter {
public:
    explicit PageConverter(PageSink& sink) : sink_(sink) {}

    // Takes one S-record line. Returns what is wrong when the line cannot be
    // taken; the conversion must then be abandoned.
    std::string Feed(std::string_view line);
    // Completes the page left open by a file that ends with a data record.
    void Finish();

    uint32_t pageCount() const { return pageCount_; }

private:
    void ClosePage();
    std::string TakeData(uint32_t address, std::string_view data);

    PageSink& sink_;
    bool pageOpen_ = false;
    uint32_t page_ = 0;      // page being filled, while pageOpen_
    uint32_t fill_ = 0;      // bytes of it written
    uint32_t nextFree_ = 0;  // lowest address that data may still go to
    uint32_t pageCount_ = 0;
};

// Converts the lines that follow the header line, to the end of the file. The
// reader's line numbers name the faulty line in the error.
Result<uint16_t> ConvertSRecordLines(LineReader& reader, const std::string& fileName,
                                     PageSink& sink);

// Opens path, checks that its first line starts with "S0", skips that line and
// converts the rest. `sourceDigest`, when given, receives every byte read.
Result<uint16_t> ConvertSRecordFile(const std::string& path, PageSink& sink,
                                    Sha256* sourceDigest = nullptr);
// The same from `file`, opened by the caller and read from where it stands.
Result<uint16_t> ConvertSRecordStream(std::FILE* file, const std::string& path, PageSink& sink,
                                      Sha256* sourceDigest = nullptr);

// What is wrong with a line longer than kMaxSRecordLine.
std::string TooLongLine();

// Page text of the firmware update: "%04X" page number, then the 512 characters.
class PageTextSink : public PageSink {
public:
    explicit PageTextSink(std::string& text) : text_(text) {}
    void BeginPage(uint16_t pageNumber) override;
    void Append(std::string_view hexText) override { text_.append(hexText); }

private:
    std::string& text_;
};

// Counts pages and writes nothing: a dry run that finds a file's first fault.
class CountingSink : public PageSink {
public:
    void BeginPage(uint16_t) override {}
    void Append(std::string_view) override {}
};

}  // namespace formats
