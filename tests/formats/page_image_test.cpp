#include "formats/page_image.h"

#include <gtest/gtest.h>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/clock.h"
#include "base/file_lock.h"
#include "formats/srecord_reader.h"
#include "test_files.h"

namespace formats {
namespace {

using formats_test::Bytes;
using formats_test::Counting;
using formats_test::Lines;
using formats_test::S2;

class PageImageTest : public formats_test::TempDir {
protected:
    std::string image() const { return Path(kPageImageFileName); }

    // Sets a file's modification time to a local date and time.
    static void Touch(const std::string& path, int year, int month, int day, int hour, int minute,
                      int second) {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        local.tm_isdst = -1;
        timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Converts mot (when the image cannot be reused) and reads every page back.
    struct Loaded {
        bool reused = false;
        LoadHeader header;
        std::vector<DecodedPage> pages;
    };
    Loaded Load(const std::string& mot) {
        Loaded loaded;
        Result<ImageDecision> decision = OpenPageImage(mot, image());
        EXPECT_TRUE(decision.ok()) << decision.error().Message();
        loaded.reused = decision->reuse;
        if (!decision->reuse) {
            Result<uint16_t> pages = BuildPageImage(mot, image(), decision->identity);
            EXPECT_TRUE(pages.ok()) << pages.error().Message();
        }
        PageImageReader reader;
        EXPECT_TRUE(reader.Open(image()).ok());
        Result<LoadHeader> header = reader.ReadHeader();
        EXPECT_TRUE(header.ok());
        loaded.header = *header;
        for (uint16_t i = 0; i < header->pageCount(); ++i) {
            Result<DecodedPage> page = reader.ReadNextPage();
            EXPECT_TRUE(page.ok()) << page.error().Message();
            if (page) loaded.pages.push_back(*page);
        }
        EXPECT_FALSE(reader.ReadNextPage().ok()) << "a page beyond the count";
        return loaded;
    }
};

TEST_F(PageImageTest, FileLayoutIsHeaderThenPageRecords) {
    const std::string mot = Write(
        "a.mot", Lines({formats_test::kHeader, S2(0x12300, {0xAB, 0xcd}), formats_test::kEnd}));
    Touch(mot, 2024, 3, 9, 14, 5, 7);
    const Loaded loaded = Load(mot);
    const std::string bytes = Read(image());
    ASSERT_EQ(bytes.size(), 18u + 514u + 72u);
    EXPECT_EQ(bytes.substr(0, 12), "240309140507");
    const auto size = static_cast<uint32_t>(std::filesystem::file_size(mot));
    EXPECT_EQ(bytes.substr(12, 4),
              std::string({char(size), char(size >> 8), char(size >> 16), char(size >> 24)}));
    EXPECT_EQ(bytes.substr(16, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(bytes.substr(18, 2), std::string("\x23\x01", 2));
    EXPECT_EQ(bytes.substr(20, 8), "ABCDFFFF");
    // The trailer after the last page record: the source's digest, then the
    // digest of every byte before the trailer.
    EXPECT_EQ(bytes.substr(532, 8), std::string("SHA-256\0", 8));
    const Digest source = Sha256Of(Read(mot));
    EXPECT_EQ(bytes.substr(540, 32), std::string(source.begin(), source.end()));
    const Digest image = Sha256Of(bytes.substr(0, 532));
    EXPECT_EQ(bytes.substr(572, 32), std::string(image.begin(), image.end()));
    EXPECT_EQ(loaded.header.timeStamp(), "240309140507");
    EXPECT_EQ(loaded.header.fileSize(), size);
    EXPECT_EQ(loaded.header.pageCount(), 1);
}

TEST_F(PageImageTest, DecodedPagesCarryNumberAndBytesWhateverTheCase) {
    std::string lower = S2(0x4000, {0xAB, 0xCD, 0xEF});
    for (size_t i = 1; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
    const Loaded loaded = Load(Write(
        "a.mot",
        Lines({formats_test::kHeader, lower, S2(0x4110, Counting(20, 0xF0)), formats_test::kEnd})));
    ASSERT_EQ(loaded.pages.size(), 2u);
    EXPECT_EQ(loaded.pages[0].number(), 0x40);
    EXPECT_EQ(loaded.pages[0].bytes[0], 0x40);
    EXPECT_EQ(loaded.pages[0].bytes[1], 0x00);
    EXPECT_EQ(loaded.pages[0].data()[0], 0xAB);
    EXPECT_EQ(loaded.pages[0].data()[2], 0xEF);
    EXPECT_EQ(loaded.pages[0].data()[3], 0xFF);
    EXPECT_EQ(loaded.pages[1].number(), 0x41);
    EXPECT_EQ(loaded.pages[1].data()[0x10], 0xF0);
    EXPECT_EQ(loaded.pages[1].data()[0x10 + 19], 0x03);
    EXPECT_EQ(loaded.pages[1].data()[0x10 + 20], 0xFF);
}

TEST_F(PageImageTest, OnlyTheSameContentIsReused) {
    const std::string mot =
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    Touch(mot, 2023, 1, 2, 3, 4, 5);
    EXPECT_FALSE(Load(mot).reused);
    const Loaded again = Load(mot);
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.pages.at(0).data()[0], 1);

    // Another file with the same time stamp and size (a rebuild that changed
    // one constant, a copy that kept its time) gets its own pages.
    const std::string twin =
        Write("b.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 2)), formats_test::kEnd}));
    Touch(twin, 2023, 1, 2, 3, 4, 5);
    const Loaded other = Load(twin);
    EXPECT_FALSE(other.reused);
    EXPECT_EQ(other.pages.at(0).data()[0], 2);
    EXPECT_TRUE(Load(twin).reused);

    // The same content under another time stamp: rebuilt, so that the load
    // header names this file.
    Touch(twin, 2023, 1, 2, 3, 4, 6);
    const Loaded changed = Load(twin);
    EXPECT_FALSE(changed.reused);
    EXPECT_EQ(changed.header.timeStamp(), "230102030406");
}

// An image changed on disk after it was written is not sent: a changed digit
// that is still hexadecimal, a changed page number, a trailer cut off, a header
// that claims another source.
TEST_F(PageImageTest, AnImageChangedOnDiskIsRebuilt) {
    const std::string mot = Write(
        "a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(8, 0x11)), formats_test::kEnd}));
    Load(mot);
    const std::string good = Read(image());
    const std::pair<const char*, std::function<void(std::string&)>> edits[] = {
        {"hex digit", [](std::string& b) { b[18 + 2 + 3] = '2'; }},
        {"page number", [](std::string& b) { b[18] = 0x11; }},
        {"no trailer", [](std::string& b) { b.resize(b.size() - 72); }},
        {"source digest", [](std::string& b) { b[b.size() - 64] ^= 1; }},
        {"image digest, last byte", [](std::string& b) { b.back() ^= 1; }},
        {"bytes after the trailer", [](std::string& b) { b += '\n'; }},
    };
    for (const auto& [what, edit] : edits) {
        std::string bytes = good;
        edit(bytes);
        Write(kPageImageFileName, bytes);
        Result<ImageDecision> decision = OpenPageImage(mot, image());
        ASSERT_TRUE(decision.ok());
        EXPECT_FALSE(decision->reuse) << what;

        Write(kPageImageFileName, bytes);
        Result<PreparedImage> prepared = PreparePageImage(mot, image());
        ASSERT_TRUE(prepared.ok()) << what << ": " << prepared.error().Message();
        EXPECT_FALSE(prepared->reused) << what;
        EXPECT_EQ(Read(image()), good) << what;
        ASSERT_EQ(prepared->contents.pageNumbers, std::vector<uint16_t>{0x10}) << what;
        ASSERT_TRUE(prepared->reader.ReadHeader().ok());
        EXPECT_EQ(prepared->reader.ReadNextPage()->data()[0], 0x11) << what;
    }
}

// PrepareSourceImage reads the source through one open: a source removed
// after it was opened still converts, from the same bytes, with its first data
// address; one rewritten in place meanwhile (another size) is refused; a header
// refused says why.
TEST_F(PageImageTest, APreparedSourceIsReadThroughOneOpen) {
    const std::string mot =
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    SourceFacts facts;
    gBeforeConversion = [&] { std::remove(mot.c_str()); };
    Result<PreparedImage> prepared = PrepareSourceImage(mot, image(), facts);
    gBeforeConversion = nullptr;
    ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
    EXPECT_EQ(facts.header, HeaderCheck::kOpened);
    EXPECT_FALSE(prepared->reused);
    EXPECT_EQ(prepared->firstDataAddress, std::optional<uint32_t>(0x1000));
    EXPECT_EQ(prepared->contents.pageNumbers, std::vector<uint16_t>{0x10});
    ASSERT_TRUE(prepared->reader.ReadHeader().ok());
    EXPECT_EQ(prepared->reader.ReadNextPage()->data()[0], 0x01);
    prepared = Result<PreparedImage>(Error{});

    const std::string b =
        Write("b.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 3)), formats_test::kEnd}));
    gBeforeConversion = [&] {
        Write("b.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(8, 2)), formats_test::kEnd}));
    };
    Result<PreparedImage> rewritten = PrepareSourceImage(b, image(), facts);
    gBeforeConversion = nullptr;
    ASSERT_FALSE(rewritten.ok());
    EXPECT_NE(rewritten.error().what.find("the file changed while it was being converted"),
              std::string::npos)
        << rewritten.error().Message();

    const std::string text = Write("text.mot", "hello\n");
    EXPECT_FALSE(PrepareSourceImage(text, image(), facts).ok());
    EXPECT_EQ(facts.header, HeaderCheck::kNotSRecord);
    EXPECT_EQ(facts.problem.line, 1u);
    EXPECT_FALSE(PrepareSourceImage(Path("missing.mot"), image(), facts).ok());
    EXPECT_EQ(facts.header, HeaderCheck::kCannotOpen);
}

// A source rewritten between its digest and its conversion, keeping its size
// and time stamp: the pages converted belong to no version that was checked.
TEST_F(PageImageTest, ASourceRewrittenWhileConvertedIsNotUsed) {
    const std::string mot =
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    Touch(mot, 2023, 1, 2, 3, 4, 5);
    const SourceIdentity identity = ReadSourceIdentity(mot).value();
    gBeforeConversion = [&] {
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 2)), formats_test::kEnd}));
        Touch(mot, 2023, 1, 2, 3, 4, 5);
    };
    Result<PreparedImage> prepared = PreparePageImage(mot, image());
    gBeforeConversion = nullptr;
    ASSERT_EQ(ReadSourceIdentity(mot).value(), identity);
    ASSERT_FALSE(prepared.ok());
    EXPECT_NE(prepared.error().what.find("the file changed while it was being converted"),
              std::string::npos)
        << prepared.error().Message();

    // The next load sends the pages of what the file holds now.
    prepared = PreparePageImage(mot, image());
    ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
    ASSERT_TRUE(prepared->reader.ReadHeader().ok());
    EXPECT_EQ(prepared->reader.ReadNextPage()->data()[0], 2);
}

// The prepared image is held open, so a file put in its place changes nothing;
// a change made to it in place after it was checked shows at the end of the pages.
TEST_F(PageImageTest, PreparedImageChangedWhileReadFailsItsTrailerCheck) {
    const std::string mot = Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)),
                                                  S2(0x1100, Bytes(4, 2)), formats_test::kEnd}));
    Result<PreparedImage> prepared = PreparePageImage(mot, image());
    ASSERT_TRUE(prepared.ok());
    PageImageReader& reader = prepared->reader;
    std::filesystem::remove(image());
    Write(kPageImageFileName, "replaced");
    ASSERT_TRUE(reader.ReadHeader().ok());
    ASSERT_TRUE(reader.ReadNextPage().ok());
    ASSERT_TRUE(reader.ReadNextPage().ok());
    EXPECT_TRUE(reader.CheckTrailer().ok());

    // An image larger than a read buffer, changed in place near its end after it
    // was checked: the changed page is read from disk, and the trailer check
    // refuses it before the end of data would be sent.
    std::vector<std::string> lines = {formats_test::kHeader};
    for (uint32_t page = 0x10; page < 0x38; ++page) {
        for (uint32_t at = 0; at < 256; at += 32)
            lines.push_back(S2(page * 256 + at, Bytes(32, static_cast<uint8_t>(page))));
    }
    lines.push_back(formats_test::kEnd);
    const std::string big = Write("big.mot", Lines(lines));
    prepared->lock.Unlock();  // done with the first image: the second is not refused
    prepared = PreparePageImage(big, image());
    ASSERT_TRUE(prepared.ok());
    {
        std::fstream file(image(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(18 + 514 * 39 + 2);
        file.put('7');
    }
    ASSERT_TRUE(prepared->reader.ReadHeader().ok());
    bool changedPageRead = false;
    for (int i = 0; i < 40; ++i) {
        auto page = prepared->reader.ReadNextPage();
        ASSERT_TRUE(page.ok());
        changedPageRead = changedPageRead || page->data()[0] != page->number();
    }
    EXPECT_TRUE(changedPageRead);
    Result<Digest> trailer = prepared->reader.CheckTrailer();
    ASSERT_FALSE(trailer.ok());
    EXPECT_NE(trailer.error().what.find("changed since it was written"), std::string::npos);
}

// The temporary the image is built in is a new file of its own: a link left
// where a fixed name would be is neither followed nor written through.
TEST_F(PageImageTest, BuildingFollowsNoLinkLeftBesideTheImage) {
    const std::string victim = Write("victim.txt", "keep me\n");
    std::filesystem::create_symlink(victim, image() + ".new");
    const std::string mot =
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    ASSERT_TRUE(BuildPageImage(mot, image(), ReadSourceIdentity(mot).value()).ok());
    EXPECT_EQ(Read(victim), "keep me\n");
    EXPECT_TRUE(std::filesystem::is_symlink(image() + ".new"));
    EXPECT_EQ(std::filesystem::status(image()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PageImageTest, ImageThatDoesNotMatchItsPageCountIsNotReused) {
    const std::string mot =
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    Load(mot);
    std::filesystem::resize_file(image(), 18 + 100);
    Result<ImageDecision> decision = OpenPageImage(mot, image());
    ASSERT_TRUE(decision.ok());
    EXPECT_FALSE(decision->reuse);
    std::filesystem::resize_file(image(), 15);
    EXPECT_FALSE(OpenPageImage(mot, image())->reuse);
    std::filesystem::remove(image());
    EXPECT_FALSE(OpenPageImage(mot, image())->reuse);
}

TEST_F(PageImageTest, FailedConversionLeavesNoReusableImage) {
    const std::string good = Write(
        "good.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    Load(good);
    const std::string before = Read(image());
    std::string broken = S2(0x2000, Bytes(4, 2));
    broken.back() = broken.back() == '0' ? '1' : '0';
    const std::string bad =
        Write("bad.mot",
              Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 2)), broken, formats_test::kEnd}));

    Result<ImageDecision> decision = OpenPageImage(bad, image());
    ASSERT_TRUE(decision.ok());
    ASSERT_FALSE(decision->reuse);
    Result<uint16_t> pages = BuildPageImage(bad, image(), decision->identity);
    ASSERT_FALSE(pages.ok());
    EXPECT_EQ(pages.error().file, bad);
    EXPECT_EQ(pages.error().line, 3u);
    EXPECT_NE(pages.error().Message().find("bad.mot, line 3: checksum"), std::string::npos)
        << pages.error().Message();
    // The old image is untouched, no temporary is left, and the bad file still
    // needs a conversion next time.
    EXPECT_EQ(Read(image()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              3);
    EXPECT_FALSE(OpenPageImage(bad, image())->reuse);
}

TEST_F(PageImageTest, ImageWithANonHexCharacterIsRefusedWhenRead) {
    Load(Write("a.mot",
               Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd})));
    std::string bytes = Read(image());
    bytes[18 + 2 + 100] = 'Z';
    Write(kPageImageFileName, bytes);
    PageImageReader reader;
    ASSERT_TRUE(reader.Open(image()).ok());
    ASSERT_TRUE(reader.ReadHeader().ok());
    Result<DecodedPage> page = reader.ReadNextPage();
    ASSERT_FALSE(page.ok());
    EXPECT_NE(page.error().what.find("not hexadecimal"), std::string::npos);
}

