#pragma once
// Reading a range of the connected target: the range checked as the Address
// Setting dialog checks it, then one 'R' per page, each page's CRC checked. The
// Read dialog runs the pages on its timer 131 and shows them; kvz runs them on
// its own loop and keeps the bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/operator.h"
#include "formats/product_line.h"
#include "link/page_read.h"
#include "operations/console_state.h"
#include "operations/outcome.h"

namespace operations {

struct ReadRange {
    uint32_t start = 0, end = 0;  // both inclusive
};

// A range as chosen: the range, or the message that refuses it.
struct RangeChoice {
    std::optional<ReadRange> range;
    std::optional<base::Message> refusal;
    // Typed addresses with the end below the start: the range holds them
    // exchanged, to be taken only when the operator agrees.
    bool exchanged = false;
};

// A block of the data flash (its display name ends in a letter), else of user ROM.
bool IsDataFlashBlock(const formats::BlockItem& block);

// The chosen blocks (one flag per block, in list order): from the first one's
// start to the last one's end. One area only.
RangeChoice RangeOfBlocks(const std::vector<formats::BlockItem>& blocks,
                          const std::vector<bool>& chosen);

// Typed start and end addresses, both wholly inside one area of `state`'s memory
// map. The question to ask when `exchanged`.
RangeChoice RangeOfAddresses(const std::string& startText, const std::string& endText,
                             const ConsoleState& state);
base::Message ExchangeQuestion();

// The hex view lines of one page read at `pageAddress`: the 16-byte lines that
// meet the range, as the Read dialog lists them and Save writes them.
std::vector<std::string> PageViewLines(uint32_t pageAddress, const plink::PageBytes& page,
                                       const ReadRange& range);

class ReadRun {
public:
    static constexpr int kFirstTickMs = 100;
    static constexpr int kPageTickMs = 10;

    ReadRun(plink::Link& link, plink::BridgeHandle programmer, ReadRange range);

    // The next page: 'R', its CRC checked, `onPage` given its bytes when read.
    // Complete (past the end) reads nothing and gives Read.
    plink::PageReadResult ReadNext();
    std::function<void(uint32_t pageAddress, const plink::PageBytes& page)> onPage;

    bool Complete() const { return address_ > range_.end; }
    uint32_t address() const { return address_; }  // of the next page
    uint16_t pages() const { return pages_; }
    uint16_t position() const { return position_; }  // pages read
    const ReadRange& range() const { return range_; }

private:
    plink::Link& link_;
    plink::BridgeHandle programmer_;
    ReadRange range_;
    uint32_t address_;
    uint16_t pages_;
    uint16_t position_ = 0;
};

// What kvz's read gives: the outcome, the bytes of the range as far as read,
// and where it stopped.
struct ReadResult {
    Outcome outcome;
    ReadRange range;
    uint16_t pages = 0, pagesRead = 0;
    std::vector<uint8_t> bytes;      // from range.start, as far as read
    std::vector<std::string> lines;  // the hex view lines, as Save writes them
    plink::PageReadResult last = plink::PageReadResult::Read;
};

// kvz's read of a range on the connected target: the pages on `link.clock` as
// the Read dialog's timer paces them; a page whose CRC did not match read again
// up to `crcRetries` times (`retrying()` told before); `interrupted()` looked at
// after each page and `progress()` told of it.
ReadResult ReadPages(plink::Link& link, plink::BridgeHandle programmer, ReadRange range,
                     int crcRetries, const std::function<bool()>& interrupted,
                     const std::function<void(const ReadRun&)>& progress,
                     const std::function<void(const ReadRun&)>& retrying);

}  // namespace operations
