/*
 * Turns a choice of blocks or typed addresses into an inclusive address range, then reads that
 * range page by page. ReadRun holds the position and hands each page with a good CRC to onPage,
 * and it moves on only after such a page, so calling it again after a failure repeats the same
 * page. ReadPages drives a ReadRun to its end, collecting bytes and view lines and deciding
 * between retry, stop and cancel. PageViewLines cuts a page down to the lines that meet the range.
 */
#include "operations/read_run.h"

#include "base/hex_text.h"
#include "formats/hex_view_line.h"

namespace operations {

namespace {
// RangeOfAddresses takes this value from ParseHexText as text that is not hex. It has to be tested
// before the swap and the casts to 32 bits, which would make an address of it.
constexpr uint64_t kNotHex = ~uint64_t{0};

bool Blank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

RangeChoice Refused(base::Message message) {
    RangeChoice choice;
    choice.refusal = std::move(message);
    return choice;
}
}  // namespace

// Compares the last character only: a final '1' (0x31) is below 'A' (0x41) and means user ROM. An
// empty name also counts as user ROM, and testing for it first keeps back() off an empty string.
bool IsDataFlashBlock(const formats::BlockItem& block) {
    return !block.displayName.empty() && block.displayName.back() >= 'A';
}

// Only the first and last chosen rows set the range, so unchosen rows between them are read too:
// choosing rows 1 and 3 covers row 2. This needs the list in ascending address order. With no row
// chosen the result holds neither a range nor a refusal, and the caller has to tell that case
// apart.
RangeChoice RangeOfBlocks(const std::vector<formats::BlockItem>& blocks,
                          const std::vector<bool>& chosen) {
    bool dataSeen = false, userSeen = false;
    int first = -1, last = -1;
    for (size_t row = 0; row < blocks.size() && row < chosen.size(); ++row) {
        if (!chosen[row]) continue;
        (IsDataFlashBlock(blocks[row]) ? dataSeen : userSeen) = true;
        if (dataSeen && userSeen) {
            return Refused(base::WarningBox(
                "Can not read data flash area and user flash area at the same time."));
        }
        if (first < 0) first = static_cast<int>(row);
        last = static_cast<int>(row);
    }
    if (first < 0) return {};
    const auto start =
        static_cast<uint32_t>(base::ParseHexText(blocks[static_cast<size_t>(first)].startText));
    const auto& lastBlock = blocks[static_cast<size_t>(last)];
    const auto lastStart = static_cast<uint32_t>(base::ParseHexText(lastBlock.startText));
    const uint32_t lastSize = formats::KilobytesToBytes(lastBlock.sizeText);
    // A size text without a number gives no block end: such a range is refused
    // rather than read as ending before it starts.
    if (lastSize == 0 || lastStart + lastSize - 1 < start)
        return Refused(base::ErrorBox("Input address is out of memory map!"));
    RangeChoice choice;
    // The end is inclusive, hence the minus one: a last block at 0x8000 with 0x2000 bytes ends at
    // 0x9FFF.
    choice.range = ReadRange{start, lastStart + lastSize - 1};
    return choice;
}

RangeChoice RangeOfAddresses(const std::string& startText, const std::string& endText,
                             const ConsoleState& state) {
    uint64_t s = base::ParseHexText(startText);
    uint64_t e = base::ParseHexText(endText);
    if (s == kNotHex || e == kNotHex)
        return Refused(base::ErrorBox("No block selected and input wrong address!"));
    // Blanks alone read as 0: they count as no address at all.
    if (Blank(startText)) return Refused(base::ErrorBox("You have not inputed start address yet!"));
    if (Blank(endText)) return Refused(base::ErrorBox("You have not inputed end address yet!"));
    RangeChoice choice;
    // The flag stays set even if the exchanged range is then refused as outside the map, so a
    // caller should look at refusal before asking ExchangeQuestion.
    if (s > e) {
        choice.exchanged = true;
        std::swap(s, e);
    }
    // The map's end addresses are exclusive while the range's end is inclusive: with an area end
    // of 0x10000 the highest address accepted is 0xFFFF. Both ends must lie in the same area, so a
    // range running from one area into the other is refused.
    const bool inDataFlash = s >= state.dataFlashStart && e < state.dataFlashEnd;
    const bool inUserRom = s >= state.userRomStart && e < state.userRomEnd;
    if (!inDataFlash && !inUserRom) {
        choice.refusal = base::ErrorBox("Input address is out of memory map!");
        return choice;
    }
    choice.range = ReadRange{static_cast<uint32_t>(s), static_cast<uint32_t>(e)};
    return choice;
}

base::Message ExchangeQuestion() {
    return {"WARNING", "End address < Start address.\nExchange start address and end address?",
            base::Icon::Question, base::Buttons::YesNo};
}

std::vector<std::string> PageViewLines(uint32_t pageAddress, const plink::PageBytes& page,
                                       const ReadRange& range) {
    std::vector<std::string> lines;
    const uint32_t firstLine = range.start & ~0xFu;
    const uint32_t lastLine = range.end & ~0xFu;
    for (uint32_t offset = 0; offset < plink::kPageBytes; offset += 16) {
        const uint32_t line = pageAddress + offset;
        if (line > lastLine) break;
        if (line < firstLine) continue;
        lines.push_back(formats::FormatHexViewLine(
            line, std::span<const uint8_t, 16>(page.data() + offset, 16), range.start, range.end));
    }
    return lines;
}

// Reading starts at the page boundary at or below range.start, and pages are counted by page
// number, not by length: 0x12F0..0x1305 is only 22 bytes but gives 0x13 - 0x12 + 1 = 2 pages.
ReadRun::ReadRun(plink::Link& link, plink::BridgeHandle programmer, ReadRange range)
    : link_(link),
      programmer_(programmer),
      range_(range),
      address_(range.start & ~0xFFu),
      pages_(static_cast<uint16_t>((range.end >> 8) - (range.start >> 8) + 1)) {}

plink::PageReadResult ReadRun::ReadNext() {
    if (Complete()) return plink::PageReadResult::Read;
    plink::PageBytes page{};
    const auto result =
        plink::ReadTargetPage(link_, programmer_, static_cast<uint16_t>(address_ >> 8), page);
    // The page's bytes are not looked at unless read: nothing unchecked goes on.
    if (result != plink::PageReadResult::Read) return result;
    // Called before address_ advances, so address() still names this page while the callback runs.
    if (onPage) onPage(address_, page);
    address_ += plink::kPageBytes;
    ++position_;
    return result;
}

namespace {
// Failed is the default ending; the two link failures replace it with NoProgrammer, so callers can
// tell a lost programmer from a bad read.
void Stopped(Outcome& outcome, plink::PageReadResult result) {
    using R = plink::PageReadResult;
    outcome.ending = Ending::Failed;
    switch (result) {
        case R::Read:
            break;
        case R::CrcMismatch:
            outcome.reason = "CRC code check error!";
            break;
        case R::TimedOut:
            outcome.reason = "Time out error!";
            break;
        case R::ProgrammerError:
            outcome.reason = "the programmer reported an error";
            break;
        case R::WriteFailed:
        case R::ReadFailed:
            outcome.ending = Ending::NoProgrammer;
            outcome.reason = "the programmer did not answer (pulled out?)";
            break;
    }
}
}  // namespace

ReadResult ReadPages(plink::Link& link, plink::BridgeHandle programmer, ReadRange range,
                     int crcRetries, const std::function<bool()>& interrupted,
                     const std::function<void(const ReadRun&)>& progress,
                     const std::function<void(const ReadRun&)>& retrying) {
    ReadResult result;
    result.range = range;
    ReadRun run(link, programmer, range);
    result.pages = run.pages();
    run.onPage = [&](uint32_t pageAddress, const plink::PageBytes& page) {
        for (uint32_t i = 0; i < plink::kPageBytes; ++i) {
            const uint32_t at = pageAddress + i;
            // Whole pages arrive, so bytes outside the range are dropped here and bytes[0] belongs
            // to range.start. For 0x12F0..0x1305 the first page adds 16 bytes and the second 6.
            if (at >= range.start && at <= range.end) result.bytes.push_back(page[i]);
        }
        for (auto& line : PageViewLines(pageAddress, page, range))
            result.lines.push_back(std::move(line));
    };
    link.clock.Sleep(std::chrono::milliseconds(ReadRun::kFirstTickMs));
    // Counts CRC mismatches over the whole run and is not reset by a good page: with crcRetries at
    // 2, the third mismatch ends the read.
    for (int retries = 0;;) {
        if (run.Complete()) {
            result.outcome.ending = Ending::Succeeded;
            break;
        }
        result.last = run.ReadNext();
        result.pagesRead = run.position();
        if (progress) progress(run);
        // Looked at before the page's result, so an interruption gives Cancelled even when the
        // page failed or was the last one; result.last still tells how that page went.
        const bool stop = interrupted && interrupted();
        if (stop) {
            result.outcome.ending = Ending::Cancelled;
            result.outcome.reason = "interrupted";
            break;
        }
        if (result.last != plink::PageReadResult::Read) {
            // A page that came with a wrong CRC is read again, as the operator
            // does with Pause and Go; any other failure ends the read.
            if (result.last != plink::PageReadResult::CrcMismatch || ++retries > crcRetries) {
                Stopped(result.outcome, result.last);
                break;
            }
            if (retrying) retrying(run);
        }
        // A retry waits as long as a next page does.
        link.clock.Sleep(std::chrono::milliseconds(ReadRun::kPageTickMs));
    }
    return result;
}

}  // namespace operations