// An image another user owns, or that its group or others may write, could hold
// pages of someone else's choosing behind a digest that matches: never read, so
// never reused, and the refusal names the file.
TEST_F(PageImageTest, AnImageOthersMayChangeIsNotRead) {
    const std::string mot =
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    Load(mot);
    const struct {
        mode_t mode;
        uid_t owner;
        const char* says;
    } cases[] = {{0660, ::geteuid(), "its group may write it (mode 0660)"},
                 {0602, ::geteuid(), "others may write it (mode 0602)"},
                 {0600, 65534, "another user owns it"}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(image().c_str(), c.mode), 0);
        if (c.owner != ::geteuid() && ::chown(image().c_str(), c.owner, 65534) != 0) continue;
        PageImageReader reader;
        const Status opened = reader.Open(image());
        ASSERT_FALSE(opened.ok()) << c.says;
        EXPECT_EQ(opened.error().Message(),
                  image() + ": the page image cannot be opened: " + c.says);
        const Result<ImageDecision> decision = OpenPageImage(mot, image());
        ASSERT_TRUE(decision.ok()) << decision.error().Message();
        EXPECT_FALSE(decision->reuse) << c.says;
        ASSERT_EQ(::chown(image().c_str(), ::geteuid(), ::getegid()), 0);
    }
    ASSERT_EQ(::chmod(image().c_str(), 0600), 0);
    EXPECT_TRUE(Load(mot).reused);
}

