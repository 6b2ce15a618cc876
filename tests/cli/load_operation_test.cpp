// kvz load and kvz program call the operations themselves: a refused file is
// told from the operation's outcome (no question put, no message box), Ctrl-C
// cancels the transfer and resets the programmer, a run over several programmers
// lists the devices and reads the file once, and each programmer sees the same
// bridge calls alone or among others.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "formats/page_image.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/trace_file.h"

namespace {

using testing_support::KvzRun;

// A station of `count` programmers with OV10A116SP targets in a folder of its
// own, the shipped product file and on-line settings for that product.
class Station {
public:
    explicit Station(int count) {
        EXPECT_TRUE(testing_support::Succeeded(station.Create(count, "OV10A116SP")));
        std::filesystem::copy_file(KVZ_SHIPPED_MCU_FILE, folder + "MCUType.mcu");
        std::ofstream(folder + "Orva Family Brisko.ini")
            << "[Programmer information]\r\nProduct number=OV10A116SP\r\nPower set=50\r\n"
               "ID code=FFFFFFFFFFFFFF\r\n";
    }
    KvzRun Run(const std::string& command, std::vector<std::string> args,
               base::Clock* runClock = nullptr) {
        args.insert(args.end(), {"--product", "OV10A116SP"});
        return testing_support::Kvz({folder, folder, runClock ? runClock : &clock}, command,
                                    std::move(args), false, true);
    }
    // Whole pages from `first`, byte i of page p being p * 7 + i.
    std::string Mot(const std::string& name, uint32_t first, uint32_t count) {
        const std::string path = folder + name;
        std::ofstream file(path);
        file << "S00600004844521B\n";
        for (uint32_t page = first; page < first + count; ++page) {
            for (uint32_t at = 0; at < 256; at += 16) {
                const uint32_t address = page * 256 + at;
                char line[64];
                uint32_t sum = 0x14 + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF);
                int n = std::snprintf(line, sizeof line, "S214%06X", address);
                for (uint32_t i = 0; i < 16; ++i) {
                    const uint32_t b = (page * 7 + at + i) & 0xFF;
                    sum += b;
                    n += std::snprintf(line + n, sizeof line - n, "%02X", b);
                }
                std::snprintf(line + n, sizeof line - n, "%02X", ~sum & 0xFF);
                file << line << "\n";
            }
        }
        file << "S804000000FB\n";
        return path;
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    sim::Station station{folder};
    base::VirtualClock clock;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Where the page packets (260 bytes in one write) start in a trace.
std::vector<size_t> PagePackets(const std::string& trace) {
    std::vector<size_t> at;
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(start, end - start);
        const size_t write = line.find("BridgeWrite ");
        const size_t result = line.find(" =>");
        if (write != std::string::npos && result != std::string::npos &&
            (result - (write + 12) + 1) / 3 == 260)
            at.push_back(start);
        start = end + 1;
    }
    return at;
}

// The bridge calls made to device `device`, without the reads of the device
// list; a run of status polls counts as one, their number being the clock's.
std::string CallsOf(const std::string& trace, int device) {
    std::istringstream lines(trace);
    std::string line, calls;
    bool polling = false;
    const std::string prefix = std::to_string(device) + " ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        if (line.find("BridgeGetModemStatus") != std::string::npos) {
            if (!polling) calls += "<status polls>\n";
            polling = true;
            continue;
        }
        polling = false;
        calls += line.substr(prefix.size()) + "\n";
    }
    return calls;
}

TEST(KvzOperations, ARefusedFileIsToldFromTheOutcomeWithExit4AndNothingAsked) {
    Station s(1);
    std::ofstream(s.folder + "text.mot") << "hello\n";
    std::ofstream(s.folder + "nodata.mot") << "S00600004844521B\r\nS903C0003C\r\n";
    const std::string low = s.Mot("low.mot", 0x00, 1);
    const struct {
        std::string file, says;
    } cases[] = {
        {s.folder + "missing.mot", "Can not open selected file!\n" + s.folder + "missing.mot"},
        {s.folder + "text.mot", "Selected file is not mot file.\n" + s.folder + "text.mot"},
        {s.folder + "nodata.mot", "Selected file holds no data.\n" + s.folder + "nodata.mot"},
        {low, "Selected file is out of MCU memory map!"},
    };
    for (const std::string command : {"load", "program"}) {
        for (const auto& c : cases) {
            const std::string tracePath = s.folder + command + "-trace.txt";
            std::remove(tracePath.c_str());
            testing_support::TraceFile trace(tracePath);
            const KvzRun run = s.Run(command, {c.file, "--programmer", "1"});
            EXPECT_EQ(run.exit, 4) << command << " " << c.file << "\n" << run.err;
            EXPECT_NE(run.err.find("kvz " + command + ": " + c.says), std::string::npos) << run.err;
            // Nothing went through the operator: no box shown, no question put.
            EXPECT_EQ(run.err.find("ERROR:"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("WARNING:"), std::string::npos) << run.err;
            ASSERT_NE(trace.Text().find("BridgeOpen"), std::string::npos) << "no trace";
            // No 'D', no page, no end of data.
            EXPECT_EQ(trace.Writes("44"), 0) << c.file;
            EXPECT_EQ(PagePackets(trace.Text()).size(), 0u) << c.file;
            EXPECT_EQ(trace.Writes("48"), 0) << c.file;
        }
    }
}

// The clock of the test that sends SIGINT, as Ctrl-C does, at its first pause
// after `pages` page packets are on the trace, once kvz catches the signal.
class InterruptingClock final : public base::Clock {
public:
    InterruptingClock(const testing_support::TraceFile& trace, size_t pages)
        : trace_(trace), pages_(pages) {}
    base::TimePoint Now() const override { return clock_.Now(); }
    void Sleep(base::Duration d) override {
        clock_.Sleep(d);
        if (raised_) return;
        struct sigaction current {};
        ::sigaction(SIGINT, nullptr, &current);
        if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) return;
        if (PagePackets(trace_.Text()).size() < pages_) return;
        raised_ = true;
        ::raise(SIGINT);
    }
    bool Raised() const { return raised_; }

private:
    base::VirtualClock clock_;
    const testing_support::TraceFile& trace_;
    size_t pages_;
    bool raised_ = false;
};

