// Conversion of S2 files into the page image: 1 MiB (4096 pages) and larger,
// to show that time grows with the file and memory does not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/page_image.h"
#include "support/srecord_file.h"

namespace {

// An S2 file of `bytes` random bytes from 0x10000 on, 26 data bytes per record.
std::string MakeFile(size_t bytes) {
    const std::string path =
        std::filesystem::temp_directory_path() /
        ("kvz_bench_" + std::to_string(getpid()) + "_" + std::to_string(bytes) + ".mot");
    // Written as it is made: the file is not held in memory, whose peak is measured.
    std::ofstream file(path, std::ios::binary);
    file << testing_support::SRecord('0', 0, {'K', 'V', 'Z'}) << "\n";
    std::mt19937 random(1);
    std::vector<uint8_t> data;
    for (size_t done = 0; done < bytes; done += data.size()) {
        data.resize(std::min<size_t>(26, bytes - done));
        for (uint8_t& b : data) b = static_cast<uint8_t>(random() & 0xFF);
        file << testing_support::SRecord('2', static_cast<uint32_t>(0x10000 + done), data) << "\n";
    }
    file << testing_support::SRecord('8', 0, {}) << "\n";
    return path;
}

void BM_ConvertToPageImage(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    const std::string mot = MakeFile(bytes);
    const std::string image = mot + ".kvz";
    for (auto _ : state) {
        auto pages = formats::BuildPageImage(mot, image, {"000000000000", 0});
        if (!pages) state.SkipWithError(pages.error().Message().c_str());
        benchmark::DoNotOptimize(pages);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_kib"] = static_cast<double>(usage.ru_maxrss);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    std::filesystem::remove(mot);
    std::filesystem::remove(image);
}
BENCHMARK(BM_ConvertToPageImage)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(15 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
