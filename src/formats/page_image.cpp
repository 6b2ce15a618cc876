#include "formats/page_image.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/hex_digits.h"
#include "formats/page_conversion.h"

namespace formats {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes page records straight into the image file through its stdio buffer.
class ImageFileSink : public PageSink {
public:
    explicit ImageFileSink(std::FILE* file) : file_(file) {}
    void BeginPage(uint16_t pageNumber) override {
        const uint8_t bytes[2] = {static_cast<uint8_t>(pageNumber),
                                  static_cast<uint8_t>(pageNumber >> 8)};
        std::fwrite(bytes, 1, 2, file_);
    }
    void Append(std::string_view hexText) override {
        std::fwrite(hexText.data(), 1, hexText.size(), file_);
    }

private:
    std::FILE* file_;
};

int64_t FileLength(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

}  // namespace

LoadHeader LoadHeader::Make(const SourceIdentity& identity, uint16_t pageCount) {
    LoadHeader header;
    for (size_t i = 0; i < 12; ++i)
        header.bytes[i] =
            i < identity.timeStamp.size() ? static_cast<uint8_t>(identity.timeStamp[i]) : 0;
    for (size_t i = 0; i < 4; ++i)
        header.bytes[12 + i] = static_cast<uint8_t>(identity.size >> (8 * i));
    header.bytes[16] = static_cast<uint8_t>(pageCount);
    header.bytes[17] = static_cast<uint8_t>(pageCount >> 8);
    return header;
}

std::string LoadHeader::timeStamp() const {
    return std::string(bytes.begin(), bytes.begin() + 12);
}

uint32_t LoadHeader::fileSize() const {
    return static_cast<uint32_t>(bytes[12]) | static_cast<uint32_t>(bytes[13]) << 8 |
           static_cast<uint32_t>(bytes[14]) << 16 | static_cast<uint32_t>(bytes[15]) << 24;
}

uint16_t LoadHeader::pageCount() const {
    return static_cast<uint16_t>(bytes[16] | bytes[17] << 8);
}

Result<ImageDecision> OpenPageImage(const std::string& motPath, const std::string& imagePath) {
    Result<SourceIdentity> identity = ReadSourceIdentity(motPath);
    if (!identity) return identity.error();
    ImageDecision decision{*identity, false};
    File image(std::fopen(imagePath.c_str(), "rb"));
    if (!image) return decision;
    LoadHeader stored;
    if (std::fread(stored.bytes.data(), 1, kLoadHeaderSize, image.get()) != kLoadHeaderSize)
        return decision;
    const int64_t expected =
        static_cast<int64_t>(kLoadHeaderSize + kPageRecordSize * stored.pageCount());
    decision.reuse = stored.identity() == decision.identity && FileLength(imagePath) == expected;
    return decision;
}

Result<uint16_t> BuildPageImage(const std::string& motPath, const std::string& imagePath,
                                const SourceIdentity& identity) {
    const std::string temporary = imagePath + ".new";
    std::vector<char> buffer(1 << 16);  // outlives the file below
    File image(std::fopen(temporary.c_str(), "wb"));
    if (!image)
        return Error{ErrorKind::kCannotOpen, temporary, 0, "the page image cannot be created"};
    std::setvbuf(image.get(), buffer.data(), _IOFBF, buffer.size());
    auto fail = [&](Error error) -> Result<uint16_t> {
        image.reset();
        std::remove(temporary.c_str());
        return error;
    };

    // The header is written last: until then the file matches no source.
    const LoadHeader blank{};
    std::fwrite(blank.bytes.data(), 1, kLoadHeaderSize, image.get());
    ImageFileSink sink(image.get());
    Result<uint16_t> pages = ConvertSRecordFile(motPath, sink);
    if (!pages) return fail(pages.error());

    const LoadHeader header = LoadHeader::Make(identity, *pages);
    const bool written =
        std::fseek(image.get(), 0, SEEK_SET) == 0 &&
        std::fwrite(header.bytes.data(), 1, kLoadHeaderSize, image.get()) == kLoadHeaderSize &&
        std::fflush(image.get()) == 0 && !std::ferror(image.get());
    if (!written)
        return fail(
            Error{ErrorKind::kWriteFailed, temporary, 0, "the page image cannot be written"});
    if (std::fclose(image.release()) != 0) {
        std::remove(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, temporary, 0, "the page image cannot be written"};
    }
    if (std::rename(temporary.c_str(), imagePath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, imagePath, 0, "the page image cannot be replaced"};
    }
    return pages;
}

Status PageImageReader::Open(const std::string& imagePath) {
    path_ = imagePath;
    file_.reset(std::fopen(imagePath.c_str(), "rb"));
    pageCount_ = pagesRead_ = 0;
    headerRead_ = false;
    if (!file_)
        return Error{ErrorKind::kCannotOpen, imagePath, 0, "the page image cannot be opened"};
    return Ok();
}

Result<LoadHeader> PageImageReader::ReadHeader() {
    if (!file_) return Error{ErrorKind::kCannotOpen, path_, 0, "the page image is not open"};
    LoadHeader header;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
        std::fread(header.bytes.data(), 1, kLoadHeaderSize, file_.get()) != kLoadHeaderSize) {
        return Error{ErrorKind::kBadContent, path_, 0,
                     "the page image is shorter than its 18-byte header"};
    }
    pageCount_ = header.pageCount();
    pagesRead_ = 0;
    headerRead_ = true;
    return header;
}

Result<DecodedPage> PageImageReader::ReadNextPage() {
    if (!file_ || !headerRead_)
        return Error{ErrorKind::kBadContent, path_, 0, "the page image header has not been read"};
    if (pagesRead_ >= pageCount_)
        return Error{ErrorKind::kBadContent, path_, 0,
                     "all pages of the page image have been read"};
    char record[kPageRecordSize];
    const std::string where = "page record " + std::to_string(pagesRead_ + 1);
    if (std::fread(record, 1, kPageRecordSize, file_.get()) != kPageRecordSize) {
        return Error{ErrorKind::kBadContent, path_, 0, where + " is cut short"};
    }
    DecodedPage page;
    page.bytes[0] = static_cast<uint8_t>(record[0]);
    page.bytes[1] = static_cast<uint8_t>(record[1]);
    for (size_t i = 0; i < kPageSize; ++i) {
        const int high = HexValue(record[2 + 2 * i]);
        const int low = HexValue(record[3 + 2 * i]);
        if (high == kNotHex || low == kNotHex) {
            return Error{ErrorKind::kBadContent, path_, 0,
                         where + " holds a character that is not hexadecimal"};
        }
        page.bytes[2 + i] = static_cast<uint8_t>(high * 16 + low);
    }
    ++pagesRead_;
    return page;
}

}  // namespace formats