TEST_F(PageImageTest, ChecksOnTheSourceFile) {
    const std::string mot =
        Write("a.mot", Lines({formats_test::kHeader, "S2080F8000FFFFFFFF00", formats_test::kEnd}));
    EXPECT_EQ(CheckHeader(mot), HeaderCheck::kOpened);
    EXPECT_EQ(CheckHeader(Write("b.mot", "S1030000FC\n")), HeaderCheck::kNotSRecord);
    EXPECT_EQ(CheckHeader(Write("c.mot", "")), HeaderCheck::kNotSRecord);
    EXPECT_EQ(CheckHeader(Path("missing.mot")), HeaderCheck::kCannotOpen);
    EXPECT_EQ(FirstDataAddress(mot).value(), 0x0F8000u);
    EXPECT_EQ(FirstDataAddress(Write("d.mot", formats_test::kHeader + "\nS9030000FC\n")).value(),
              0x00FCu);
    EXPECT_FALSE(FirstDataAddress(Write("e.mot", formats_test::kHeader + "\n")).ok());
    EXPECT_FALSE(FirstDataAddress(Path("missing.mot")).ok());

    // Refused before any conversion, and nothing is written.
    Result<uint16_t> pages = BuildPageImage(Path("b.mot"), image(), {"000000000000", 0});
    ASSERT_FALSE(pages.ok());
    EXPECT_EQ(pages.error().kind, ErrorKind::kNotSRecord);
    EXPECT_FALSE(std::filesystem::exists(image()));
}

