/*
 * Starts the console in the bench's own program folder and checks what a start leaves on disk: the
 * settings file, the page image and the history log. Most tests queue an answer for the Initiation
 * dialog, call the fixture's Start, which builds a new application object and runs Prepare, and
 * then read the files back. The files stay in the folder between calls, so a second Start in the
 * same test stands for a restart. The answer has to be queued before Start, because the dialog
 * opens inside Prepare.
 */
#include "console/console_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file_lock.h"
#include "base/ini_file.h"
#include "console/init_dlg.h"
#include "support/console_bench.h"

namespace {

using testing_support::ConsoleBench;
namespace fs = std::filesystem;

// Reads in binary so that the \r\n line ends survive for exact comparison. A file that can not be
// opened gives an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConsoleAppTest : public testing::Test {
protected:
    // The order of these members matters: folder is initialised from bench, and ini from folder.
    ConsoleBench bench{1};
    std::string folder = bench.programFolder.path();
    std::string ini = folder + "Orva Family Brisko.ini";

    // Returns what Prepare returns: true when this start was a first start and asked, false when
    // usable settings were found. The application is gone when this returns, so a later call can
    // learn of earlier choices only from the files.
    bool Start() {
        console::CConsoleApp app(bench.host, *bench.bridge, folder + "KVZ_V_200");
        const bool initiated = app.Prepare();
        EXPECT_EQ(app.state().ProgramFolder, folder);
        return initiated;
    }
    // The Initiation dialog, answered by `gesture`.
    void ExpectInit(std::function<void(ui::HeadlessHost&, ui::Dialog&)> gesture) {
        bench.host.ExpectModal("init_dlg", std::move(gesture));
    }
};

TEST_F(ConsoleAppTest, FirstStartWritesTheFiveKeysAndAsks) {
    ExpectInit([](ui::HeadlessHost& host, ui::Dialog& init) {
        auto& w = host.WindowOf(init);
        EXPECT_EQ(w.Caption(), "Initiation");
        EXPECT_TRUE(w.IsChecked(1050));
        EXPECT_TRUE(w.IsChecked(1051));
        EXPECT_TRUE(w.IsEnabled(1051));
        host.Click(init, ui::kIdOk);
    });
    EXPECT_TRUE(Start());
    // The whole file is compared, so key order, section order and line ends are part of the
    // expectation, not just the values.
    EXPECT_EQ(Read(ini),
              "[Log information]\r\nAuto save log=1\r\nAuto save ID=1\r\n"
              "[Programmer information]\r\nProduct number=Not select\r\n"
              "ID code=FFFFFFFFFFFFFF\r\nPower set=00\r\n");
    EXPECT_TRUE(fs::exists(folder + "Orva Family Brisko.kvz"));
    EXPECT_EQ(fs::file_size(folder + "Orva Family Brisko.kvz"), 0u);
    EXPECT_EQ(fs::file_size(folder + "Orva Family Brisko History.log"), 0u);
}

TEST_F(ConsoleAppTest, SecondStartTouchesNothing) {
    ExpectInit([](ui::HeadlessHost& host, ui::Dialog& init) { host.Click(init, ui::kIdOk); });
    Start();
    // Opening the stream truncates the log and leaves known text in it; a start that created the
    // log anew would lose this entry.
    std::ofstream(folder + "Orva Family Brisko History.log") << "an entry\r\n";
    // The write time catches a rewrite with identical bytes, which comparing the contents would
    // miss.
    const auto before = fs::last_write_time(ini);
    const std::string settings = Read(ini);
    EXPECT_FALSE(Start());  // no dialog expected: one would fail the test
    EXPECT_EQ(Read(ini), settings);
    EXPECT_EQ(fs::last_write_time(ini), before);
    EXPECT_EQ(Read(folder + "Orva Family Brisko History.log"), "an entry\r\n");
}

struct InitCase {
    bool clickLog, clickId;  // clicks on 1050 and 1051 before OK
    const char* log;
    const char* id;
};

