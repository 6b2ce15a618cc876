// kvz read: the console's "&Read" as an operation: connect, the range checked
// as the Address Setting dialog checks it, the pages read as the Read dialog
// reads them on kvz's own loop, then the Save's file, or a comparison of what
// was read with an S-record file.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <tuple>

#include "base/safe_file.h"
#include "cli/json.h"
#include "cli/online_target.h"
#include "cli/session.h"
#include "formats/mcu_file.h"
#include "formats/page_conversion.h"
#include "formats/srecord_writer.h"
#include "link/commands.h"
#include "operations/read_run.h"
#include "operations/settings.h"

namespace cli {
namespace {

// Exit codes of this command besides the shared ones.
constexpr int kFileProblem = 4;  // the output can not be written, or the compare file read
constexpr int kCancelled = 5;    // interrupted, or a question was not confirmed
constexpr int kDiffers = 7;      // --compare: the target does not hold the file's bytes

constexpr size_t kDifferencesShown = 10;
constexpr int kCrcRetries = 3;

// The names of a --blocks LIST, upper case: separated by commas or blanks, a
// "Block" in front of a name dropped ("Block A" as the dialogs show it).
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    bool named = false;  // "BLOCK" was the last word: a name follows
    for (char c : text + ",") {
        if (c == ',' || c == ' ') {
            if (!item.empty()) {
                if (named) items.pop_back();
                named = c == ' ' && item == "BLOCK";
                items.push_back(item);
            } else if (c == ',') {
                named = false;
            }
            item.clear();
        } else {
            item += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return items;
}

// The blocks named in the list (block names as listed without "Block ", or
// "data" / "user" for all of one area, which clears the other's), as the Address
// Setting dialog's rows and its two "All ..." boxes take them. Returns what was
// not found.
std::string ChooseBlocks(const std::vector<formats::BlockItem>& blocks,
                         const std::vector<std::string>& names, std::vector<bool>& chosen) {
    chosen.assign(blocks.size(), false);
    bool allData = false, allUser = false;
    for (const auto& name : names) {
        if (name == "DATA" || name == "USER") {
            const bool data = name == "DATA";
            bool& box = data ? allData : allUser;
            if (box) continue;
            box = true;
            (data ? allUser : allData) = false;
            for (size_t row = 0; row < blocks.size(); ++row)
                chosen[row] = operations::IsDataFlashBlock(blocks[row]) == data;
            continue;
        }
        const int row = FindBlockNamed(blocks, name);
        if (row < 0) return name;
        chosen[static_cast<size_t>(row)] = true;
    }
    return {};
}

// The pages of an S-record file as the console would load them: 256 bytes
// each, FF where the file gives nothing.
class PageMap : public formats::PageSink {
public:
    void BeginPage(uint16_t pageNumber) override {
        current_ = &pages[pageNumber];
        current_->fill(0xFF);
        at_ = 0;
    }
    void Append(std::string_view hexText) override {
        for (size_t i = 0; i + 1 < hexText.size() && at_ < 256; i += 2) {
            (*current_)[at_++] =
                static_cast<uint8_t>(std::stoul(std::string(hexText.substr(i, 2)), nullptr, 16));
        }
    }
    void DataGiven(uint32_t address, uint32_t size) override {
        // Records come in rising order without overlap: runs that touch merge.
        if (!given.empty() && given.back().second == address) {
            given.back().second += size;
        } else {
            given.emplace_back(address, address + size);
        }
    }
    uint8_t At(uint32_t address) const {
        const auto it = pages.find(address >> 8);
        return it == pages.end() ? 0xFF : it->second[address & 0xFF];
    }
    // The bytes the file gives outside first..last: how many, and the lowest.
    std::pair<uint64_t, uint32_t> GivenOutside(uint32_t first, uint32_t last) const {
        uint64_t count = 0;
        uint32_t lowest = 0;
        for (const auto& [from, to] : given) {  // to: first address after the run
            const auto note = [&](uint32_t a, uint32_t b) {
                if (a >= b) return;
                if (count == 0 || a < lowest) lowest = a;
                count += b - a;
            };
            note(from, std::min(to, first));
            note(std::max(from, last + 1), to);
        }
        return {count, lowest};
    }
    std::map<uint32_t, std::array<uint8_t, 256>> pages;
    std::vector<std::pair<uint32_t, uint32_t>> given;  // [from, to) of the file's data

private:
    std::array<uint8_t, 256>* current_ = nullptr;
    size_t at_ = 0;
};

struct Difference {
    uint32_t address;
    uint8_t target;
    uint8_t file;
};

struct Outcome {
    bool rangeAccepted = false;
    bool readComplete = false;
    bool saved = false;
    std::string saveFault;  // why the file was not written, when it was refused or failed
    uint32_t pagesRead = 0;
    uint32_t pages = 0;
    operations::ReadResult read;  // the pages read and how the read ended
    std::string usageFault;       // a block LIST names that the product does not have
};

struct ReadOptions {
    std::string programmer, blocks, start, end, compare, output;
    bool byBlocks = false;
    bool byAddress = false;
    SettingsOptions settings;
};

// The command line. kOk, or an exit code after saying why not.
int ParseReadOptions(Context& ctx, ReadOptions& o) {
    ProgrammerChoice chosen;
    if (const int r =
            TakeProgrammerChoice(ctx.args, ctx.err, "read", ProgrammersTaken::One, chosen);
        r != kOk)
        return r;
    std::optional<std::string> given[5];
    const char* const texts[] = {"blocks", "start", "end"};
    for (int i = 0; i < 3; ++i) {
        if (const int r = TakeText(ctx.args, ctx.err, "kvz read", texts[i], given[i]); r != kOk)
            return r;
    }
    if (const int r = TakeName(ctx.args, ctx.err, "kvz read", "compare", given[3]); r != kOk)
        return r;
    if (const int r = TakeOutput(ctx.args, ctx.err, "kvz read", given[4]); r != kOk) return r;
    o.programmer = *chosen.one;
    o.blocks = given[0].value_or("");
    o.start = given[1].value_or("");
    o.end = given[2].value_or("");
    o.compare = given[3].value_or("");
    o.output = given[4].value_or("");
    o.byBlocks = !o.blocks.empty();
    o.byAddress = !o.start.empty() || !o.end.empty();
    if (o.byBlocks == o.byAddress || (o.byAddress && (o.start.empty() || o.end.empty())))
        return WrongCommandLine(ctx.err, "read", "give --blocks LIST or --start HEX --end HEX");
    if (o.output.empty() && o.compare.empty())
        return WrongCommandLine(ctx.err, "read", "give -o FILE.mot, --compare FILE.mot or both");
    return TakeSettingsOptions(ctx, "read", o.settings);
}

// The files, checked before anything goes to the programmer: the output must
// be one that may be replaced, the compare file one that can be read.
int CheckReadFiles(Context& ctx, const ReadOptions& o, PageMap& expected) {
    // A link, a FIFO, a device or a folder is never replaced: known before the read.
    if (!o.output.empty()) {
        if (const std::string refused = base::WhyNotReplaceable(o.output); !refused.empty()) {
            ctx.err << "kvz read: Can not create file!\n"
                    << "kvz read: " << o.output << ": " << refused << "; nothing was read\n";
            return kFileProblem;
        }
    }
    if (!o.compare.empty()) {
        auto converted = formats::ConvertSRecordFile(o.compare, expected);
        if (!converted) {
            ctx.err << "kvz read: " << converted.error().Message() << "\n";
            return kFileProblem;
        }
    }
    return kOk;
}

// The on-line settings of the run, as the Single Operation dialog takes them
// when it opens in on-line mode, with the command line's changes; the product
// must be set and the typed addresses fit its address width.
int TakeReadSettings(Context& ctx, const ReadOptions& o, OnlineTarget& target) {
    plink::LinkState& state = target.console.link;
    if (const int r = TakeOnlineSettings(ctx, "read", o.settings, state, target); r != kOk)
        return r;
    auto found = target.console.FindProduct(state.SelectedProduct);
    if (!found) {
        operations::ShowMcuError(*ctx.op, found.error());
        return kFailed;
    }
    if (operations::IsNotSelect(state.SelectedProduct)) {
        ctx.err << "kvz read: no on-line product is set; give --product NAME (or set it with "
                   "'kvz config --product NAME')\n";
        return kUsage;
    }
    const size_t width = state.ProductTypeCode == '1' ? 4 : 5;
    if (o.byAddress && (o.start.size() > width || o.end.size() > width)) {
        ctx.err << "kvz read: addresses of " << formats::PadField(state.SelectedProduct, 12)
                << " have at most " << width << " hexadecimal digits\n";
        return kUsage;
    }
    // A block the product does not have is a wrong command line, found before
    // the target is connected and powered; the dialog's own list is the same.
    if (o.byBlocks && *found) {
        if (auto items = formats::ReadBlockItems(**found)) {
            for (const auto& name : SplitList(o.blocks)) {
                if (name == "DATA" || name == "USER" || FindBlockNamed(*items, name) >= 0) continue;
                const std::string known = BlockNames(*items, ", ");
                ctx.err << "kvz read: no block " << name << " in "
                        << (known.empty() ? "none" : known) << "\n";
                return kUsage;
            }
        }
    }
    return kOk;
}

// The range as the Address Setting dialog checks it: blocks, or typed
// addresses (an end below the start exchanged when the operator agrees). A
// refusal is shown as the dialog shows it.
std::optional<operations::ReadRange> ChooseRange(Context& ctx, const ReadOptions& o,
                                                 const operations::ConsoleState& console,
                                                 Outcome& outcome) {
    std::vector<formats::BlockItem> blocks;
    // No message: a missing file or product only leaves the list empty.
    auto product = console.FindProduct(
        formats::PadField(console.link.SelectedProduct, formats::kProductNameWidth));
    if (product && *product) {
        if (auto items = formats::ReadBlockItems(**product)) blocks = std::move(*items);
    }
    operations::RangeChoice choice;
    std::vector<bool> chosen;
    if (o.byBlocks) {
        const std::string missing = ChooseBlocks(blocks, SplitList(o.blocks), chosen);
        if (!missing.empty()) {
            const std::string known = BlockNames(blocks, ", ");
            outcome.usageFault = "no block " + missing + " in " + (known.empty() ? "none" : known);
            return std::nullopt;
        }
    }
    if (std::find(chosen.begin(), chosen.end(), true) != chosen.end()) {
        choice = operations::RangeOfBlocks(blocks, chosen);
    } else {
        // No block: the typed addresses, or the dialog's own "START" and "END".
        const bool typed = o.byAddress;
        choice =
            operations::RangeOfAddresses(typed ? o.start : "START", typed ? o.end : "END", console);
        if (choice.exchanged &&
            ctx.op->MessageBox(operations::ExchangeQuestion()) != base::Answer::Yes) {
            return std::nullopt;
        }
    }
    if (choice.refusal) ctx.op->MessageBox(*choice.refusal);
    return choice.range;
}

// The Read dialog's Save, from kvz: the file refused as the dialog refuses it,
// an existing one replaced only when the operator agrees, the hex view lines
// written as S-records through a temporary.
void SaveRead(Context& ctx, const std::string& path, Outcome& outcome) {
    const auto cannotCreate = [&](const std::string& reason) {
        outcome.saveFault = reason;
        ctx.op->MessageBox(base::ErrorBox("Can not create file!\n" + path + ": " + reason));
    };
    if (const std::string refused = base::WhyNotReplaceable(path); !refused.empty()) {
        cannotCreate(refused);
        return;
    }
    if (::access(path.c_str(), R_OK) == 0 &&
        ctx.op->MessageBox({"WARNING", "Over write the selected file?", base::Icon::Warning,
                            base::Buttons::YesNo}) != base::Answer::Yes) {
        return;
    }
    const formats::Status written = formats::WriteSRecordFile(
        path, outcome.read.lines, outcome.read.range.start, outcome.read.range.end);
    if (!written) {
        cannotCreate(written.error().what);
        return;
    }
    outcome.saved = true;
}

// The console's Read on the open programmer, as the read operation: connect,
// the range, the pages with progress on standard error, the reset after it.
Outcome ReadTarget(Context& ctx, const ReadOptions& o, plink::Link& link, OnlineTarget& target) {
    Outcome outcome;
    operations::ConsoleState& console = target.console;
    const plink::BridgeHandle handle = console.CurrentProgrammer;
    if (plink::ConnectTarget(link, handle)) {
        if (const auto range = ChooseRange(ctx, o, console, outcome)) {
            outcome.rangeAccepted = true;
            console.readStart = range->start;
            console.readEnd = range->end;
            unsigned lastTenth = 0;
            outcome.read = operations::ReadPages(
                link, handle, *range, kCrcRetries, [] { return InterruptGuard::Interrupted(); },
                [&](const operations::ReadRun& run) {
                    const unsigned tenth = run.pages() ? run.position() * 10u / run.pages() : 10u;
                    if (tenth == lastTenth) return;
                    ctx.err << "kvz read: " << tenth * 10 << "% (" << run.position() << "/"
                            << run.pages() << " pages)\n";
                    lastTenth = tenth;
                },
                [&](const operations::ReadRun& run) {
                    ctx.err << "kvz read: reading the page at " << std::hex << std::uppercase
                            << run.address() << std::dec << " again\n";
                });
            outcome.pages = outcome.read.pages;
            outcome.pagesRead = outcome.read.pagesRead;
            outcome.readComplete = outcome.read.outcome.Succeeded();
            if (outcome.readComplete && !o.output.empty()) SaveRead(ctx, o.output, outcome);
        }
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link, handle, true);
    target.programmer.handle = console.CurrentProgrammer;
    return outcome;
}

// What was read against the compare file: the differing bytes (the first ones
// kept), and the file's data outside the range, which were not compared.
struct Comparison {
    std::vector<Difference> differences;
    size_t differing = 0;
    uint64_t outsideBytes = 0;
    uint32_t firstOutside = 0;
};

void Compare(const Outcome& outcome, const PageMap& expected,
             const operations::ConsoleState& console, Comparison& c) {
    const operations::ReadResult& read = outcome.read;
    for (size_t i = 0; i < read.bytes.size(); ++i) {
        const auto address = static_cast<uint32_t>(read.range.start + i);
        const uint8_t want = expected.At(address);
        if (read.bytes[i] == want) continue;
        if (++c.differing <= kDifferencesShown)
            c.differences.push_back({address, read.bytes[i], want});
    }
    // Data of the file that the read did not cover were not compared: the
    // target is not known to hold the file.
    std::tie(c.outsideBytes, c.firstOutside) =
        expected.GivenOutside(console.readStart, console.readEnd);
}

void ReportJson(Context& ctx, const ReadOptions& o, const OnlineTarget& target,
                const Outcome& outcome, const Comparison& c, const char* range, int exit) {
    Json report = {{"sn", Text(std::to_string(target.programmer.line))},
                   {"usb_serial", Text(target.programmer.usbSerial)},
                   {"range", Text(range)},
                   {"pages", outcome.pages},
                   {"saved", outcome.saved ? Text(o.output) : Json(nullptr)}};
    if (!o.compare.empty()) {
        const auto hex = [](unsigned value, int digits) {
            char text[16];
            std::snprintf(text, sizeof text, "%0*X", digits, value);
            return Text(text);
        };
        Json differences = Json::array();
        for (const auto& d : c.differences) {
            differences.push_back({{"address", hex(d.address, 5)},
                                   {"target", hex(d.target, 2)},
                                   {"file", hex(d.file, 2)}});
        }
        report["equal"] = !(c.differing || c.outsideBytes);
        report["outside_range"] = c.outsideBytes;
        report["first_outside"] = c.outsideBytes ? hex(c.firstOutside, 5) : Json(nullptr);
        report["differences"] = c.differing;
        report["first_differences"] = std::move(differences);
    }
    report["exit"] = exit;
    ctx.out << Dump(report) << "\n";
}

void ReportText(Context& ctx, const ReadOptions& o, const Outcome& outcome, const Comparison& c,
                const char* range) {
    if (outcome.saved) ctx.out << "read " << range << " into " << o.output << "\n";
    if (o.compare.empty()) return;
    if (c.outsideBytes) {
        char first[16];
        std::snprintf(first, sizeof first, "%05X", c.firstOutside);
        ctx.out << "outside the range: " << o.compare << " gives " << c.outsideBytes
                << (c.outsideBytes == 1 ? " byte" : " bytes") << " outside " << range
                << ", the first at " << first << "; they were not read\n";
    }
    if (!c.differing && !c.outsideBytes) {
        ctx.out << "equal: the target holds " << o.compare << " over " << range << "\n";
    } else if (!c.differing) {
        ctx.out << "not equal: the target holds what " << o.compare << " gives over " << range
                << " only\n";
    } else {
        ctx.out << "differs: " << c.differing << (c.differing == 1 ? " byte of " : " bytes of ")
                << range << (c.differing == 1 ? " is" : " are") << " not what " << o.compare
                << " gives\n";
        for (const auto& d : c.differences) {
            char item[64];
            std::snprintf(item, sizeof item, "  %05X  target %02X  file %02X\n", d.address,
                          d.target, d.file);
            ctx.out << item;
        }
        if (c.differing > c.differences.size()) ctx.out << "  ...\n";
    }
}

// The exit code of a finished read, with its results on standard output.
int ReportRead(Context& ctx, const ReadOptions& o, const OnlineTarget& target,
               const Outcome& outcome, const PageMap& expected) {
    if (!outcome.usageFault.empty()) {
        ctx.err << "kvz read: " << outcome.usageFault << "\n";
        return kUsage;
    }
    if (InterruptGuard::Interrupted()) {
        ctx.err << "kvz read: interrupted after " << outcome.pagesRead << " pages\n";
        return kCancelled;
    }
    if (!outcome.rangeAccepted) return kFailed;
    if (!outcome.readComplete) {
        ctx.err << "kvz read: the read stopped after " << outcome.pagesRead << " of "
                << outcome.pages << " pages (" << outcome.read.outcome.reason
                << "); nothing was saved or compared\n";
        return kFailed;
    }

    int exit = kOk;
    if (!o.output.empty() && !outcome.saved) {
        ctx.err << "kvz read: " << o.output << " was not written";
        if (!outcome.saveFault.empty())
            ctx.err << ": " << outcome.saveFault;
        else if (!ctx.yes && ::access(o.output.c_str(), F_OK) == 0)
            ctx.err << " (it exists; --yes overwrites it)";
        ctx.err << "\n";
        exit = kFileProblem;
    }
    Comparison c;
    if (!o.compare.empty()) Compare(outcome, expected, target.console, c);
    if ((c.differing || c.outsideBytes) && exit == kOk) exit = kDiffers;

    char range[32];
    std::snprintf(range, sizeof range, "%05X-%05X", target.console.readStart,
                  target.console.readEnd);
    if (ctx.json) {
        ReportJson(ctx, o, target, outcome, c, range, exit);
    } else {
        ReportText(ctx, o, outcome, c, range);
    }
    return exit;
}

int RunRead(Context& ctx) {
    ReadOptions o;
    if (const int r = ParseReadOptions(ctx, o); r != kOk) return r;
    PageMap expected;
    if (const int r = CheckReadFiles(ctx, o, expected); r != kOk) return r;

    PrepareProgramFolder(ctx.programFolder);
    OnlineTarget target;
    if (const int r = TakeReadSettings(ctx, o, target); r != kOk) return r;
    Session session(ctx);
    plink::Link link{session.bridge(), *ctx.clock, *ctx.op, target.console.link};
    if (const int r = OpenOnlineProgrammer(ctx, session, link, "read", o.programmer, target);
        r != kOk)
        return r;

    InterruptGuard guard;
    const Outcome outcome = ReadTarget(ctx, o, link, target);
    const int exit = ReportRead(ctx, o, target, outcome, expected);
    CloseOnlineTarget(session, link, target);
    return exit;
}

const Registrar registrar({
    "read",
    "read target flash into an S-record file, or compare it with one",
    std::string(
        "usage: kvz read --programmer N (--blocks LIST | --start HEX --end HEX)\n"
        "                (-o FILE.mot | --compare FILE.mot | both) [--product NAME]\n"
        "                [--id HEX | --id-string TEXT] [--power 0|3|5] [--yes] [--json]\n\n"
        "Does what On-line Test and Read do in the console, with the console's on-line\n"
        "product, ID code and power ('kvz config'): connects to the target, checks the\n"
        "range as the Address Setting dialog does, reads it page by page with the CRC of\n"
        "each page checked, and resets the programmer. Progress goes to standard "
        "error.\n\n" KVZ_PROGRAMMER_HELP
        "  --blocks LIST    blocks of the product, by name as the dialog lists them\n"
        "                   (A,B or 0,1,3), or 'data' / 'user' for all of one area; the\n"
        "                   range runs from the first block's start to the last one's end\n"
        "  --start HEX      first address, with --end HEX the last one (inclusive); both in\n"
        "                   one area of the memory map; an end below the start is exchanged\n"
        "                   when confirmed (--yes)\n"
        "  -o FILE.mot      (or --output FILE.mot) writes the range as the Read dialog's\n"
        "                   Save does (S0 record, one S2 record per 16-byte line, S8 end\n"
        "                   record); an existing file is replaced only when confirmed\n"
        "                   (--yes); a symbolic link, a FIFO, a device or a folder there is\n"
        "                   never replaced (exit 4)\n"
        "  --compare FILE   reports whether the target holds exactly what FILE gives over\n"
        "                   the range, taking the bytes FILE does not give as erased (FF),\n"
        "                   as they are after the programmer's Erase-Program-Verify; the\n"
        "                   first differing addresses are listed. Data FILE gives outside\n"
        "                   the range are named (how many bytes, the first address) and\n"
        "                   fail the compare: they were not read\n") +
        kOnlineSettingsHelp +
        "\nExit codes: 0 read (and saved, and equal); 1 the programmer failed or the range\n"
        "was refused; 2 wrong arguments, an unknown product, no product selected or a\n"
        "block the product does not have (refused before the target is connected); 3 the\n"
        "programmer named is not there; 4 FILE.mot could not be written or the compare file\n"
        "read; 5 interrupted; 7 the target differs from the compare file, or the file gives\n"
        "data outside the range.\n",
    RunRead,
});

}  // namespace
}  // namespace cli
