// Option values that kvz refuses rather than drop or misread, and the ways of
// giving an ID code that keep it out of the process list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/test_station.h"

namespace {

using testing_support::KvzRun;

// Runs whole kvz command lines against a simulated station of two programmers in a temporary
// folder, and checks their exit codes and what they print. The fixture's constructor builds the
// station, the MCU file and a small image before each test body. Every command goes through Kvz;
// SetId builds on it for ID codes that must be accepted, reading the kept code back from what set
// prints. The refusal tests expect exit 2 and a message naming the option, and the huge programmer
// number of sim set expects exit 3.
class KvzOptionValues : public testing::Test {
protected:
    KvzOptionValues() {
        // EXPECT, since gtest's ASSERT macros return from the function and don't compile in a
        // constructor. A failure here is recorded, but the test body still runs.
        EXPECT_EQ(Kvz({"sim", "create", station, "-n", "2"}).exit, 0);
        testing_support::WriteMcuFile(folder, {"OV10A116SP"});
        // One S1 record with the bytes 0 to 15 at address 0, so the load and program cases name an
        // image that exists. The temporary stream closes at the end of the statement, before kvz
        // can read the file.
        std::ofstream(folder + "image.mot")
            << testing_support::SRecord('1', 0,
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
            << "\n";
    }
    KvzRun Kvz(std::vector<std::string> args, const char* input = nullptr) {
        // Copied before the erase below, which would invalidate a reference to it. args must hold
        // at least the command name.
        const std::string name = args.front();
        // The last argument is the confirmation KvzSharedOptions calls yes: a short ID code is not
        // held up by its question.
        args.erase(args.begin());
        return testing_support::Kvz({station, folder, nullptr, false, input}, name, std::move(args),
                                    false, true);
    }
    // The ID code the programmer keeps, as `kvz set` prints it.
    std::string SetId(std::vector<std::string> idArgs, const char* input = nullptr) {
        std::vector<std::string> args{"set", "--programmer", "1", "--product", "OV10A116SP"};
        args.insert(args.end(), idArgs.begin(), idArgs.end());
        const KvzRun run = Kvz(args, input);
        EXPECT_EQ(run.exit, 0) << run.err;
        // The label is 9 characters long with its two spaces, and the code after it is 7 bytes as
        // 14 hex digits. Without the label the error text is returned, so the failed comparison
        // shows why.
        const size_t at = run.out.find("ID code  ");
        return at == std::string::npos ? run.err : run.out.substr(at + 9, 14);
    }

    // Must stay the first member: folder and station are initialised from its path, in order of
    // declaration. File names are appended to folder without a separator.
    testing_support::TempFolder temp;
    std::string folder = temp.path();
    std::string station = temp.path() + "station";
};

// An empty, out-of-range or non-ASCII value is a wrong command line that names
// its option; nothing runs.
TEST_F(KvzOptionValues, EmptyOverflowingAndNonAsciiValuesAreRefused) {
    const std::string mot = folder + "image.mot";
    struct Case {
        std::vector<std::string> args;
        const char* option;
    };
    // Twenty nines exceed 2^64 - 1 (18446744073709551615), so that value can't be converted at
    // all. The umlauts are UTF-8, two bytes each: three make 6 bytes, within the 7 of an ID code,
    // so length is no reason to refuse them.
    const Case cases[] = {
        {{"epv", "--programmers", ""}, "--programmers"},
        {{"epv", "--programmers", ","}, "--programmers"},
        {{"epv", "--programmers", "1,,2"}, "--programmers"},
        {{"epv", "--timeout", "99999999999999999999"}, "--timeout"},
        {{"epv", "--timeout", "86401"}, "--timeout"},
        {{"epv", "--timeout", "-5"}, "--timeout"},
        {{"epv", "--timeout", ""}, "--timeout"},
        {{"set", "--programmer", "1", "--product", ""}, "--product"},
        {{"set", "--programmer", "1", "--id", ""}, "--id"},
        {{"set", "--programmer", "1", "--power", ""}, "--power"},
        {{"set", "--programmer", "1", "--id-string", "\xC3\x84\xC3\x96\xC3\x9C"}, "--id-string"},
        {{"set", "--programmer", "1", "--id-string", "A\tB"}, "--id-string"},
        {{"set", "--programmer", "1", "--id-file", ""}, "--id-file"},
        {{"set", "--programmer", "1", "--id"}, "--id needs a value"},
        {{"set", "--programmer", ""}, "--programmer"},
        {{"config", "--product", ""}, "--product"},
        {{"config", "--id-string", "\xC3\x84"}, "--id-string"},
        {{"config", "--power", ""}, "--power"},
        {{"load", mot, "--programmer", "1", "--product", ""}, "--product"},
        {{"load", mot, "--programmer", "1", "--id", ""}, "--id"},
        {{"load", mot, "--programmer", "1", "--power", ""}, "--power"},
        {{"load", mot, "--programmer", ""}, "--programmer"},
        {{"program", mot, "--programmer", ""}, "--programmer"},
        {{"program", mot, "--programmer", "1", "--product", ""}, "--product"},
        {{"erase", "--programmer", "1", "--blocks", "\xC3\x84"}, "--blocks"},
        {{"erase", "--programmer", "1", "--all", "--power", ""}, "--power"},
        // Refused before the product is looked for: no product is set here.
        {{"erase", "--programmer", "1", "--blocks", ""}, "--blocks is given an empty value"},
        {{"erase", "--programmer", "1", "--blocks="}, "--blocks is given an empty value"},
        {{"journal", "--programmer", ""}, "--programmer is given an empty value"},
        {{"journal", "--product="}, "--product is given an empty value"},
        {{"read", "--programmer", "1", "--blocks", "", "-o", "x.mot"}, "--blocks"},
        {{"read", "--programmer", "1", "--start", "0", "--end", "", "-o", "x.mot"}, "--end"},
        {{"read", "--programmer", "1", "--blocks", "0", "--output", ""}, "--output"},
        {{"read", "--programmer", "1", "--blocks", "0", "-o", ""}, "-o"},
        {{"selftest", "--programmer", "1", "--output", ""}, "--output"},
        {{"selftest", "--programmer", "1", "--encoding", ""}, "--encoding"},
        {{"selftest", "--programmer", "1", "--min-3v", ""}, "--min-3v"},
        {{"sim", "create", folder + "other", "-n", "99999999999999999999"}, "-n"},
        {{"sim", "create", folder + "other", "--product", ""}, "--product"},
    };
    for (const auto& c : cases) {
        const KvzRun run = Kvz(c.args);
        std::string line;
        // Quoted, so that an empty value stays visible in the failure message.
        for (const auto& arg : c.args) line += " '" + arg + "'";
        EXPECT_EQ(run.exit, 2) << line << "\n" << run.err;
        EXPECT_NE(run.err.find(c.option), std::string::npos) << line << "\n" << run.err;
    }
    // Nothing reached the programmers.
    const KvzRun show = Kvz({"sim", "show", station});
    EXPECT_EQ(show.out.find("OV10A116SP"), std::string::npos) << show.out;
}

// A number too big to convert must not wrap or be cut down to one of the two existing programmers.
// It ends with exit 3, as a programmer that isn't attached does, not with the 2 of a wrong command
// line.
TEST_F(KvzOptionValues, SimSetTakesAHugeNumberAsNoProgrammer) {
    const KvzRun run = Kvz({"sim", "set", station, "99999999999999999999", "plugged=0"});
    EXPECT_EQ(run.exit, 3) << run.err;
}

// The ID code from standard input or from a file of the user's alone.
TEST_F(KvzOptionValues, IdCodeFromStandardInputOrAPrivateFile) {
    EXPECT_EQ(SetId({"--id", "-"}, "11223344556677\n"), "11223344556677");
    // Only the line end is dropped; the inner space is part of the code, as 20 in 41 20 62 2D 43
    // 44 45.
    EXPECT_EQ(SetId({"--id-string", "-"}, "A b-CDE\n"), "4120622D434445");

    const std::string file = folder + "id.hex";
    std::ofstream(file) << "  0102030405060A\r\n";
    // A new file's mode depends on the umask and often lets others read it, which would be
    // refused.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(SetId({"--id-file", file}), "0102030405060A");
}

TEST_F(KvzOptionValues, IdCodeFromStandardInputThatHoldsNoneIsRefused) {
    // The type is spelled out because string literals and nullptr together give no common type to
    // deduce.
    for (const char* input : std::initializer_list<const char*>{"", "\n", nullptr}) {
        const KvzRun run = Kvz({"set", "--programmer", "1", "--id", "-"}, input);
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_NE(run.err.find("--id -"), std::string::npos) << run.err;
    }
    // The file x is never created, so the conflict has to be reported rather than the missing
    // file.
    const KvzRun both =
        Kvz({"set", "--programmer", "1", "--id", "11", "--id-file", folder + "x"}, "");
    EXPECT_EQ(both.exit, 2);
    EXPECT_NE(both.err.find("not both"), std::string::npos) << both.err;
}

// A file others could read (or swap) is refused with the reason, before anything
// is sent.
TEST_F(KvzOptionValues, IdFileOthersMayReadIsRefused) {
    // A complete code of 14 digits, so the content gives no reason for a refusal.
    const std::string secret = folder + "secret";
    std::ofstream(secret) << "11223344556677\n";
    ASSERT_EQ(::symlink(secret.c_str(), (folder + "link").c_str()), 0);
    struct Case {
        std::string path;
        mode_t mode;
        uid_t owner;
        const char* says;
    };
    // mode and owner are applied only to the rows whose path is secret. The link row finds secret
    // as the row before left it, and must be refused for being a link whatever its target's owner.
    const Case cases[] = {
        {secret, 0644, ::geteuid(), "others may read or write it (mode 0644)"},
        {secret, 0640, ::geteuid(), "others may read or write it (mode 0640)"},
        {secret, 0600, 65534, "it belongs to another user"},
        {folder + "link", 0600, ::geteuid(), "symbolic link"},
        {folder + "missing", 0600, ::geteuid(), "No such file"},
        {folder, 0700, ::geteuid(), "not a regular file"},
    };
    for (const auto& c : cases) {
        if (c.path == secret) {
            ASSERT_EQ(::chmod(secret.c_str(), c.mode), 0);
            // Giving a file to another user needs privileges, so without them that row is skipped.
            // For the user's own rows a failure, such as over group 0, doesn't matter: the file
            // already has the right owner.
            if (::chown(secret.c_str(), c.owner, 0) != 0 && c.owner != ::geteuid()) continue;
        }
        const KvzRun run = Kvz({"set", "--programmer", "1", "--id-file", c.path});
        EXPECT_EQ(run.exit, 2) << c.says << "\n" << run.err;
        EXPECT_NE(run.err.find("--id-file " + c.path), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