TEST_F(ConsoleAppTest, InitiationDialogOutcomes) {
    const InitCase cases[] = {
        {false, false, "1", "1"},
        {false, true, "1", "0"},
        // 1051 is disabled once 1050 is unchecked; its mark no longer counts.
        {true, false, "0", "0"},
    };
    for (const auto& c : cases) {
        // Without the settings file the next start is a first start again; with it left in place,
        // no dialog would come to use up the queued answer.
        fs::remove(ini);
        ExpectInit([&](ui::HeadlessHost& host, ui::Dialog& init) {
            if (c.clickId) host.Click(init, 1051);
            if (c.clickLog) {
                host.Click(init, 1050);
                EXPECT_FALSE(host.WindowOf(init).IsEnabled(1051));
                EXPECT_TRUE(host.WindowOf(init).IsChecked(1051));
            }
            host.Click(init, ui::kIdOk);
        });
        Start();
        // The default "" differs from both "0" and "1", so a missing key fails the comparison.
        EXPECT_EQ(base::GetProfileString(ini, "Log information", "Auto save log", ""), c.log);
        EXPECT_EQ(base::GetProfileString(ini, "Log information", "Auto save ID", ""), c.id);
    }
}

// Unchecking 1050 and then closing must not store 0: only OK takes over the dialog's marks, and
// the values already written by the start remain.
TEST_F(ConsoleAppTest, ClosingTheInitiationDialogKeepsTheFirstStartValues) {
    ExpectInit([](ui::HeadlessHost& host, ui::Dialog& init) {
        host.Click(init, 1050);
        host.Close(init);
    });
    Start();
    EXPECT_EQ(base::GetProfileString(ini, "Log information", "Auto save log", ""), "1");
    EXPECT_EQ(base::GetProfileString(ini, "Log information", "Auto save ID", ""), "1");
}

// Runs the dialog alone, without a start. With log 0 and ID 1 stored, 1051 keeps its own mark but
// is disabled, which shows that the mark comes from its key and the enabling from 1050.
TEST_F(ConsoleAppTest, InitiationDialogShowsTheStoredChoice) {
    base::WriteProfileString(ini, "Log information", "Auto save log", "0");
    base::WriteProfileString(ini, "Log information", "Auto save ID", "1");
    console::CInitDlg init(bench.host, ini);
    bench.host.ExpectModal("init_dlg", [](ui::HeadlessHost& host, ui::Dialog& dlg) {
        EXPECT_FALSE(host.WindowOf(dlg).IsChecked(1050));
        EXPECT_FALSE(host.WindowOf(dlg).IsEnabled(1051));
        EXPECT_TRUE(host.WindowOf(dlg).IsChecked(1051));
        host.Click(dlg, 1050);
        EXPECT_TRUE(host.WindowOf(dlg).IsEnabled(1051));
        host.Close(dlg);
    });
    EXPECT_EQ(init.DoModal(), ui::kIdCancel);
}

// A first start while another program holds the settings file's lock: the console
// says so, naming the file, and writes nothing; the next start is a first start.
TEST_F(ConsoleAppTest, FirstStartWhileAnotherProgramChangesTheSettings) {
    base::FileLock other;
    ASSERT_TRUE(other.TryLock(ini, nullptr));
    const std::string busy = "Can not save the settings!\n" + ini +
                             " is being changed by another program (" + ini +
                             ".lock is locked); try again when it has finished";
    // The same message is expected twice: here for the start's own attempt to write the settings,
    // and once more inside the dialog for its OK.
    bench.op.ExpectError(busy);
    ExpectInit([&](ui::HeadlessHost& host, ui::Dialog& init) {
        bench.op.ExpectError(busy);  // its OK can not save either
        host.Click(init, ui::kIdOk);
    });
    // Prepare still reports a first start although nothing could be saved.
    EXPECT_TRUE(Start());
    EXPECT_FALSE(fs::exists(ini));

    other.Unlock();
    ExpectInit([](ui::HeadlessHost& host, ui::Dialog& init) { host.Click(init, ui::kIdOk); });
    EXPECT_TRUE(Start());
    EXPECT_EQ(base::GetProfileString(ini, "Programmer information", "Power set"), "00");
}

