#pragma once
// A console on a station of one programmer in boot mode, with firmware files
// made by hand and the programmer's firmware memory read back from its folder.
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/station.h"
#include "support/console_bench.h"
#include "support/srecord_file.h"

namespace testing_support {

// One S-record line with its count and checksum, ended as firmware files end them.
inline std::string SRecordLine(char type, uint32_t address, const std::vector<uint8_t>& data) {
    return SRecord(type, address, data) + "\r\n";
}

using Records = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

inline std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(first + i * 7);
    return data;
}

class FirmwareBench : public ConsoleBench {
public:
    FirmwareBench() : ConsoleBench(1) { Set(1, "boot_mode=1"); }

    // S0, the S2 records, S8.
    std::string WriteMot(const std::string& name, const Records& records) {
        std::string text = SRecordLine('0', 0, {'f', 'w'});
        for (const auto& [address, data] : records) text += SRecordLine('2', address, data);
        text += SRecordLine('8', 0, {});
        return WriteFile(name, text);
    }
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = temp.path() + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The programmer's firmware memory, 0x0FC000 to 0x0FFFFF.
    std::vector<uint8_t> Firmware() const {
        const base::Result<std::string> bytes = sim::ReadWholeFile(station.PathOf(1, "firmware"));
        if (!bytes) return sim::FactoryFirmware();
        return {bytes->begin(), bytes->end()};
    }
    // What the memory holds after the three blocks are erased and `records` programmed.
    static std::vector<uint8_t> Expected(const Records& records) {
        std::vector<uint8_t> image(sim::kFirmwareSize, 0xFF);
        for (const auto& [address, data] : records)
            std::copy(data.begin(), data.end(), image.begin() + (address - 0x0FC000));
        return image;
    }

    // Trace lines of writes, reads, flushes and the baud rate, in order.
    std::vector<std::string> Wire() const {
        std::vector<std::string> lines;
        for (const auto& line : Trace()) {
            for (const char* call :
                 {" BridgeWrite ", " BridgeRead ", " BridgeFlushBuffers", " BridgeSetBaudRate "}) {
                if (line.find(call) != std::string::npos) lines.push_back(line);
            }
        }
        return lines;
    }
};

}  // namespace testing_support
