// kvz read: the console's "&Read" through a host without a screen: connect,
// the Address Setting dialog's checks, the Read dialog's page reads on the real
// clock, then its Save, or a comparison of what was read with an S-record file.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>

#include "base/safe_file.h"
#include "cli/command_host.h"
#include "cli/json.h"
#include "cli/session.h"
#include "formats/hex_view_line.h"
#include "formats/mcu_file.h"
#include "formats/page_conversion.h"
#include "link/commands.h"
#include "operations/addr_dlg.h"
#include "operations/read_dlg.h"
#include "operations/settings.h"
#include "ui/headless_host.h"

namespace cli {
namespace {

// Exit codes of this command besides the shared ones.
constexpr int kFileProblem = 4;  // the output can not be written, or the compare file read
constexpr int kCancelled = 5;    // interrupted, or a question was not confirmed
constexpr int kDiffers = 7;      // --compare: the target does not hold the file's bytes

constexpr size_t kDifferencesShown = 10;
constexpr int kCrcRetries = 3;

// The console's on-line settings, as the Single Operation dialog reads them
// when it opens in on-line mode.
bool LoadOnlineSettings(Context& ctx, console::ConsoleState& state) {
    const operations::OnlineSettings settings = operations::ReadOnlineSettings(state);
    auto& link = state.link;
    link.SelectedProduct = formats::PadField(settings.product, formats::kProductNameWidth);
    auto found =
        formats::FindProduct(state.SharePathOf(formats::kMcuFileName), link.SelectedProduct);
    if (!found) {
        operations::ShowMcuError(*ctx.op, found.error());
        return false;
    }
    if (*found) {
        const formats::ProductLine& product = **found;
        link.ProductTypeCode = product.typeCode();
        const formats::MemoryMap map = formats::ComputeMemoryMap(product, state.userRomStart);
        state.dataFlashStart = map.dataFlashStart;
        state.dataFlashEnd = map.dataFlashEnd;
        state.userRomStart = map.userRomStart;
        state.userRomEnd = map.userRomEnd;
    }
    link.PowerSetting = operations::PowerCodeFromIni(settings.power);
    link.IdCode = operations::IdFromIniText(settings.idText);
    return true;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    for (char c : text + ",") {
        if (c == ',' || c == ' ') {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return items;
}

// Ticks the rows named in the list (block names as listed without "Block ", or
// "data" / "user" for the two "All ..." boxes). Returns what was not found.
std::string TickBlocks(ui::HeadlessHost& host, operations::CAddrDlg& dlg,
                       const std::vector<std::string>& names) {
    auto& w = host.WindowOf(dlg);
    for (const auto& name : names) {
        if (name == "DATA" || name == "USER") {
            const int box =
                name == "DATA" ? operations::CAddrDlg::kAllData : operations::CAddrDlg::kAllUser;
            if (!w.IsChecked(box)) host.Click(dlg, box);
            continue;
        }
        int row = 0;
        for (; row < w.ListCount(operations::CAddrDlg::kBlocks); ++row) {
            std::string shown = w.ListText(operations::CAddrDlg::kBlocks, row, 0);
            for (char& c : shown)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (shown == "BLOCK " + name) break;
        }
        if (row == w.ListCount(operations::CAddrDlg::kBlocks)) return name;
        if (!w.ListCheck(operations::CAddrDlg::kBlocks, row)) {
            host.ToggleRowCheck(dlg, operations::CAddrDlg::kBlocks, row);
        }
    }
    return {};
}

std::string BlockList(ui::HeadlessHost& host, operations::CAddrDlg& dlg) {
    auto& w = host.WindowOf(dlg);
    std::string list;
    for (int row = 0; row < w.ListCount(operations::CAddrDlg::kBlocks); ++row) {
        std::string name = w.ListText(operations::CAddrDlg::kBlocks, row, 0);
        if (name.rfind("Block ", 0) == 0) name = name.substr(6);
        list += (list.empty() ? "" : ", ") + name;
    }
    return list.empty() ? "none" : list;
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
    bool compared = false;
    uint32_t pagesRead = 0;
    uint32_t pages = 0;
    std::vector<std::string> lines;  // the hex view at the end of the read
};

int RunRead(Context& ctx) {
    std::optional<std::string> given[6];
    if (const int r = TakeName(ctx.args, ctx.err, "kvz read", "programmer", given[0]); r != kOk)
        return r;
    const char* const texts[] = {"blocks", "start", "end"};
    for (int i = 0; i < 3; ++i) {
        if (const int r = TakeText(ctx.args, ctx.err, "kvz read", texts[i], given[i + 1]); r != kOk)
            return r;
    }
    if (const int r = TakeName(ctx.args, ctx.err, "kvz read", "compare", given[4]); r != kOk)
        return r;
    if (const int r = TakeName(ctx.args, ctx.err, "kvz read", "output", given[5]); r != kOk)
        return r;
    const bool named = given[0].has_value();
    std::string programmer = given[0].value_or(""), blocks = given[1].value_or(""),
                start = given[2].value_or(""), end = given[3].value_or(""),
                compare = given[4].value_or(""), output = given[5].value_or("");
    if (!given[5]) {
        for (size_t i = 0; i + 1 < ctx.args.size(); ++i) {
            if (ctx.args[i] != "-o") continue;
            output = ctx.args[i + 1];
            if (output.empty()) {
                ctx.err << "kvz read: -o is given an empty file name\n";
                return kUsage;
            }
            ctx.args.erase(ctx.args.begin() + static_cast<long>(i),
                           ctx.args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    const bool byBlocks = !blocks.empty();
    const bool byAddress = !start.empty() || !end.empty();
    if (!named || !ctx.args.empty() || byBlocks == byAddress ||
        (byAddress && (start.empty() || end.empty())) || (output.empty() && compare.empty())) {
        ctx.err << "usage: kvz read --programmer N (--blocks LIST | --start HEX --end HEX)\n"
                   "                (-o FILE.mot | --compare FILE.mot | both) [--yes] [--json]\n";
        return kUsage;
    }

    // A link, a FIFO, a device or a folder is never replaced: known before the read.
    if (!output.empty()) {
        if (const std::string refused = base::WhyNotReplaceable(output); !refused.empty()) {
            ctx.err << "kvz read: Can not create file!\n"
                    << "kvz read: " << output << ": " << refused << "; nothing was read\n";
            return kFileProblem;
        }
    }

    // The file to compare with, read before anything goes to the programmer.
    PageMap expected;
    if (!compare.empty()) {
        auto converted = formats::ConvertSRecordFile(compare, expected);
        if (!converted) {
            ctx.err << "kvz read: " << converted.error().Message() << "\n";
            return kFileProblem;
        }
    }

    PrepareProgramFolder(ctx.programFolder);
    console::ConsoleState console;
    console.ProgramFolder = ctx.programFolder;
    console.ShareFolder = ctx.shareFolder;
    console.OfflineMode = false;
    if (!LoadOnlineSettings(ctx, console)) return kFailed;
    if (operations::IsNotSelect(console.link.SelectedProduct)) {
        ctx.err << "kvz read: no on-line product is set; 'kvz config --product NAME' sets it\n";
        return kUsage;
    }
    const size_t width = console.link.ProductTypeCode == '1' ? 4 : 5;
    if (byAddress && (start.size() > width || end.size() > width)) {
        ctx.err << "kvz read: addresses of " << formats::PadField(console.link.SelectedProduct, 12)
                << " have at most " << width << " hexadecimal digits\n";
        return kUsage;
    }

    Session session(ctx);
    FoundProgrammer target;
    if (const int r = session.OpenNamed("read", programmer, target); r != kOk) return r;
    plink::Link link{session.bridge(), *ctx.clock, *ctx.op, console.link};
    console.CurrentProgrammer = target.handle;
    auto finish = [&](int exit) {
        if (target.handle.IsOpen()) {
            // Not checked: every operation starts with a reset of its own.
            (void)plink::WriteLinkMode(link, target.handle, plink::kLinkRelease);
            session.bridge().BridgeClose(target.handle);
        }
        return exit;
    };
    // As On-line Test opens the Single Operation dialog: reset, take, read.
    if (!plink::ResetProgrammer(link, target.handle, true) ||
        !plink::ReadSharedProgrammerInfo(link, target.handle)) {
        ctx.err << "kvz read: programmer " << programmer << " did not answer\n";
        return finish(kFailed);
    }
    console.CurrentProgrammer = target.handle;

    InterruptGuard guard;
    bool quiet = false;
    CommandHost host(*ctx.clock, *ctx.op, ctx.err, CommandHost::Asks::Save,
                     output.empty() ? std::nullopt : std::optional<std::string>(output), &quiet);
    Outcome outcome;
    std::string usageFault;

    host.ExpectModal("addr_dlg", [&](ui::HeadlessHost& h, ui::Dialog& d) {
        auto& addr = dynamic_cast<operations::CAddrDlg&>(d);
        if (byBlocks) {
            const std::string missing = TickBlocks(h, addr, SplitList(blocks));
            if (!missing.empty()) {
                usageFault = "no block " + missing + " in " + BlockList(h, addr);
                d.EndDialog(ui::kIdCancel);
                return;
            }
        } else {
            h.TypeText(d, operations::CAddrDlg::kStart, start);
            h.TypeText(d, operations::CAddrDlg::kEnd, end);
        }
        h.Click(d, ui::kIdOk);
        if (!d.Ended()) {
            d.EndDialog(ui::kIdCancel);  // refused: its message has been shown
            return;
        }
        outcome.rangeAccepted = true;
        h.ExpectModal("read_dlg", [&](ui::HeadlessHost& rh, ui::Dialog& rd) {
            auto& read = dynamic_cast<operations::CReadDlg&>(rd);
            outcome.pages = read.pages;
            unsigned lastTenth = 0;
            rh.afterTimer = [&](ui::Dialog&) {
                if (InterruptGuard::Interrupted()) {
                    rh.KillTimer(rd, operations::CReadDlg::TIMER_READ);
                    return;
                }
                const unsigned tenth = read.pages ? read.position * 10u / read.pages : 10u;
                if (tenth != lastTenth) {
                    ctx.err << "kvz read: " << tenth * 10 << "% (" << read.position << "/"
                            << read.pages << " pages)\n";
                    lastTenth = tenth;
                }
                if (read.readState == operations::CReadDlg::ReadState::Complete) {
                    outcome.readComplete = true;
                    if (!output.empty()) rh.Click(rd, operations::CReadDlg::kSave);
                    outcome.saved = read.dataSaved;
                    outcome.saveFault = read.saveFault;
                    outcome.lines = read.HexViewLines();
                    rd.EndDialog(ui::kIdOk);
                }
            };
            // A page that came with a wrong CRC is read again, as the operator
            // does with Pause and Go; any other failure ends the read.
            for (int retries = 0; !rh.RunUntilEnded(rd, std::chrono::hours(24));) {
                if (InterruptGuard::Interrupted() ||
                    read.readState != operations::CReadDlg::ReadState::Stopped ||
                    read.lastResult != plink::PageReadResult::CrcMismatch ||
                    ++retries > kCrcRetries) {
                    break;
                }
                ctx.err << "kvz read: reading the page at " << std::hex << std::uppercase
                        << read.readAddress << std::dec << " again\n";
                rh.Click(rd, operations::CReadDlg::kPauseGo);
                rh.Click(rd, operations::CReadDlg::kPauseGo);
            }
            rh.afterTimer = nullptr;
            outcome.pagesRead = read.position;
            if (!rd.Ended()) rd.EndDialog(ui::kIdCancel);  // stopped by a failure
        });
    });

    operations::RunRead(host, link, console);
    quiet = true;  // scripts left over: the connect failed and has said why
    target.handle = console.CurrentProgrammer;

    if (!usageFault.empty()) {
        ctx.err << "kvz read: " << usageFault << "\n";
        return finish(kUsage);
    }
    if (InterruptGuard::Interrupted()) {
        ctx.err << "kvz read: interrupted after " << outcome.pagesRead << " pages\n";
        return finish(kCancelled);
    }
    if (!outcome.rangeAccepted) return finish(kFailed);
    if (!outcome.readComplete) {
        ctx.err << "kvz read: the read stopped after " << outcome.pagesRead << " of "
                << outcome.pages << " pages; nothing was saved or compared\n";
        return finish(kFailed);
    }

    int exit = kOk;
    if (!output.empty() && !outcome.saved) {
        ctx.err << "kvz read: " << output << " was not written";
        if (!outcome.saveFault.empty())
            ctx.err << ": " << outcome.saveFault;
        else if (!ctx.yes && ::access(output.c_str(), F_OK) == 0)
            ctx.err << " (it exists; --yes overwrites it)";
        ctx.err << "\n";
        exit = kFileProblem;
    }

    std::vector<Difference> differences;
    size_t differing = 0;
    if (!compare.empty()) {
        for (const auto& line : outcome.lines) {
            formats::HexViewBytes view;
            if (const std::string fault = formats::ParseHexViewLine(line, view); !fault.empty()) {
                ctx.err << "kvz read: " << fault << "\n";
                return finish(kFailed);
            }
            for (size_t i = 0; i < view.shown.size(); ++i) {
                const auto address = static_cast<uint32_t>(view.address + view.firstShown + i);
                const uint8_t want = expected.At(address);
                if (view.shown[i] == want) continue;
                if (++differing <= kDifferencesShown)
                    differences.push_back({address, view.shown[i], want});
            }
        }
    }
    // Data of the file that the read did not cover were not compared: the
    // target is not known to hold the file.
    const auto [outsideBytes, firstOutside] =
        compare.empty() ? std::pair<uint64_t, uint32_t>{0, 0}
                        : expected.GivenOutside(console.readStart, console.readEnd);
    if ((differing || outsideBytes) && exit == kOk) exit = kDiffers;

    char range[32];
    std::snprintf(range, sizeof range, "%05X-%05X", console.readStart, console.readEnd);
    if (ctx.json) {
        ctx.out << "{\"sn\": " << JsonString(std::to_string(target.line))
                << ", \"usb_serial\": " << JsonString(target.usbSerial)
                << ", \"range\": " << JsonString(range) << ", \"pages\": " << outcome.pages
                << ", \"saved\": " << (outcome.saved ? JsonString(output) : "null");
        if (!compare.empty()) {
            char first[16];
            std::snprintf(first, sizeof first, "%05X", firstOutside);
            ctx.out << ", \"equal\": " << (differing || outsideBytes ? "false" : "true")
                    << ", \"outside_range\": " << outsideBytes
                    << ", \"first_outside\": " << (outsideBytes ? JsonString(first) : "null")
                    << ", \"differences\": " << differing << ", \"first_differences\": [";
            for (size_t i = 0; i < differences.size(); ++i) {
                char item[96];
                std::snprintf(item, sizeof item,
                              "%s{\"address\": \"%05X\", \"target\": \"%02X\", \"file\": \"%02X\"}",
                              i ? ", " : "", differences[i].address, differences[i].target,
                              differences[i].file);
                ctx.out << item;
            }
            ctx.out << "]";
        }
        ctx.out << ", \"exit\": " << exit << "}\n";
        return finish(exit);
    }
    if (outcome.saved) ctx.out << "read " << range << " into " << output << "\n";
    if (!compare.empty()) {
        if (outsideBytes) {
            char first[16];
            std::snprintf(first, sizeof first, "%05X", firstOutside);
            ctx.out << "outside the range: " << compare << " gives " << outsideBytes
                    << (outsideBytes == 1 ? " byte" : " bytes") << " outside " << range
                    << ", the first at " << first << "; they were not read\n";
        }
        if (!differing && !outsideBytes) {
            ctx.out << "equal: the target holds " << compare << " over " << range << "\n";
        } else if (!differing) {
            ctx.out << "not equal: the target holds what " << compare << " gives over " << range
                    << " only\n";
        } else {
            ctx.out << "differs: " << differing << (differing == 1 ? " byte of " : " bytes of ")
                    << range << (differing == 1 ? " is" : " are") << " not what " << compare
                    << " gives\n";
            for (const auto& d : differences) {
                char item[64];
                std::snprintf(item, sizeof item, "  %05X  target %02X  file %02X\n", d.address,
                              d.target, d.file);
                ctx.out << item;
            }
            if (differing > differences.size()) ctx.out << "  ...\n";
        }
    }
    return finish(exit);
}

const Registrar registrar({
    "read",
    "read target flash into an S-record file, or compare it with one",
    "usage: kvz read --programmer N (--blocks LIST | --start HEX --end HEX)\n"
    "                (-o FILE.mot | --compare FILE.mot | both) [--yes] [--json]\n\n"
    "Does what On-line Test and Read do in the console, with the console's on-line\n"
    "product, ID code and power ('kvz config'): connects to the target, checks the\n"
    "range as the Address Setting dialog does, reads it page by page with the CRC of\n"
    "each page checked, and resets the programmer. Progress goes to standard error.\n\n"
    "  --programmer N   line number (1, 01) or USB serial number, as 'kvz list' shows\n"
    "  --blocks LIST    blocks of the product, by name as the dialog lists them\n"
    "                   (A,B or 0,1,3), or 'data' / 'user' for all of one area; the\n"
    "                   range runs from the first block's start to the last one's end\n"
    "  --start HEX      first address, with --end HEX the last one (inclusive); both in\n"
    "                   one area of the memory map; an end below the start is exchanged\n"
    "                   when confirmed (--yes)\n"
    "  -o FILE.mot      writes the range as the Read dialog's Save does (S0 record, one\n"
    "                   S2 record per 16-byte line, S8 end record); an existing file is\n"
    "                   replaced only when confirmed (--yes); a symbolic link, a FIFO,\n"
    "                   a device or a folder there is never replaced (exit 4)\n"
    "  --compare FILE   reports whether the target holds exactly what FILE gives over\n"
    "                   the range, taking the bytes FILE does not give as erased (FF),\n"
    "                   as they are after the programmer's Erase-Program-Verify; the\n"
    "                   first differing addresses are listed. Data FILE gives outside\n"
    "                   the range are named (how many bytes, the first address) and\n"
    "                   fail the compare: they were not read\n\n"
    "Exit codes: 0 read (and saved, and equal); 1 the programmer failed or the range\n"
    "was refused; 2 wrong arguments; 3 the programmer named is not there; 4 FILE.mot\n"
    "could not be written or the compare file read; 5 interrupted; 7 the target\n"
    "differs from the compare file, or the file gives data outside the range.\n",
    RunRead,
});

}  // namespace
}  // namespace cli