// A settings file the user may not write counts as missing: the dialog comes at
// every start and the file stays as it was. Run as an unprivileged user, since
// root may write any file.
TEST_F(ConsoleAppTest, ReadOnlySettingsFileAsksAgainAndStaysAsItWas) {
    const std::string original = "[Log information]\r\nAuto save log=0\r\n";
    std::ofstream(ini, std::ios::binary) << original;
    ::chmod(ini.c_str(), 0444);
    ::chmod(folder.c_str(), 0755);
    if (::geteuid() != 0) {
        ExpectInit([](ui::HeadlessHost& host, ui::Dialog& init) { host.Click(init, ui::kIdOk); });
        EXPECT_TRUE(Start());
    } else {
        // Root would pass the permission check, so a child gives up root and makes the start. The
        // parent keeps its rights and judges the child by its exit status alone, since a failed
        // expectation in the child would not be counted here.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user ID is no longer root, setgid would be refused.
            // Exit status 2 means this step failed, 3 that the host reported a failure, 4 that
            // Prepare returned false or no dialog came. _exit skips destructors, so the child does
            // not tear down the bench it shares with the parent.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            bool dialogShown = false;
            base::VirtualClock clock;
            testing_support::ScriptedOperator quiet;
            ui::HeadlessHost host(clock, quiet, [](const std::string&) { ::_exit(3); });
            host.ExpectModal("init_dlg", [&](ui::HeadlessHost& h, ui::Dialog& init) {
                dialogShown = true;
                h.Click(init, ui::kIdOk);
            });
            console::CConsoleApp app(host, *bench.bridge, folder + "KVZ_V_200");
            ::_exit(app.Prepare() && dialogShown ? 0 : 4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit status has a meaning only if the child ended by itself; a child killed by a
        // signal fails here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(Read(ini), original);
}

// The cut is made after the last slash and nothing is tidied: "/a//b/c" keeps its first six
// characters, double slash included. A bare name has no folder part and gives "".
TEST(FolderOf, KeepsUpToTheLastSeparator) {
    EXPECT_EQ(console::FolderOf("/opt/brisko/bin/KVZ_V_200"), "/opt/brisko/bin/");
    EXPECT_EQ(console::FolderOf("/a//b/c"), "/a//b/");
    EXPECT_EQ(console::FolderOf("KVZ_V_200"), "");
}

// The settings file and the history log hold ID codes, which unlock the targets'
// flash: whatever the umask, only their owner may read them.
TEST_F(ConsoleAppTest, SettingsAndHistoryLogAreCreatedOwnerOnly) {
    // With the mask at 0 nothing is taken away from the mode a file is created with, so 0600 has
    // to come from the creating code. The mask belongs to the whole process and is put back right
    // after the start.
    const mode_t old = ::umask(0);
    ExpectInit([](ui::HeadlessHost& host, ui::Dialog& init) { host.Click(init, 1); });
    Start();
    ::umask(old);
    for (const std::string& file : {ini, folder + "Orva Family Brisko History.log"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

// A conversion killed before its end left its temporary: the next start removes it,
// unless a program converting or sending now holds the page image.
TEST_F(ConsoleAppTest, AStartRemovesAStaleImageTemporaryUnlessTheImageIsInUse) {
    ExpectInit([](ui::HeadlessHost& host, ui::Dialog& init) { host.Click(init, ui::kIdOk); });
    Start();
    const std::string image = folder + "Orva Family Brisko.kvz";
    const std::string stale = image + ".Xk3m9Q";
    std::ofstream(stale) << "half an image";
    {
        // The lock lasts until the end of this block. The start inside it has to leave the
        // temporary alone; the one after it finds the image free and removes the temporary, but
        // not the image.
        base::FileLock running;
        ASSERT_TRUE(running.TryLock(image, nullptr));
        Start();
        EXPECT_TRUE(fs::exists(stale));
    }
    Start();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(image));
}

}  // namespace
