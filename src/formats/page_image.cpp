/*
 * Converts an S-record file into a page image stored on disk, or reuses the stored one when it
 * still belongs to the source, and returns it open for reading. An image is a header, the page
 * records, and a trailer with a digest of the source and one of the header and pages.
 * PreparePageImage and PrepareSourceImage take the lock, identify and hash the source, try the
 * stored image, and otherwise build a new one and read it back. A PageImageReader must be used in
 * order: Open, ReadHeader, every page, then CheckTrailer. VerifyPageImage makes that pass and
 * leaves the reader at the first page again.
 */
#include "formats/page_image.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/safe_file.h"
#include "base/temporary_files.h"
#include "formats/hex_digits.h"
#include "formats/page_conversion.h"

namespace formats {

namespace {

// The result of fclose is dropped here. Where it matters, after writing an image,
// BuildPageImageFrom releases the file and closes it itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes page records straight into the image file through its stdio buffer.
class ImageFileSink : public PageSink {
public:
    // The file is borrowed: the caller keeps it open while the sink is in use and closes it.
    explicit ImageFileSink(std::FILE* file) : file_(file) {}
    // The page number goes out as two raw bytes, low byte first, unlike the page data, which stays
    // hexadecimal text. Page 0x0102 is written as 02 01.
    void BeginPage(uint16_t pageNumber) override {
        const uint8_t bytes[2] = {static_cast<uint8_t>(pageNumber),
                                  static_cast<uint8_t>(pageNumber >> 8)};
        std::fwrite(bytes, 1, 2, file_);
    }
    void Append(std::string_view hexText) override {
        // A short write is not noticed here. The stream's error flag keeps it, and
        // BuildPageImageFrom tests that flag before it goes on to the digest.
        std::fwrite(hexText.data(), 1, hexText.size(), file_);
    }

private:
    std::FILE* file_;
};

}  // namespace

// Bytes 0 to 11 hold the time stamp, 12 to 15 the source size and 16 to 17 the page count, both
// numbers low byte first. A shorter time stamp is filled with zero bytes and a longer one is cut.
// A size of 0x12345 is stored as 45 23 01 00.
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

// Gives all 12 bytes, including the zero bytes that Make puts after a shorter time stamp.
std::string LoadHeader::timeStamp() const {
    return std::string(bytes.begin(), bytes.begin() + 12);
}

// Each byte is widened before the shift; a byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit.
uint32_t LoadHeader::fileSize() const {
    return static_cast<uint32_t>(bytes[12]) | static_cast<uint32_t>(bytes[13]) << 8 |
           static_cast<uint32_t>(bytes[14]) << 16 | static_cast<uint32_t>(bytes[15]) << 24;
}

uint16_t LoadHeader::pageCount() const {
    return static_cast<uint16_t>(bytes[16] | bytes[17] << 8);
}

// The same with a real clock and the default patience.
Result<base::FileLock> LockPageImage(const std::string& imagePath) {
    base::SteadyClock clock;
    return LockPageImage(imagePath, clock);
}

// Waits up to patience for the lock. busy separates a lock held elsewhere, where trying again
// later helps, from a failure to lock at all, where why holds the reason. The caller keeps the
// returned lock for as long as it works with the image.
Result<base::FileLock> LockPageImage(const std::string& imagePath, base::Clock& clock,
                                     base::Duration patience) {
    base::FileLock lock;
    std::string why;
    bool busy = false;
    if (lock.Lock(imagePath, clock, patience, &why, &busy)) return lock;
    if (busy)
        return Error{ErrorKind::kCannotOpen, imagePath, 0,
                     "the page image is in use by another program (KVZ_V_200 or kvz converting "
                     "or sending it; " +
                         base::FileLock::LockPathOf(imagePath) +
                         " is locked); try again when that load or program run has finished"};
    return Error{ErrorKind::kCannotOpen, imagePath, 0, why};
}

namespace {

// "<image>.XXXXXX" as mkstemp makes it: six letters or digits.
bool IsImageTemporary(const std::string& entry, const std::string& imageName) {
    // The 7 are the dot and the six characters. For "b.img" an entry must have 12 characters, such
    // as "b.img.Ab12Cd"; the image itself has only 5 and never matches.
    if (entry.size() != imageName.size() + 7 ||
        entry.compare(0, imageName.size(), imageName) != 0 || entry[imageName.size()] != '.')
        return false;
    for (size_t i = imageName.size() + 1; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

}  // namespace

// Deletes temporaries left by a build that did not finish and returns how many went. Trouble with
// the lock or the folder gives 0, not an error.
int RemoveStalePageImageTemporaries(const std::string& imagePath) {
    base::FileLock lock;
    // A held lock can mean that a build is writing its temporary right now, so nothing is touched.
    // Once the lock is ours, no build that takes it can be under way.
    if (!lock.TryLock(imagePath, nullptr)) return 0;
    const size_t slash = imagePath.find_last_of('/');
    // The folder keeps its slash, so "/x" gives "/" and "x", and "a/b" gives "a/" and "b". A bare
    // name is searched for in the current folder.
    const std::string folder = slash == std::string::npos ? "." : imagePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (!IsImageTemporary(entryName, name)) continue;
        const std::string path = (slash == std::string::npos ? "" : folder) + entryName;
        struct stat st {};
        // lstat does not follow links, so a link with a matching name is left alone, as is a
        // folder.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Decides whether the stored image can serve, without building one. An image that is absent,
// damaged or made from another source gives reuse = false; only trouble with the source itself is
// an error.
Result<ImageDecision> OpenPageImage(const std::string& motPath, const std::string& imagePath) {
    Result<SourceIdentity> identity = ReadSourceIdentity(motPath);
    if (!identity) return identity.error();
    ImageDecision decision{*identity, false};
    PageImageReader reader;
    if (!reader.Open(imagePath)) return decision;
    Result<ImageContents> contents = VerifyPageImage(reader);
    // The identity costs little to compare, so the source is hashed only when it matches. The
    // digest then catches a source whose content changed under the same identity.
    if (!contents || contents->header.identity() != decision.identity) return decision;
    Result<Digest> source = Sha256OfFile(motPath);
    if (!source) return source.error();
    decision.reuse = *source == contents->sourceDigest;
    return decision;
}

Result<uint16_t> BuildPageImage(const std::string& motPath, const std::string& imagePath,
                                const SourceIdentity& identity, Digest* sourceDigest) {
    std::string why;
    File source(base::OpenRegularFile(motPath, &why));
    if (!source)
        return Error{ErrorKind::kCannotOpen, motPath, 0, "the file cannot be opened: " + why};
    return BuildPageImageFrom(source.get(), motPath, imagePath, identity, sourceDigest);
}

// Builds the image under a temporary name in the same folder and renames it at the end, so
// imagePath holds either the old image or the complete new one. sourceFile must stand at its start
// and is not closed here. sourceDigest may be null and is set only on success.
Result<uint16_t> BuildPageImageFrom(std::FILE* sourceFile, const std::string& motPath,
                                    const std::string& imagePath, const SourceIdentity& identity,
                                    Digest* sourceDigest) {
    // A name of its own, created here and never through a link someone left.
    std::string temporary = imagePath + ".XXXXXX";
    base::LiveTemporary live;  // removed by SIGINT or SIGTERM while it is written
    int fd = -1;
    int createError = 0;
    {
        const base::CleanupSignalsHeld held;  // never there unregistered
        fd = ::mkstemp(temporary.data());
        // Saved at once, because the calls that follow can change errno before the message is
        // made.
        createError = errno;
        if (fd >= 0) live.Register(temporary);
    }
    if (fd < 0)
        return Error{
            ErrorKind::kCannotOpen, imagePath, 0,
            std::string("the page image cannot be created: ") + std::strerror(createError)};
    std::vector<char> buffer(1 << 16);  // outlives the file below
    File image(::fdopen(fd, "w+b"));
    // Until fdopen succeeds the descriptor has no owner, so it is closed by hand.
    if (!image) {
        ::close(fd);
        std::remove(temporary.c_str());
        return Error{ErrorKind::kCannotOpen, temporary, 0, "the page image cannot be created"};
    }
    std::setvbuf(image.get(), buffer.data(), _IOFBF, buffer.size());
    // Closes the stream before the name is removed. Used for failures up to the final fclose,
    // after which there is no stream left to reset.
    auto fail = [&](Error error) -> Result<uint16_t> {
        image.reset();
        std::remove(temporary.c_str());
        return error;
    };
    // Falls back to EIO when errno is 0, as after a read that merely came up short.
    auto writeFailed = [&]() {
        return fail(Error{ErrorKind::kWriteFailed, imagePath, 0,
                          std::string("the page image cannot be written: ") +
                              std::strerror(errno ? errno : EIO)});
    };

    // The header is written last: until then the file matches no source.
    const LoadHeader blank{};
    // Holds the header's place, so that the page records start at their final offset while the
    // page count is still unknown.
    std::fwrite(blank.bytes.data(), 1, kLoadHeaderSize, image.get());
    ImageFileSink sink(image.get());
    Sha256 source;
    // The digest is taken from the very bytes being converted, so it describes what went into the
    // pages even if the file changes meanwhile.
    Result<uint16_t> pages = ConvertSRecordStream(sourceFile, motPath, sink, &source);
    if (!pages) return fail(pages.error());
    const Digest sourceSha = source.Final();

    const LoadHeader header = LoadHeader::Make(identity, *pages);
    // Cleared so that writeFailed does not report an error left over from an earlier call.
    errno = 0;
    // ferror also brings up writes that failed earlier in the sink, since fseek does not clear the
    // flag.
    if (std::fseek(image.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(header.bytes.data(), 1, kLoadHeaderSize, image.get()) != kLoadHeaderSize ||
        std::fflush(image.get()) != 0 || std::ferror(image.get()))
        return writeFailed();

    // The digest of the image is taken from the file as written.
    Sha256 written;
    // A stream opened for update needs a seek between writing and reading; the seek to the end
    // below serves the way back.
    if (std::fseek(image.get(), 0, SEEK_SET) != 0) return writeFailed();
    // The header and all page records, without the trailer, which is not written yet. Two pages
    // make 18 + 2 * 514 = 1046 bytes.
    const uint64_t length = kLoadHeaderSize + uint64_t{kPageRecordSize} * *pages;
    for (uint64_t left = length; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size() / 2));
        std::vector<char> chunk(want);
        if (std::fread(chunk.data(), 1, want, image.get()) != want) return writeFailed();
        written.Update(chunk.data(), want);
        left -= want;
    }
    const Digest imageSha = written.Final();
    // The trailer holds the magic, the source digest and the image digest, in the order
    // CheckTrailer expects. fsync puts the content on disk before the rename gives it the final
    // name.
    if (std::fseek(image.get(), 0, SEEK_END) != 0 ||
        std::fwrite(kTrailerMagic, 1, sizeof kTrailerMagic, image.get()) != sizeof kTrailerMagic ||
        std::fwrite(sourceSha.data(), 1, sourceSha.size(), image.get()) != sourceSha.size() ||
        std::fwrite(imageSha.data(), 1, imageSha.size(), image.get()) != imageSha.size() ||
        std::fflush(image.get()) != 0 || ::fsync(::fileno(image.get())) != 0)
        return writeFailed();
    // release keeps the deleter from closing the file a second time.
    if (std::fclose(image.release()) != 0) {
        std::remove(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, imagePath, 0, "the page image cannot be written"};
    }
    // Replaces an older image in one step. A reader that already has the old one open goes on
    // reading that.
    if (std::rename(temporary.c_str(), imagePath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, imagePath, 0, "the page image cannot be replaced"};
    }
    if (sourceDigest) *sourceDigest = sourceSha;
    return pages;
}

// Also reopens a reader already in use: the counters and headerRead_ are reset, so pages are
// refused until ReadHeader has run on the new file. path_ is set even when the open fails, because
// the errors name it.
Status PageImageReader::Open(const std::string& imagePath) {
    path_ = imagePath;
    std::string why;
    file_.reset(base::OpenPrivateFile(imagePath, &why));
    pageCount_ = pagesRead_ = 0;
    headerRead_ = false;
    if (!file_)
        return Error{ErrorKind::kCannotOpen, imagePath, 0,
                     "the page image cannot be opened: " + why};
    return Ok();
}

// Goes back to the start each time, so calling it again restarts the reading at the first page.
// The running digest restarts with it and takes in the header bytes first.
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
    read_.Final();  // starts again
    read_.Update(header.bytes.data(), header.bytes.size());
    return header;
}

// Returns the next page as 258 bytes: the page number as stored, low byte first, then 256 data
// bytes decoded from 512 characters. The characters "3F" give 3 * 16 + 15 = 63.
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
    // The record is digested as it stands in the file, before decoding, because the stored digest
    // was also made from the file's bytes.
    read_.Update(record, kPageRecordSize);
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
    // Counted only after the whole record decoded, so CheckTrailer refuses an image with a bad
    // page.
    ++pagesRead_;
    return page;
}

// Compares the digest gathered by ReadHeader and ReadNextPage with the stored one, and returns the
// digest of the source. Final ends that digest, so ReadHeader must run before the pages can be
// checked again.
Result<Digest> PageImageReader::CheckTrailer() {
    if (!file_ || !headerRead_ || pagesRead_ != pageCount_)
        return Error{ErrorKind::kBadContent, path_, 0,
                     "the page image has not been read to its end"};
    // One byte more than a trailer has: if it gets filled, something follows the trailer and the
    // image is refused.
    char trailer[kTrailerSize + 1];
    const size_t got = std::fread(trailer, 1, sizeof trailer, file_.get());
    if (got != kTrailerSize || std::memcmp(trailer, kTrailerMagic, sizeof kTrailerMagic) != 0)
        return Error{ErrorKind::kBadContent, path_, 0,
                     "the page image has no digest of its pages after the last one"};
    const Digest read = read_.Final();
    // The 32 bytes right after the magic are the source digest; the image digest comes behind
    // them.
    if (std::memcmp(read.data(), trailer + sizeof kTrailerMagic + 32, 32) != 0)
        return Error{ErrorKind::kBadContent, path_, 0,
                     "the page image has changed since it was written"};
    Digest source{};
    std::memcpy(source.data(), trailer + sizeof kTrailerMagic, source.size());
    return source;
}

// Reads the image once from header to trailer and collects the page numbers in file order. The
// first fault ends it with that error.
Result<ImageContents> VerifyPageImage(PageImageReader& reader) {
    ImageContents contents;
    Result<LoadHeader> header = reader.ReadHeader();
    if (!header) return header.error();
    contents.header = *header;
    contents.pageNumbers.reserve(header->pageCount());
    for (uint32_t i = 0; i < header->pageCount(); ++i) {
        Result<DecodedPage> page = reader.ReadNextPage();
        if (!page) return page.error();
        contents.pageNumbers.push_back(page->number());
    }
    Result<Digest> source = reader.CheckTrailer();
    if (!source) return source.error();
    contents.sourceDigest = *source;
    // Returns to the first page and a fresh digest, so that the caller can read the pages from
    // this same open file.
    if (Result<LoadHeader> again = reader.ReadHeader(); !again) return again.error();
    return contents;
}

namespace {

// The image already beside the file, when it is this file's: kept open in `prepared`.
bool ReuseStoredImage(PreparedImage& prepared, const std::string& imagePath, const Digest& source) {
    // A stored image that cannot be opened is no error: the caller builds a new one.
    if (!prepared.reader.Open(imagePath)) return false;
    Result<ImageContents> stored = VerifyPageImage(prepared.reader);
    // Both must match: the identity, and the digest of the source as it was hashed just now.
    if (stored && stored->header.identity() == prepared.identity &&
        stored->sourceDigest == source) {
        prepared.reused = true;
        prepared.contents = std::move(*stored);
        return true;
    }
    // Closed because a new image is about to take its place; ReadBackConverted opens that one.
    prepared.reader.Close();
    return false;
}

// The image just converted, read back whole and checked to be the file's as it
// was before and after the conversion.
Result<PreparedImage> ReadBackConverted(PreparedImage prepared, const std::string& motPath,
                                        const std::string& imagePath, const Digest& source,
                                        const Digest& converted,
                                        const Result<SourceIdentity>& after) {
    // Pages of a file rewritten while it was read belong to no version of it.
    if (converted != source || !after || *after != prepared.identity)
        return Error{ErrorKind::kBadContent, motPath, 0,
                     "the file changed while it was being converted; load it again once it is "
                     "complete"};
    // Opened by name again, which now leads to the renamed file.
    if (Status opened = prepared.reader.Open(imagePath); !opened) return opened.error();
    Result<ImageContents> written = VerifyPageImage(prepared.reader);
    if (!written)
        return Error{written.error().kind, imagePath, 0,
                     "the page image can not be read back: " + written.error().what};
    // Catches an image that is whole in itself but stems from another source or another load.
    if (written->sourceDigest != converted || written->header.identity() != prepared.identity)
        return Error{ErrorKind::kBadContent, imagePath, 0,
                     "the page image read back is not the one just written"};
    prepared.contents = std::move(*written);
    return prepared;
}

}  // namespace

// Works on motPath by name and opens it again for each step. The lock is taken before anything is
// examined and moves into the result, so it stays held while the caller uses the image. On an
// error prepared is destroyed and the lock goes with it.
Result<PreparedImage> PreparePageImage(const std::string& motPath, const std::string& imagePath) {
    PreparedImage prepared;
    Result<base::FileLock> lock = LockPageImage(imagePath);
    if (!lock) return lock.error();
    prepared.lock = std::move(*lock);
    Result<SourceIdentity> identity = ReadSourceIdentity(motPath);
    if (!identity) return identity.error();
    prepared.identity = *identity;
    Result<Digest> source = Sha256OfFile(motPath);
    if (!source) return source.error();

    if (ReuseStoredImage(prepared, imagePath, *source)) return prepared;

    // Called when set, between hashing and conversion: a source changed at this point gives two
    // different digests, and the load is refused.
    if (gBeforeConversion) gBeforeConversion();
    Digest converted{};
    Result<uint16_t> pages = BuildPageImage(motPath, imagePath, prepared.identity, &converted);
    if (!pages) return pages.error();
    Result<SourceIdentity> after = ReadSourceIdentity(motPath);
    return ReadBackConverted(std::move(prepared), motPath, imagePath, *source, converted, after);
}

// Like PreparePageImage, but everything is read through one open file, so a file put in its place
// under the same name does not mix into the result. facts tells the caller how the header check
// went, also when an error is returned.
Result<PreparedImage> PrepareSourceImage(const std::string& motPath, const std::string& imagePath,
                                         SourceFacts& facts) {
    facts = {};
    std::string why;
    File file(base::OpenRegularFile(motPath, &why));
    if (!file) {
        facts.header = HeaderCheck::kCannotOpen;
        facts.problem = Error{ErrorKind::kCannotOpen, motPath, 0, why};
        return facts.problem;
    }
    facts.header = CheckHeaderOf(file.get(), motPath, &facts.problem);
    // A wrong header ends the work before the lock is taken.
    if (facts.header != HeaderCheck::kOpened) return facts.problem;
    // The header check and the address search move the read position, so the file is set back
    // after each of them.
    const auto rewound = [&]() -> Status {
        if (std::fseek(file.get(), 0, SEEK_SET) == 0) return Done{};
        return Error{ErrorKind::kReadFailed, motPath, 0, "the file cannot be read"};
    };
    if (Status back = rewound(); !back) return back.error();
    Result<uint32_t> first = FirstDataAddressOf(file.get(), motPath);
    if (Status back = rewound(); !back) return back.error();

    PreparedImage prepared;
    // A failed search is not returned as an error; the address then keeps its initial value.
    if (first) prepared.firstDataAddress = *first;
    Result<base::FileLock> lock = LockPageImage(imagePath);
    if (!lock) return lock.error();
    prepared.lock = std::move(*lock);
    Result<SourceIdentity> identity = SourceIdentityOf(file.get(), motPath);
    if (!identity) return identity.error();
    prepared.identity = *identity;
    Result<Digest> source = Sha256OfStream(file.get(), motPath);
    if (!source) return source.error();

    if (ReuseStoredImage(prepared, imagePath, *source)) return prepared;

    if (gBeforeConversion) gBeforeConversion();
    // Hashing has read the file, and BuildPageImageFrom converts from where the file stands,
    // beginning with the "S0" line.
    if (Status back = rewound(); !back) return back.error();
    Digest converted{};
    Result<uint16_t> pages =
        BuildPageImageFrom(file.get(), motPath, imagePath, prepared.identity, &converted);
    if (!pages) return pages.error();
    Result<SourceIdentity> after = SourceIdentityOf(file.get(), motPath);
    return ReadBackConverted(std::move(prepared), motPath, imagePath, *source, converted, after);
}

// Opens an image prepared earlier a second time, with a reader and a position of its own. The
// result carries no lock, so made must keep the lock it holds while both are in use.
Result<PreparedImage> ShareImage(const std::string& imagePath, const PreparedImage& made) {
    PreparedImage shared;
    shared.identity = made.identity;
    shared.firstDataAddress = made.firstDataAddress;
    shared.reused = true;
    if (Status opened = shared.reader.Open(imagePath); !opened) return opened.error();
    Result<ImageContents> read = VerifyPageImage(shared.reader);
    if (!read) return read.error();
    // The digest, the header bytes and the page numbers must equal those of made, so both readers
    // send the same pages in the same order.
    if (read->sourceDigest != made.contents.sourceDigest ||
        read->header.bytes != made.contents.header.bytes ||
        read->pageNumbers != made.contents.pageNumbers)
        return Error{ErrorKind::kBadContent, imagePath, 0,
                     "the page image changed while it was being sent"};
    shared.contents = std::move(*read);
    return shared;
}

}  // namespace formats
