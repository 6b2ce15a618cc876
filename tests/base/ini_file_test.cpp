/*
 * Checks how INI entries are looked up and stored, using real files in a fresh temporary folder
 * for each test. Many tests put raw bytes into the file, make one call and compare the whole text
 * afterwards, so a write that disturbs anything beside its own entry shows up. Others check what
 * is refused: names that would not read back, unusable paths, and files with the wrong owner or
 * mode. The last two cover several entries in one replace and the lock held from Lock() to
 * Commit().
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "base/clock.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using base::CanOpenForReadWrite;
using base::GetProfileString;
using base::WriteProfileString;

class IniFileTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the X's in pattern with the unique name, so dir_ is taken from pattern
    // after the call. ini_ is just a path at this point; tests that need a missing file rely on
    // that.
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "ini_file_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ini_ = dir_ / "Settings.ini";
    }
    void TearDown() override {
        // The error_code overloads keep a missing ini_ from throwing here.
        std::error_code ec;
        fs::permissions(ini_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // Binary mode keeps CRLF and stray bytes as given. The stream is a temporary, closed at the
    // end of the statement, so the bytes are in the file before the next call reads it.
    void Put(const std::string& text) const { std::ofstream(ini_, std::ios::binary) << text; }
    std::string Text() const {
        std::ifstream in(ini_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string Get(std::string_view section, std::string_view key) const {
        return GetProfileString(ini_, section, key);
    }

    fs::path dir_;
    fs::path ini_;
};

// With no old file to take a line ending from, new lines end in CRLF. The first write creates the
// file, and a later key joins the section already there instead of repeating its header.
TEST_F(IniFileTest, FirstStartKeysInOrderGiveExactlyTheseLines) {
    EXPECT_TRUE(WriteProfileString(ini_, "Log information", "Auto save log", "1"));
    EXPECT_TRUE(WriteProfileString(ini_, "Log information", "Auto save ID", "1"));
    EXPECT_TRUE(WriteProfileString(ini_, "Programmer information", "Product number", "Not select"));
    EXPECT_TRUE(WriteProfileString(ini_, "Programmer information", "ID code", "FFFFFFFFFFFFFF"));
    EXPECT_TRUE(WriteProfileString(ini_, "Programmer information", "Power set", "00"));
    EXPECT_EQ(Text(),
              "[Log information]\r\nAuto save log=1\r\nAuto save ID=1\r\n"
              "[Programmer information]\r\nProduct number=Not select\r\nID code=FFFFFFFFFFFFFF\r\n"
              "Power set=00\r\n");
    EXPECT_EQ(Get("Log information", "Auto save log"), "1");
    EXPECT_EQ(Get("Programmer information", "Product number"), "Not select");
    EXPECT_EQ(Get("Programmer information", "Power set"), "00");
    EXPECT_TRUE(CanOpenForReadWrite(ini_));
}

TEST_F(IniFileTest, LookupRules) {
    // Text before the first header belongs to no section, so "orphan" can not be found. Quotes
    // come off only as a pair: "quoted value" loses both, while the lone one before open stays.
    Put("orphan=before any section\n"
        "[Log information]\n"
        "  AUTO SAVE LOG  =   1   \n"
        "Auto save ID=\"quoted value\"\n"
        "Half quote=\"open\n"
        "; Commented=out\n"
        "No equals sign\n"
        "Empty=\n"
        "Auto save log=second copy\n"
        "[ Spaced section ]\n"
        "a b = x y \n"
        "[log INFORMATION]\n"
        "Late=only in the second copy of the section\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } const cases[] = {
        {"log information", "auto save log", "1"},  // case, outer blanks trimmed, first key wins
        {" Log information ", " Auto save log ", "1"},
        {"Log information", "Auto save ID", "quoted value"},
        {"Log information", "Half quote", "\"open"},
        {"Log information", "; Commented", ""},
        {"Log information", "No equals sign", ""},
        {"Log information", "Empty", ""},
        {"Log information", "orphan", ""},
        {"Log information", "Late", ""},         // only the first section of a name counts
        {"Log information", "Autosavelog", ""},  // inner blanks are part of the name
        {"Spaced section", "A B", "x y"},
        {"Missing section", "Auto save log", ""},
    };
    // Get passes no default, so an expected "" stands both for an empty value (Empty) and for an
    // entry that is not found (Late).
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << " / " << c.key;
    }
}

// The first two checks need the file to be missing, so they come before Put. After it, section T
// and then key j are what is missing.
TEST_F(IniFileTest, DefaultComesBackWhenFileSectionOrKeyIsMissing) {
    EXPECT_EQ(GetProfileString(ini_, "S", "k", "dflt"), "dflt");
    EXPECT_EQ(Get("S", "k"), "");
    Put("[S]\nk=v\n");
    EXPECT_EQ(GetProfileString(ini_, "T", "k", "dflt"), "dflt");
    EXPECT_EQ(GetProfileString(ini_, "S", "j", "dflt"), "dflt");
    EXPECT_EQ(GetProfileString(ini_, "S", "k", "dflt"), "v");
}

// The size counts a terminating NUL, as for a C buffer: 10 leaves room for 9 characters, and 4
// cuts even the default to "def". With no size given the limit is 127 characters, so "exact" just
// fits and 300 x's are cut. Size 0 gives an empty string, and a NUL inside a value ends it.
TEST_F(IniFileTest, ValueIsCutToTheBuffer) {
    const std::string longValue(300, 'x');
    Put("[S]\nlong=" + longValue + "\nexact=" + std::string(127, 'y') + "\nnul=ab" +
        std::string(1, '\0') + "cd\n");
    EXPECT_EQ(Get("S", "long"), std::string(127, 'x'));
    EXPECT_EQ(Get("S", "exact"), std::string(127, 'y'));
    EXPECT_EQ(Get("S", "nul"), "ab");
    EXPECT_EQ(GetProfileString(ini_, "S", "long", "", 10), std::string(9, 'x'));
    EXPECT_EQ(GetProfileString(ini_, "S", "missing", "default", 4), "def");
    EXPECT_EQ(GetProfileString(ini_, "S", "long", "", 0), "");
}

TEST_F(IniFileTest, WriteChangesOnlyWhatItMust) {
    // head ends with a section header and tail begins with a blank line, so a case puts the
    // entries of [Log information] between the two and can show where a new key lands.
    const std::string head =
        "; settings of the console\n\n  odd line without equals\n[Log information]\n";
    const std::string tail =
        "\n; next comes the programmer\n[Programmer information]\nID code = FF\n";
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        std::string after;
    } const cases[] = {
        {"replace keeps spelling and blanks before the value",
         head + "  AUTO save LOG =  0  \nx=1\n" + tail, "Log information", "Auto save log",
         head + "  AUTO save LOG =  1\nx=1\n" + tail},
        {"new key goes after the last entry, before blank and comment lines", head + "x=1\n" + tail,
         "log information", "Auto save log", head + "x=1\nAuto save log=1\n" + tail},
        {"new key in a section with no entries goes right after its header", head + tail,
         "Log information", "Auto save log", head + "Auto save log=1\n" + tail},
        {"new section goes at the end", head + tail, "New", "k", head + tail + "[New]\nk=1\n"},
        {"last line without line end", "[S]\na=0", "S", "b", "[S]\na=0\nb=1\n"},
        {"replace on last line without line end", "[S]\na=0", "S", "a", "[S]\na=1"},
        {"section appended after last line without line end", "[S]\na=0", "T", "b",
         "[S]\na=0\n[T]\nb=1\n"},
        {"only the first copy of a section is written", "[S]\n[T]\n[S]\nb=0\n", "S", "b",
         "[S]\nb=1\n[T]\n[S]\nb=0\n"},
        {"CRLF file stays CRLF", "[S]\r\na=0\r\n\r\n[T]\r\n", "S", "b",
         "[S]\r\na=0\r\nb=1\r\n\r\n[T]\r\n"},
        {"mixed endings: old lines keep theirs, new ones take the first line's", "[S]\r\na=0\n",
         "T", "b", "[S]\r\na=0\n[T]\r\nb=1\r\n"},
        {"UTF-8 byte order mark kept", "\xEF\xBB\xBF[S]\na=0\n", "S", "a",
         "\xEF\xBB\xBF[S]\na=1\n"},
    };
    // Reading back after the byte comparison shows that the entry written is the one a lookup
    // finds. With [S] twice in the file, b=0 in the second copy is not seen, so b=1 goes into the
    // first.
    for (const auto& c : cases) {
        Put(c.before);
        EXPECT_TRUE(WriteProfileString(ini_, c.section, c.key, "1")) << c.name;
        EXPECT_EQ(Text(), c.after) << c.name;
        EXPECT_EQ(Get(c.section, c.key), "1") << c.name;
    }
}

TEST_F(IniFileTest, CrlfFileReadsLikeLf) {
    // The CR belongs to the line end, not to the value; in the last line the blank before it is
    // trimmed too, leaving "0".
    Put("[Log information]\r\nAuto save log=1\r\nAuto save ID = 0 \r\n");
    EXPECT_EQ(Get("Log information", "Auto save log"), "1");
    EXPECT_EQ(Get("Log information", "Auto save ID"), "0");
}

// Stored as they stand, these would be read as something else: a line break starts a new line,
// "a=b" splits at its own equals sign, "[x]" and ";k" look like a header and a comment, and "a]b"
// closes the header early. A name of blanks is empty once trimmed. The value with a NUL needs its
// length of 3, or the string would end after "a".
TEST_F(IniFileTest, RefusesWhatWouldNotReadBackAndLeavesTheFile) {
    const std::string before = "[S]\nk=v\n";
    struct Case {
        std::string section, key, value;
    } const cases[] = {
        {"S", "k", "two\nlines"}, {"S", "k", "cr\r"}, {"S", "k", std::string("a\0b", 3)},
        {"S", "a=b", "v"},        {"S", "", "v"},     {"S", "[x]", "v"},
        {"S", ";k", "v"},         {"a]b", "k", "v"},  {"  ", "k", "v"},
        {"S\n", "k", "v"},
    };
    for (const auto& c : cases) {
        Put(before);
        EXPECT_FALSE(WriteProfileString(ini_, c.section, c.key, c.value))
            << c.section << "/" << c.key;
        EXPECT_EQ(Text(), before);
    }
}

TEST_F(IniFileTest, UnwritableFileIsLeftAlone) {
    // A file without write bits is read-only here even for root, so this holds in CI too.
    const std::string before = "[S]\nk=old\n";
    Put(before);
    fs::permissions(ini_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(CanOpenForReadWrite(ini_));
    // Section S would be a replacement and T an addition at the end; both must fail without
    // touching the file, while reading needs just the read bits.
    EXPECT_FALSE(WriteProfileString(ini_, "S", "k", "new"));
    EXPECT_FALSE(WriteProfileString(ini_, "T", "k", "new"));
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(Get("S", "k"), "old");
}

TEST_F(IniFileTest, PathsThatCannotHoldTheFileFail) {
    fs::create_directory(dir_ / "folder.ini");
    // ini_ must exist as a plain file so that the second path has a parent that is not a
    // directory.
    Put("plain file");
    const fs::path cases[] = {
        dir_ / "folder.ini",                // a directory where the file should be
        ini_ / "below a file.ini",          // parent is not a directory
        dir_ / "no such folder" / "x.ini",  // parent missing
    };
    for (const auto& path : cases) {
        EXPECT_FALSE(WriteProfileString(path, "S", "k", "v")) << path;
        EXPECT_FALSE(CanOpenForReadWrite(path)) << path;
        EXPECT_EQ(GetProfileString(path, "S", "k", "dflt"), "dflt") << path;
    }
    // A temporary or a settings file put inside the folder would make this fail.
    EXPECT_TRUE(fs::is_empty(dir_ / "folder.ini"));
    EXPECT_EQ(Text(), "plain file");
}

TEST_F(IniFileTest, FailedWriteLeavesOldFileAndNoTemporary) {
    // A file size limit makes the temporary's write fail as a full disk would, for root too.
    const std::string before = "[S]\nk=old\n";
    Put(before);
    // The new content would be 107 bytes, 6 for "[S]" with its line end and "k=", 100 n's and a
    // line end, so it passes the limit of 64. The result is carried out of the lambda and checked
    // after the limited call.
    const bool written = testing_support::WithFileSizeLimit(
        64, [&] { return WriteProfileString(ini_, "S", "k", std::string(100, 'n')); });

    EXPECT_FALSE(written);
    EXPECT_EQ(Text(), before);
    // The one entry left in the folder is the settings file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, ReplacingKeepsPermissions) {
    Put("[S]\nk=0\n");
    // A new settings file gets 0600, so finding 0640 afterwards shows that the mode came from the
    // old file.
    fs::permissions(ini_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(WriteProfileString(ini_, "S", "k", "1"));
    EXPECT_EQ(fs::status(ini_).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A settings file another user planted, or one its group or others may write, chooses
// where the records go and would receive the ID code: none of its values is taken,
// and it is never written, keeping its owner, mode and bytes.
TEST_F(IniFileTest, FileOthersMayChangeIsNeitherReadNorWritten) {
    struct Case {
        const char* name;
        fs::perms mode;
        uid_t owner;
        const char* says;
    };
    using P = fs::perms;
    const Case cases[] = {
        {"group", P::owner_read | P::owner_write | P::group_read | P::group_write, ::geteuid(),
         "its group may write it (mode 0660)"},
        {"others", P::owner_read | P::owner_write | P::others_write, ::geteuid(),
         "others may write it (mode 0602)"},
        {"theirs", P::owner_read | P::owner_write | P::group_read | P::others_read, 65534,
         "another user owns it"},
    };
    const std::string planted = "[Settings]\r\nDatabase=host=elsewhere\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(planted);
        fs::permissions(ini_, c.mode);
        // Giving a file away needs privileges, so the "theirs" case is skipped where chown fails.
        // The mode is set first because an ordinary user could not change it once the file has
        // another owner.
        if (c.owner != ::geteuid() && ::chown(ini_.c_str(), c.owner, 65534) != 0) continue;
        // The key is in the file, so getting "none" back shows that the whole file was passed
        // over.
        EXPECT_EQ(GetProfileString(ini_, "Settings", "Database", "none"), "none");
        std::string why;
        const base::ProfileEntry entry{"Settings", "ID code", "00112233445566"};
        EXPECT_FALSE(base::WriteProfileStrings(ini_, std::span(&entry, 1), &why));
        EXPECT_EQ(why, c.says);
        EXPECT_FALSE(CanOpenForReadWrite(ini_));
        EXPECT_EQ(Text(), planted);
        struct stat st {};
        ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(fs::status(ini_).permissions(), c.mode);
        // Takes the file back, so that the next round and the checks after the loop start from a
        // file this user owns.
        ASSERT_EQ(::chown(ini_.c_str(), ::geteuid(), ::getegid()), 0);
    }
    // Its owner's, and only the owner may write it: read and written.
    fs::permissions(ini_, P::owner_read | P::owner_write | P::group_read);
    EXPECT_EQ(Get("Settings", "Database"), "host=elsewhere");
    EXPECT_TRUE(WriteProfileString(ini_, "Settings", "ID code", "00112233445566"));
}

TEST_F(IniFileTest, BinaryGarbageIsReadAroundAndKept) {
    std::string garbage;
    // 131 is odd, so each run of 256 steps yields every byte value once, starting 7, 138, 13. NUL,
    // line ends, brackets and equals signs are therefore among them, and no newline is followed by
    // an opening bracket, which would start a header.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    // The line of equals signs is 1 MiB long, so the section sits behind a very long line as well
    // as the garbage.
    const std::string before =
        garbage + "\n" + std::string(1 << 20, '=') + "\n[S]\nk=v\n" + garbage;
    Put(before);
    EXPECT_EQ(Get("S", "k"), "v");
    ASSERT_TRUE(WriteProfileString(ini_, "S", "k", "w"));
    const std::string after = Text();
    EXPECT_EQ(Get("S", "k"), "w");
    // Everything but the one value stays as it was.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, garbage.size()), garbage);
    EXPECT_EQ(after.substr(after.size() - garbage.size()), garbage);
}

}  // namespace

// Several keys land in one replace: the result of setting them one by one, in a
// new file (one inode for all), and a batch with one bad entry changes nothing.
TEST_F(IniFileTest, SeveralKeysAreWrittenInOneReplace) {
    Put("; kept\n[Programmer information]\nPower set=00\n");
    struct stat before {};
    ASSERT_EQ(::stat(ini_.c_str(), &before), 0);
    // One entry of each kind: a value replaced, a key added to an existing section, and a section
    // added at the end.
    const base::ProfileEntry entries[] = {
        {"Programmer information", "Power set", "50"},
        {"Programmer information", "ID code", "11223344556677"},
        {"Log information", "Auto save log", "1"},
    };
    std::string why;
    ASSERT_TRUE(base::WriteProfileStrings(ini_, entries, &why)) << why;
    EXPECT_EQ(Text(),
              "; kept\n[Programmer information]\nPower set=50\nID code=11223344556677\n"
              "[Log information]\nAuto save log=1\n");

    const std::string written = Text();
    // The first entry is valid by itself, but the line break in the second refuses the batch, so
    // Power set stays 50 and does not become 30.
    const base::ProfileEntry bad[] = {
        {"Programmer information", "Power set", "30"},
        {"Programmer information", "ID code", "11\n[Log information]"},
    };
    EXPECT_FALSE(base::WriteProfileStrings(ini_, bad, &why));
    EXPECT_NE(why.find("can not be stored"), std::string::npos) << why;
    EXPECT_EQ(Text(), written);
}

// A ProfileChange holds the file's lock from Lock() to Commit(): every other change
// of the file (another ProfileChange, ChangeProfile) waits for it and then gives up
// naming the file; once committed, the others go through.
TEST_F(IniFileTest, AChangeHoldsTheLockUntilCommitted) {
    base::VirtualClock clock;
    std::string why;
    base::ProfileChange first(ini_);
    ASSERT_TRUE(first.Lock(clock, &why)) << why;
    first.Set("Programmer information", "Power set", "30");

    base::ProfileChange second(ini_);
    EXPECT_FALSE(second.Lock(clock, &why));
    EXPECT_NE(why.find(ini_.string() + " is being changed by another program"), std::string::npos)
        << why;
    const base::ProfileEntry entry{"Programmer information", "Power set", "50"};
    bool busy = false;
    const auto waitedFrom = clock.Now();
    EXPECT_FALSE(base::ChangeProfile(ini_, clock, std::span(&entry, 1), &why, &busy));
    EXPECT_TRUE(busy);
    // An exact match is possible because the waiting is measured on the virtual clock.
    EXPECT_EQ(clock.Now() - waitedFrom, base::kProfileLockPatience);
    EXPECT_FALSE(second.Commit(&why));  // never locked: nothing written
    // Lock() and Set() have not created the settings file; the first Commit() does. The lock
    // therefore works for a file that does not exist yet.
    EXPECT_FALSE(fs::exists(ini_));

    ASSERT_TRUE(first.Commit(&why)) << why;
    EXPECT_EQ(Get("Programmer information", "Power set"), "30");
    // The entry refused before now goes through although first is still in scope, so Commit()
    // itself gives up the lock and not just the destructor.
    EXPECT_TRUE(base::ChangeProfile(ini_, clock, std::span(&entry, 1), &why, &busy)) << why;
    EXPECT_EQ(Get("Programmer information", "Power set"), "50");
}