TEST_F(PageImageTest, OnlyHeaderAndEndGiveAnEmptyImage) {
    const Loaded loaded = Load(Write("a.mot", Lines({formats_test::kHeader, formats_test::kEnd})));
    EXPECT_EQ(loaded.header.pageCount(), 0);
    EXPECT_EQ(Read(image()).size(), 18u + 72u);
}

// Reading on after the last page is the end of the image; an image shorter than
// its page count says is a cut file. The two must not be taken for each other.
TEST_F(PageImageTest, ReadingPastTheLastPageIsTheEndNotACutFile) {
    Load(Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)),
                               S2(0x1100, Bytes(4, 2)), formats_test::kEnd})));
    for (const bool cut : {false, true}) {
        if (cut) std::filesystem::resize_file(image(), kLoadHeaderSize + kPageRecordSize + 100);
        PageImageReader reader;
        ASSERT_TRUE(reader.Open(image()).ok());
        ASSERT_EQ(reader.ReadHeader()->pageCount(), 2);
        ASSERT_TRUE(reader.ReadNextPage().ok());
        Result<DecodedPage> second = reader.ReadNextPage();
        ASSERT_EQ(second.ok(), !cut);
        if (cut) {
            EXPECT_EQ(second.error().what, "page record 2 is cut short");
            continue;
        }
        Result<DecodedPage> past = reader.ReadNextPage();
        ASSERT_FALSE(past.ok());
        EXPECT_EQ(past.error().what, "all pages of the page image have been read");
    }
}

