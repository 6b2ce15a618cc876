#pragma once
// A programmer's store as a finished off-line load leaves it: the record with
// product, power, ID code and file, and the pages of the image.
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_transport.h"
#include "sim/station.h"

namespace testing_support {

// `pages` page numbers, each page filled with bytes that depend on its number and
// offset, so that a page landing in the wrong place shows.
inline sim::Store LoadedStore(const std::vector<uint16_t>& pages, uint8_t power = 0x50) {
    sim::Store store;
    auto& r = store.record;
    r.bytes[plink::InfoRecord::kTypeCode] = '1';
    r.bytes[plink::InfoRecord::kPowerCode] = power;
    const char text[] = "OV10A116SP  blinky          ";
    std::memcpy(r.bytes.data() + plink::InfoRecord::kProductNumber, text, 28);
    std::memcpy(r.bytes.data() + plink::InfoRecord::kModifyTime, "261215093007", 12);
    r.SetFileSize(6984);
    r.SetPageCount(static_cast<uint16_t>(pages.size()));
    for (uint16_t number : pages) {
        sim::StoredPage page;
        page.number = number;
        for (size_t i = 0; i < page.data.size(); ++i)
            page.data[i] = static_cast<uint8_t>(number * 7 + i * 3);
        store.pages.push_back(page);
    }
    return store;
}

inline void PutStore(const sim::Station& station, int number, const sim::Store& store) {
    const base::Status written =
        sim::WriteFileAtomically(station.PathOf(number, "store"), sim::StoreBytes(store));
    if (!written) ADD_FAILURE() << written.error().Message();
}

// The target's flash as the station keeps it.
inline std::string TargetFile(const sim::Station& station, int number) {
    // A target never written holds nothing.
    return sim::ReadWholeFile(station.PathOf(number, "target")).value_or("");
}

// What the target must hold after a good run: the pages at their addresses,
// FF everywhere else up to the end of the highest one.
inline std::string ExpectedFlash(const sim::Store& store) {
    std::string flash;
    for (const auto& page : store.pages) {
        const size_t at = size_t{page.number} * 256;
        if (flash.size() < at + 256) flash.resize(at + 256, '\xFF');
        std::memcpy(flash.data() + at, page.data.data(), 256);
    }
    return flash;
}

}  // namespace testing_support
