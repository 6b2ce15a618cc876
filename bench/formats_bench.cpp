// Conversion of S2 files into the page image: 1 MiB (4096 pages) and larger,
// to show that time grows with the file and memory does not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "formats/page_image.h"

namespace {

// An S2 file of `bytes` random bytes from 0x10000 on, 26 data bytes per record.
std::string MakeFile(size_t bytes) {
    const std::string path =
        std::filesystem::temp_directory_path() /
        ("kvz_bench_" + std::to_string(getpid()) + "_" + std::to_string(bytes) + ".mot");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::mt19937 random(1);
    std::fputs("S00600004B565AFE\n", file);
    for (size_t done = 0; done < bytes;) {
        const size_t n = std::min<size_t>(26, bytes - done);
        const auto address = static_cast<unsigned>(0x10000 + done);
        unsigned sum = static_cast<unsigned>(n + 4) + (address >> 16 & 0xFF) +
                       (address >> 8 & 0xFF) + (address & 0xFF);
        std::fprintf(file, "S2%02X%06X", static_cast<unsigned>(n + 4), address);
        for (size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned>(random() & 0xFF);
            sum += b;
            std::fprintf(file, "%02X", b);
        }
        std::fprintf(file, "%02X\n", 0xFF - (sum & 0xFF));
        done += n;
    }
    std::fputs("S804000000FB\n", file);
    std::fclose(file);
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