// The load header keeps all four bytes of the file size and both of the page
// count, low byte first, as the programmer reads them.
TEST(LoadHeaderTest, RoundTripsEveryByte) {
    const LoadHeader header = LoadHeader::Make({"240309140507", 0x12345678}, 0xABCD);
    const std::array<uint8_t, 6> numbers = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB};
    EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), header.bytes.begin() + 12));
    EXPECT_EQ(header.timeStamp(), "240309140507");
    EXPECT_EQ(header.fileSize(), 0x12345678u);
    EXPECT_EQ(header.pageCount(), 0xABCD);
    EXPECT_EQ(header.identity(), (SourceIdentity{"240309140507", 0x12345678}));
}

TEST(LocalTimeStampTest, IsTwelveDigitsOfLocalTime) {
    std::tm local{};
    local.tm_year = 2031 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
    local.tm_isdst = -1;
    EXPECT_EQ(LocalTimeStamp(std::mktime(&local)), "311231235958");
}

// Two programs of one station: while one holds the image (converting it or sending
// it), another neither replaces it nor reuses it, and is told which file is in use.
TEST_F(PageImageTest, APreparedImageKeepsAnotherPreparationOut) {
    const std::string a =
        Write("a.mot", Lines({formats_test::kHeader, S2(0x1000, Bytes(4, 1)), formats_test::kEnd}));
    const std::string b = Write("b.mot", Lines({formats_test::kHeader, S2(0x2000, Bytes(8, 2)),
                                                S2(0x2100, Bytes(8, 3)), formats_test::kEnd}));
    {
        Result<PreparedImage> first = PreparePageImage(a, image());
        ASSERT_TRUE(first.ok()) << first.error().Message();
        for (const std::string& mot : {b, a}) {
            Result<PreparedImage> second = PreparePageImage(mot, image());
            ASSERT_FALSE(second.ok()) << mot;
            EXPECT_EQ(second.error().file, image());
            EXPECT_NE(second.error().Message().find(image() + ": the page image is in use by "
                                                              "another program"),
                      std::string::npos)
                << second.error().Message();
        }
        PageImageReader reader;
        ASSERT_TRUE(reader.Open(image()).ok());
        Result<ImageContents> stored = VerifyPageImage(reader);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(stored->header.identity(), ReadSourceIdentity(a).value());
        EXPECT_EQ(stored->pageNumbers, std::vector<uint16_t>{0x10});

        // The wait for a brief holder is bounded by the patience.
        base::VirtualClock clock;
        Result<base::FileLock> waited =
            LockPageImage(image(), clock, std::chrono::milliseconds(300));
        EXPECT_FALSE(waited.ok());
        EXPECT_GE(clock.Now(), base::TimePoint(std::chrono::milliseconds(300)));
        EXPECT_LT(clock.Now(), base::TimePoint(std::chrono::milliseconds(400)));
    }
    Result<PreparedImage> after = PreparePageImage(b, image());
    ASSERT_TRUE(after.ok()) << after.error().Message();
    EXPECT_FALSE(after->reused);
    EXPECT_EQ(after->contents.pageNumbers, (std::vector<uint16_t>{0x20, 0x21}));
}

TEST_F(PageImageTest, StaleTemporariesAreRemovedOnlyWhenNoProgramHoldsTheImage) {
    Write(kPageImageFileName, "");
    const std::string stale = Write(std::string(kPageImageFileName) + ".Ab12Z9", "half");
    const std::vector<std::string> kept = {
        Write(std::string(kPageImageFileName) + ".Ab12Z", "five letters"),
        Write(std::string(kPageImageFileName) + ".Ab12Z9x", "seven letters"),
        Write(std::string(kPageImageFileName) + ".tmp-12", "not one of ours"),
        Write("other.kvz.Ab12Z9", "another file's"),
        image(),
    };
    {
        // A conversion running now: its temporary is in use.
        base::FileLock running;
        ASSERT_TRUE(running.TryLock(image(), nullptr));
        EXPECT_EQ(RemoveStalePageImageTemporaries(image()), 0);
        EXPECT_TRUE(std::filesystem::exists(stale));
    }
    EXPECT_EQ(RemoveStalePageImageTemporaries(image()), 1);
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(base::FileLock::LockPathOf(image())));
}

}  // namespace
}  // namespace formats
