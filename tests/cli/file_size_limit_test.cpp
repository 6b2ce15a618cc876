// kvz under a file size limit (ulimit -f), in a process of its own that starts
// with SIGXFSZ at its default action: a write past the limit is a failed write,
// said with the file's name and its exit code, never the end of the program, and
// no temporary stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "link/programmer_info.h"
#include "sim/station.h"
#include "support/file_size_limit.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/srecord_file.h"
#include "support/succeeded.h"

namespace {

using testing_support::KvzRun;

class KvzFileSizeLimit : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
        ASSERT_TRUE(testing_support::Succeeded(station.Create(2, "OV10A116SP", plink::kPower5V)));
    }
    KvzRun Run(std::vector<std::string> args) {
        std::vector<std::string> environment = {
            "BRISKO_DATA=" + data, "BRISKO_SIM=" + stationFolder, "HOME=" + temp.path(),
            "PATH=/usr/bin:/bin", "LANG=C"};
        return testing_support::KvzProcess(KVZ_BINARY, std::move(args), temp.path(), &environment,
                                           std::chrono::seconds(60));
    }
    // Runs under a limit of `bytes` per file.
    KvzRun Limited(rlim_t bytes, std::vector<std::string> args) {
        return testing_support::WithFileSizeLimit(bytes, [&] { return Run(std::move(args)); });
    }
    std::string Mot(const std::string& name, uint32_t pages) {
        std::vector<uint32_t> list;
        for (uint32_t p = 0xC0; p < 0xC0 + pages; ++p) list.push_back(p);
        return testing_support::WritePagesMot(temp.path() + name, list);
    }
    static std::set<std::string> Names(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    testing_support::TempFolder temp;
    std::string data = temp.path() + "data/";
    std::string stationFolder = temp.path() + "station/";
    sim::Station station{stationFolder};
    std::string journal = data + "Orva Family Brisko Journal.jsonl";
};

// E.P.V with a journal near the limit: the targets are programmed and the table
// printed, the record that could not be written is said, and the exit is 8.
TEST_F(KvzFileSizeLimit, EpvReportsTheRecordItCouldNotWrite) {
    const std::string file = Mot("app.mot", 8);
    const KvzRun load = Run({"load", file, "--programmers", "all", "--product", "OV10A116SP"});
    ASSERT_EQ(load.exit, 0) << load.err;
    // Blank lines hold no record: room for the limit above what the run prints.
    std::ofstream(journal, std::ios::app) << std::string(64 * 1024, '\n');
    const auto before = std::filesystem::file_size(journal);
    const KvzRun run = Limited(before + 100, {"epv"});
    EXPECT_EQ(run.exit, 8) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "01  VB000001")) << run.out;
    EXPECT_TRUE(Has(run.out, "02  VB000002")) << run.out;
    EXPECT_TRUE(Has(run.out, "0x00")) << run.out;
    EXPECT_TRUE(Has(run.err, journal)) << run.err;
    EXPECT_TRUE(Has(run.err, "File too large")) << run.err;
    // No record cut short is left in the journal.
    EXPECT_EQ(std::filesystem::file_size(journal), before);
}

// A load whose page image can not be written, and a read whose output can not:
// refused naming the file, nothing left beside it.
TEST_F(KvzFileSizeLimit, LoadAndReadSayTheFileTooLargeAndLeaveNoTemporary) {
    const std::string small = Mot("small.mot", 2);
    const KvzRun first = Run({"load", small, "--programmer", "1", "--product", "OV10A116SP"});
    ASSERT_EQ(first.exit, 0) << first.err;
    const std::set<std::string> dataBefore = Names(data);

    const std::string large = Mot("large.mot", 64);
    const KvzRun load =
        Limited(16 * 1024, {"load", large, "--programmer", "1", "--product", "OV10A116SP"});
    EXPECT_GT(load.exit, 0) << load.err;
    EXPECT_TRUE(Has(load.err, data + "Orva Family Brisko.kvz")) << load.err;
    EXPECT_TRUE(Has(load.err, "File too large")) << load.err;
    EXPECT_EQ(Names(data), dataBefore);

    const std::string output = temp.path() + "out.mot";
    std::ofstream(output) << "old";
    const std::set<std::string> folderBefore = Names(temp.path());
    const KvzRun read = Limited(4096, {"read", "--programmer", "1", "--blocks", "0", "-o", output,
                                       "--product", "OV10A116SP", "--yes"});
    EXPECT_GT(read.exit, 0) << read.err;
    EXPECT_TRUE(Has(read.err, output + ": File too large")) << read.err;
    std::set<std::string> folderAfter = Names(temp.path());
    folderAfter.erase("out");  // the runner's own files
    folderAfter.erase("err");
    std::set<std::string> expected = folderBefore;
    expected.erase("out");
    expected.erase("err");
    EXPECT_EQ(folderAfter, expected);
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

}  // namespace
