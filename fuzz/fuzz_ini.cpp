// The settings file reader and writer on any file: no crash; a value written
// reads back as written, and every other value the programs read stays as it
// was.
#include <cstdlib>
#include <string>

#include "base/ini_file.h"
#include "work_folder.h"

namespace {

struct Key {
    const char* section;
    const char* key;
};

// The keys the programs read.
constexpr Key kKeys[] = {
    {"Log information", "Auto save log"},
    {"Log information", "Auto save ID"},
    {"Programmer information", "Product number"},
    {"Programmer information", "ID code"},
    {"Programmer information", "Power set"},
    {"Programmer information", "Default ID string"},
    {"File chooser", "Last folder"},
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
constexpr const char* kMissing = "(missing)";
constexpr const char* kWritten = "OV10A116SP";

std::string gPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gPath = MakeWorkFolder("fuzz_ini") + "Orva Family Brisko.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteWholeFile(gPath, data, size);
    std::string before[kKeyCount];
    for (size_t i = 0; i < kKeyCount; ++i)
        before[i] = base::GetProfileString(gPath, kKeys[i].section, kKeys[i].key, kMissing);

    // The last byte chooses the key, so that every key gets written.
    const size_t chosen = size == 0 ? 0 : data[size - 1] % kKeyCount;
    if (!base::WriteProfileString(gPath, kKeys[chosen].section, kKeys[chosen].key, kWritten))
        std::abort();
    for (size_t i = 0; i < kKeyCount; ++i) {
        const std::string after =
            base::GetProfileString(gPath, kKeys[i].section, kKeys[i].key, kMissing);
        if (after != (i == chosen ? std::string(kWritten) : before[i])) std::abort();
    }
    return 0;
}
