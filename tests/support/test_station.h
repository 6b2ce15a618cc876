#pragma once
// What every test station is made of: product lines as the shipped MCUType.mcu
// has them, the settings text of a console that has been set up, and S-record
// files with their checksums (srecord_file.h). Header only, on the formats layer
// alone, so that the formats tests and the benches use it too.
//
// A product is named, never typed: a name the shipped file does not hold throws,
// which fails the test (or the bench) that asked for it. A test of refusal that
// needs a product the shipped file lacks writes that line itself and says so.
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/mcu_file.h"
#include "support/srecord_file.h"

namespace testing_support {

inline constexpr const char* kShippedMcuFile = KVZ_SHIPPED_MCU_FILE;

// The shipped line of product `name` (blank padded or not); throws when the
// shipped file does not hold it or cannot be read.
inline formats::ProductLine ShippedProduct(std::string_view name) {
    auto found =
        formats::FindProduct(kShippedMcuFile, formats::PadField(name, formats::kProductNameWidth));
    if (!found) throw std::runtime_error(found.error().Message());
    if (!*found || name.size() > formats::kProductNameWidth)
        throw std::runtime_error("the shipped MCUType.mcu has no product \"" + std::string(name) +
                                 "\"");
    return **found;
}

// The shipped lines of `names`, in the order given, each ending in "\n".
inline std::string ShippedProductLines(std::initializer_list<std::string_view> names) {
    std::string text;
    for (std::string_view name : names) text += ShippedProduct(name).text + "\n";
    return text;
}

// The first shipped product of type code `type`.
inline formats::ProductLine ShippedProductOfType(char type) {
    auto lines = formats::ReadProductLines(kShippedMcuFile);
    if (!lines) throw std::runtime_error(lines.error().Message());
    for (const auto& line : *lines) {
        if (line.typeCode() == type) return line;
    }
    throw std::runtime_error(std::string("the shipped MCUType.mcu has no product of type ") + type);
}

// Writes `folder`/MCUType.mcu: the shipped lines of `names`, or the whole shipped
// file when none are named. Returns its path.
inline std::string WriteMcuFile(const std::string& folder,
                                std::initializer_list<std::string_view> names = {}) {
    const std::string path = (std::filesystem::path(folder) / formats::kMcuFileName).string();
    if (names.size() == 0) {
        std::filesystem::copy_file(kShippedMcuFile, path,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    } else {
        const std::string text = ShippedProductLines(names);
        std::ofstream(path, std::ios::binary) << text;
    }
    return path;
}

// "Orva Family Brisko.ini" as a console that has been set up leaves it: the
// product, power output 5.0 V, the default ID code, the log saved without ID
// codes. CR LF line ends, as the console writes them.
inline std::string SettingsText(std::string_view product = "OV10D116FP") {
    return "[Programmer information]\r\nProduct number=" + std::string(product) +
           "\r\nPower set=50\r\nID code=FFFFFFFFFFFFFF\r\n[Log information]\r\nAuto save "
           "log=1\r\nAuto save ID=0\r\n";
}

// Writes `folder`/"Orva Family Brisko.ini" with `text`. Returns its path.
inline std::string WriteSettings(const std::string& folder, const std::string& text) {
    const std::string path = (std::filesystem::path(folder) / "Orva Family Brisko.ini").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace testing_support
