/*
 * Gives a test a folder of its own, made before it and removed after it, with ways to put files
 * there and read them back byte for byte. The free functions build records, byte runs and text to
 * compare with.
 */
#pragma once
// Helpers of the formats tests: a temporary folder and S-records made by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/srecord_file.h"

namespace formats_test {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep tests that run side by side out of each other's
        // folders.
        std::string name = "kvz_formats_" + std::to_string(::getpid()) + "_" +
                           info->test_suite_name() + "_" + info->name();
        // Names of parameterized tests hold a '/', which would make nested folders.
        for (char& c : name) c = c == '/' ? '_' : c;
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // An empty name gives the folder itself, with a separator at the end.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::string Write(const std::string& name, const std::string& content) const {
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }

    // A file that cannot be opened reads as empty text, without an error.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
};

// A record of type '0' to '9' with its count and checksum.
inline std::string Record(char type, uint32_t address, const std::vector<uint8_t>& data) {
    return testing_support::SRecord(type, address, data);
}

inline std::string S2(uint32_t address, const std::vector<uint8_t>& data) {
    return Record('2', address, data);
}

inline std::vector<uint8_t> Bytes(size_t count, uint8_t value) {
    return std::vector<uint8_t>(count, value);
}

// count bytes counting up from first.
inline std::vector<uint8_t> Counting(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    // Wraps after 0xFF: two bytes from 0xFF are FF 00.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char hex[4];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text;
}

// 06 + 00 + 00 + 4B + 56 + 5A = 101 hex, so the checksum is FE.
inline const std::string kHeader = "S00600004B565AFE";
inline const std::string kEnd = "S804000000FB";

inline std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace formats_test