TEST(KvzOperations, CtrlCDuringALoadCancelsBetweenPagesAndResetsTheProgrammer) {
    Station s(1);
    const std::string file = s.Mot("long.mot", 0xC0, 40);
    const std::string tracePath = s.folder + "trace.txt";
    testing_support::TraceFile trace(tracePath);
    InterruptingClock clock(trace, 6);
    const KvzRun run = s.Run("load", {file, "--programmer", "1"}, &clock);
    ASSERT_TRUE(clock.Raised()) << run.err;
    EXPECT_EQ(run.exit, 5) << run.err;
    EXPECT_NE(run.err.find("kvz load: File loading is canceled."), std::string::npos) << run.err;
    const std::string text = trace.Text();
    // 'D', and 'D' again once cancelled: the store is marked damaged.
    ASSERT_EQ(trace.Writes("44"), 2) << text;
    EXPECT_EQ(trace.Writes("48"), 0) << "the end of data went out";
    // Some pages, not all, then the reset: the lines held, then released.
    const std::vector<size_t> pages = PagePackets(text);
    ASSERT_GE(pages.size(), 6u) << text;
    EXPECT_LT(pages.size(), 40u);
    EXPECT_NE(text.find("BridgeSetFlowControl", pages.back()), std::string::npos) << text;
    // The handler is kvz's only while it runs.
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
}

TEST(KvzOperations, ARunOverEveryProgrammerListsTheDevicesAndReadsTheFileOnce) {
    for (const std::string command : {"load", "program"}) {
        Station s(8);
        const std::string file = s.Mot("app.mot", 0xC0, 3);
        const std::string tracePath = s.folder + "trace.txt";
        testing_support::TraceFile trace(tracePath);
        // Gone once it has been opened: only the one open file is read from then on.
        formats::gBeforeConversion = [&file] { std::filesystem::remove(file); };
        const KvzRun run = s.Run(command, {file, "--programmers", "all"});
        formats::gBeforeConversion = nullptr;
        EXPECT_EQ(run.exit, 0) << command << "\n" << run.err;
        EXPECT_FALSE(std::filesystem::exists(file));
        const std::string text = trace.Text();
        EXPECT_EQ(Count(text, "BridgeGetNumDevices"), 1u) << command;
        for (int device = 0; device < 8; ++device) {
            EXPECT_EQ(Count(text, "- BridgeGetProductString " + std::to_string(device) + " 0 "), 1u)
                << command << " serial number of device " << device;
            EXPECT_EQ(Count(text, std::to_string(device) + " BridgeOpen"), 1u) << command;
        }
    }
}

TEST(KvzOperations, AProgrammerSeesTheSameCallsAloneAndAmongOthers) {
    for (const std::string command : {"load", "program"}) {
        Station alone(8), together(8);
        const std::string fileAlone = alone.Mot("app.mot", 0xC0, 5);
        const std::string fileTogether = together.Mot("app.mot", 0xC0, 5);
        std::string one, all;
        {
            testing_support::TraceFile trace(alone.folder + "trace.txt");
            const KvzRun run = alone.Run(command, {fileAlone, "--programmer", "3"});
            ASSERT_EQ(run.exit, 0) << run.err;
            one = trace.Text();
        }
        {
            testing_support::TraceFile trace(together.folder + "trace.txt");
            const KvzRun run = together.Run(command, {fileTogether, "--programmers", "all"});
            ASSERT_EQ(run.exit, 0) << run.err;
            all = trace.Text();
        }
        ASSERT_EQ(PagePackets(CallsOf(one, 2)).size(), 5u) << one;
        EXPECT_EQ(CallsOf(one, 2), CallsOf(all, 2)) << command;
        for (int device = 0; device < 8; ++device)
            EXPECT_EQ(CallsOf(all, device), CallsOf(all, 2)) << command << " device " << device;
    }
}

}  // namespace
