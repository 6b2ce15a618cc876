#pragma once
// The page image file "Orva Family Brisko.kvz": the converted S-record file,
// kept as a cache keyed by the source identity and the source's content.
//
//   offset 0   12 bytes  time stamp of the source, ASCII, no terminator
//   offset 12   4 bytes  size of the source, u32 little-endian
//   offset 16   2 bytes  page count N, u16 little-endian
//   offset 18  514 x N   page records: u16 page number, 512 hexadecimal characters
//   then       72 bytes  trailer: "SHA-256\0", the SHA-256 of the source file,
//                        the SHA-256 of every byte before the trailer
//
// A reader that takes the header and N page records never sees the trailer. An
// image without it (an older one, the empty file of the first start) is never
// reused.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "formats/result.h"
#include "formats/sha256.h"
#include "formats/srecord_reader.h"

namespace formats {

inline constexpr const char* kPageImageFileName = "Orva Family Brisko.kvz";
inline constexpr size_t kLoadHeaderSize = 18;
inline constexpr size_t kPageRecordSize = 514;
inline constexpr size_t kDecodedPageSize = 258;
inline constexpr size_t kTrailerSize = 72;
inline constexpr char kTrailerMagic[8] = {'S', 'H', 'A', '-', '2', '5', '6', '\0'};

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
    bool reuse = false;       // the stored pages were made from this very file
};

// Decides whether the page image at imagePath holds motPath's pages: the same
// source identity, the same source content (its SHA-256), and an image that
// reads back whole and matches the digest made when it was written. Anything
// else (missing, short, damaged, made from other bytes) is not reused. Writes
// nothing.
Result<ImageDecision> OpenPageImage(const std::string& motPath, const std::string& imagePath);

// Takes the lock of the page image. Every program of the station (the console,
// kvz) holds it from the decision to reuse or convert until the image has been
// sent, so that none replaces an image another is converting or sending. A
// converter or a sender keeps it for minutes, so a second program waits only
// kLockPatience, for a brief holder (another program's start-up sweep), and is
// then refused with a message naming the file.
inline constexpr base::Duration kLockPatience = std::chrono::seconds(1);
Result<base::FileLock> LockPageImage(const std::string& imagePath, base::Clock& clock,
                                     base::Duration patience = kLockPatience);
// On the steady clock.
Result<base::FileLock> LockPageImage(const std::string& imagePath);

// Removes the temporaries "<image>.XXXXXX" that a conversion killed before its end
// left beside the image, when the image's lock can be taken: a conversion running
// now holds it, and its temporary is left alone. Returns how many were removed.
int RemoveStalePageImageTemporaries(const std::string& imagePath);

// Converts motPath into a new page image that replaces imagePath. The image is
// built in a temporary of its own beside it and renamed into place only when the
// conversion is complete, so that a failed conversion leaves nothing that a
// later load could reuse. `sourceDigest`, when given, receives the SHA-256 of
// the bytes converted. The caller holds the image's lock (LockPageImage). The
// temporary is removed when the program is ended by SIGINT or SIGTERM.
Result<uint16_t> BuildPageImageFrom(std::FILE* source, const std::string& motPath,
                                    const std::string& imagePath, const SourceIdentity& identity,
                                    Digest* sourceDigest = nullptr);
Result<uint16_t> BuildPageImage(const std::string& motPath, const std::string& imagePath,
                                const SourceIdentity& identity, Digest* sourceDigest = nullptr);

// Reads a page image: its header, then its pages in file order, then its
// trailer. Keeps a digest of what it read, so that the trailer check tells
// whether the pages read are the ones written.
class PageImageReader {
public:
    Status Open(const std::string& imagePath);
    // Starts again from the header.
    Result<LoadHeader> ReadHeader();
    Result<DecodedPage> ReadNextPage();
    // After the last page: the source digest of the trailer, or an error when
    // the trailer is missing or the header and pages read do not match it.
    Result<Digest> CheckTrailer();
    bool IsOpen() const { return file_ != nullptr; }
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
    Sha256 read_;  // of the header and page records read
};

// What an image that reads back whole holds.
struct ImageContents {
    LoadHeader header;
    Digest sourceDigest{};
    std::vector<uint16_t> pageNumbers;  // in file order
};

// Reads the image behind `reader` from its header to its trailer and checks it,
// then leaves the reader at the header again.
Result<ImageContents> VerifyPageImage(PageImageReader& reader);

// A page image ready to be sent: made from the current content of the source
// file (reused or converted), read back whole, and held open, so that nothing
// done to the file afterwards changes what is sent.
struct PreparedImage {
    base::FileLock lock;  // of the image, held until the image has been sent
    SourceIdentity identity;
    // The address of the source's first data record, when it was read with it
    // (PrepareSourceImage).
    std::optional<uint32_t> firstDataAddress;
    bool reused = false;
    ImageContents contents;
    PageImageReader reader;  // open; ReadHeader starts the transfer
};

// Everything that can go wrong with the data before a programmer is told to
// expect them: the source can not be read or converted, the image can not be
// written or read back, the source changed while it was converted. Call it
// before the first command that commits a programmer or a target to a transfer.
// Refused when another program holds the image's lock.
Result<PreparedImage> PreparePageImage(const std::string& motPath, const std::string& imagePath);

// What the reading of the source found before its pages.
struct SourceFacts {
    HeaderCheck header = HeaderCheck::kOpened;  // why not an S-record file: `problem`
    Error problem;
};

// PreparePageImage through one open of the source for everything: its header
// checked (`facts` says when it is refused there), its identity and first data
// address, its digest, then the image reused or converted from the same open
// file. A command that serves several programmers reads its file this once.
// Another reader of the page image `made` at `imagePath` (held locked by whoever
// made it, for as long as readers send from it), for one more programmer of a
// run: read back whole and checked to be that very image, else an Error saying
// that it changed.
Result<PreparedImage> ShareImage(const std::string& imagePath, const PreparedImage& made);

Result<PreparedImage> PrepareSourceImage(const std::string& motPath, const std::string& imagePath,
                                         SourceFacts& facts);

// Run by PreparePageImage between taking the source's digest and converting the
// source; a test rewrites the source there. Unset in the programs.
inline std::function<void()> gBeforeConversion;

}  // namespace formats
