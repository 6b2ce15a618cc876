// kvz sim: make and change a simulated station.
#include <map>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/options.h"
#include "console/discovery.h"
#include "formats/mcu_file.h"
#include "formats/page_conversion.h"
#include "link/commands.h"
#include "link/programmer_errors.h"
#include "sim/sim_transport.h"
#include "sim/station.h"

namespace cli {
namespace {

using Error = plink::ProgrammerError;
// Turns an error into the text of its code, so that the numbers SimHelp prints come from the same
// definitions the link code uses.
std::string Code(Error error) {
    return plink::CodeText(plink::CodeOf(error));
}

// A target must be a product the programs know, or every run would fail on it.
int CheckProduct(Context& ctx, const char* verb, const std::string& name) {
    // The name is padded to the fixed product-name width before the lookup, so the caller can pass
    // it as it was typed.
    const auto found = formats::FindProduct(ctx.McuFilePath(),
                                            formats::PadField(name, formats::kProductNameWidth));
    // The result has two layers. A failure here means the product file itself could not be
    // searched and gives kFailed; a search that worked but found nothing is the empty inner value
    // tested next, and counts as a wrong argument, kUsage.
    if (!found) {
        ctx.err << "kvz sim " << verb << ": " << found.error().Message() << "\n";
        return kFailed;
    }
    if (!*found) {
        ctx.err << "kvz sim " << verb << ": no product " << name << " in " << ctx.McuFilePath()
                << "; 'kvz products' lists them\n";
        return kUsage;
    }
    return kOk;
}

// Both members can be filled at once, when some files were read and others left out. Both are
// empty for a station without programmers.
struct LoadedStation {
    std::vector<sim::ProgrammerConfig> all;  // those that could be read
    std::string error;  // why the station could not be read, or each file left out, one a line
};
// Leaves it to the caller how much an error matters: Set minds it only if the programmer it wants
// is absent, Show prints what could be read and then fails, and Check refuses to go on at all.
LoadedStation LoadStation(const sim::Station& station) {
    LoadedStation loaded;
    std::vector<base::Error> skipped;
    auto all = station.Load(&skipped);
    if (!all) {
        loaded.error = all.error().Message();
        return loaded;
    }
    // The line break goes before every message but the first, so the text has no empty line at
    // either end.
    for (const base::Error& e : skipped)
        loaded.error += (loaded.error.empty() ? "" : "\n") + e.Message();
    loaded.all = std::move(*all);
    return loaded;
}

// Works on its own copy of the arguments: the options are taken out of it first, and what is left
// must be exactly one non-empty word, the folder.
int Create(Context& ctx, std::vector<std::string> args) {
    std::optional<std::string> productOption, countOption;
    if (const int r = TakeText(args, ctx.err, "kvz sim create", "product", productOption); r != kOk)
        return r;
    if (const int r = TakeShortOption(args, ctx.err, "kvz sim create", "-n", countOption); r != kOk)
        return r;
    const std::string product = productOption.value_or("");
    const std::string count = countOption.value_or("1");
    if (args.size() != 1 || args[0].empty()) {
        return WrongCommandLine(ctx.err, "sim");
    }
    int64_t n = 0;
    // The limits 0 and 99 let n narrow to int below without loss and match the two-digit NN of the
    // station's file names. Without -n the count is 1.
    if (!ParseNumber(ctx.err, "kvz sim create", "-n", count, 0, 99, n)) return kUsage;
    sim::Station station(args[0]);
    // Self-powered at 5 V: with the console's first settings ("Do not output") a
    // target without a supply of its own fails every run as not powered.
    if (const base::Status created = station.Create(static_cast<int>(n), product, plink::kPower5V);
        !created) {
        ctx.err << "kvz sim create: " << created.error().Message() << "\n";
        return kFailed;
    }
    ctx.err << "Created a station of " << n << " programmer" << (n == 1 ? "" : "s") << " in "
            << station.folder() << "\n";
    return kOk;
}

int Set(Context& ctx, std::vector<std::string> args) {
    // The least that makes sense is a folder, a programmer and one KEY=VALUE.
    if (args.size() < 3) {
        return WrongCommandLine(ctx.err, "sim");
    }
    sim::Station station(args[0]);
    // The pointer chosen below points into this list, so the list has to stay alive and unchanged
    // until the configuration has been copied.
    const auto [all, error] = LoadStation(station);
    const std::string& name = args[1];
    // True only for a name made of digits alone, which is what lets std::stoi below run without
    // throwing. The length limit there rules out overflow: "7" and "07" both mean number 7, while
    // "123" can match only as a serial.
    const bool byNumber =
        !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    const sim::ProgrammerConfig* chosen = nullptr;
    for (const auto& config : all) {
        if (config.serial == name ||
            (byNumber && name.size() <= 2 && std::stoi(name) == config.number))
            chosen = &config;
    }
    // The load error is looked at only here, so one damaged file does not stop a change to another
    // programmer that was read well.
    if (!chosen) {
        // Perhaps the one named is the file that could not be read.
        if (!error.empty()) {
            ctx.err << "kvz sim set: " << error << "\n";
            return kFailed;
        }
        ctx.err << "kvz sim set: the station has no programmer " << args[1] << "\n";
        return kNoProgrammer;
    }
    // The keys are applied to a copy and saved once after the loop. If the third of three keys is
    // refused, the first two are not saved either and the programmer's file stays as it was.
    sim::ProgrammerConfig config = *chosen;
    // Starts at 2 because the first two words are the folder and the programmer.
    for (size_t i = 2; i < args.size(); ++i) {
        if (const base::Status applied = sim::Station::Apply(config, args[i]); !applied) {
            ctx.err << "kvz sim set: " << applied.error().Message() << "\n";
            return kUsage;
        }
        // rfind with position 0 asks whether the word starts with "target=", so "target_power=5"
        // does not match. The check reads config.target, the value Apply has just stored; an empty
        // one means no target and needs no product.
        if (args[i].rfind("target=", 0) == 0 && !config.target.empty()) {
            if (const int known = CheckProduct(ctx, "set", config.target); known != kOk)
                return known;
        }
    }
    if (const base::Status saved = station.Save(config); !saved) {
        ctx.err << "kvz sim set: " << saved.error().Message() << "\n";
        return kFailed;
    }
    return kOk;
}

// Text is written programmer by programmer, while JSON is gathered in a list and written once at
// the end, so that it forms a single document.
int Show(Context& ctx, std::vector<std::string> args) {
    if (args.size() != 1) {
        return WrongCommandLine(ctx.err, "sim");
    }
    sim::Station station(args[0]);
    const auto [all, error] = LoadStation(station);
    // The programmers that could be read are shown; the bad files are named after them.
    if (!error.empty() && all.empty()) {
        ctx.err << "kvz sim show: " << error << "\n";
        return kFailed;
    }
    Json list = Json::array();
    for (const auto& config : all) {
        // A damaged store shows as empty, its fault named.
        const base::Result<sim::Store> loaded =
            sim::LoadStore(station.PathOf(config.number, "store"));
        const sim::Store store = loaded.value_or(sim::Store{});
        const std::string storeError = loaded ? std::string() : loaded.error().Message();
        const auto texts = console::LineTexts(store.record);
        const std::string faults = sim::FaultList(config.faults);
        if (ctx.json) {
            // The supply is kept in the upper four bits of targetPower, so shifting by 4 gives the
            // volts: 0x50 becomes 5.
            list.push_back({{"number", config.number},
                            {"serial", Text(config.serial)},
                            {"plugged", config.plugged},
                            {"target", Text(config.target)},
                            {"target_power", config.targetPower >> 4},
                            {"faults", Text(faults)},
                            {"store_product", Field(texts[0])},
                            {"store_file", Field(texts[1])},
                            {"store_pages", store.pages.size()}});
        } else {
            // A copy, because only the text form is passed through TerminalText; the JSON branch
            // hands the lines to Field as they were read.
            auto shown = texts;
            for (auto& text : shown) text = TerminalText(text);
            // No supply of its own is told apart by the whole byte being 0 and gets words instead
            // of "0 V", since such a target depends on the programmer.
            ctx.out << "programmer " << config.number << " (" << config.serial << ")"
                    << (config.plugged ? "" : " unplugged") << "\n"
                    << "target power: "
                    << (config.targetPower == 0
                            ? std::string("none of its own (needs the programmer's supply)")
                            : std::to_string(config.targetPower >> 4) + " V of its own")
                    << "\n"
                    << sim::Station::Format(config) << "store: " << shown[0] << " | " << shown[1]
                    << " | " << shown[2] << " | " << shown[3] << " | " << store.pages.size()
                    << " pages" << (storeError.empty() ? "" : " (" + storeError + ")") << "\n\n";
        }
    }
    if (ctx.json) ctx.out << Dump(list) << "\n";
    // Even when programmers were shown above, a file left out makes the exit code kFailed, so a
    // script notices that the list is not complete.
    if (!error.empty()) {
        ctx.err << "kvz sim show: " << error << "\n";
        return kFailed;
    }
    return kOk;
}

// The pages of an S-record file as bytes, by page number.
class PageBytes : public formats::PageSink {
public:
    // An ordered map, for two reasons: Check walks the pages by rising address, and adding a page
    // does not move the vectors already there, so current_ stays valid.
    std::map<uint16_t, std::vector<uint8_t>> pages;
    // Creates the page on first use. Should the same number come again, the same vector is chosen
    // and new bytes go behind those it has.
    void BeginPage(uint16_t number) override { current_ = &pages[number]; }
    // Needs a BeginPage before it, as current_ is null until then.
    void Append(std::string_view hex) override {
        // Takes two digits for each byte, so "0A1F" adds 10 and 31. A single digit left at the end
        // is ignored, and std::stoi throws on a pair that does not start with a hex digit.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            current_->push_back(
                static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        }
    }

private:
    std::vector<uint8_t>* current_ = nullptr;
};

// Whether every target of the station holds exactly the image of an S-record
// file: its bytes at their addresses, FF everywhere else.
int Check(Context& ctx, std::vector<std::string> args) {
    if (args.size() != 2) {
        return WrongCommandLine(ctx.err, "sim");
    }
    PageBytes image;
    // The file is converted before the station is opened, so a bad S-record file is reported
    // without reading any target.
    const auto converted = formats::ConvertSRecordFile(args[1], image);
    if (!converted.ok()) {
        ctx.err << "kvz sim check: " << converted.error().Message() << "\n";
        return kFailed;
    }
    sim::Station station(args[0]);
    const auto [all, error] = LoadStation(station);
    // Stricter than Show: the answer is about the whole station, so a single unreadable
    // programmer, or none at all, is a failure and not a partial result.
    if (!error.empty() || all.empty()) {
        ctx.err << "kvz sim check: " << (error.empty() ? "no programmers in " + args[0] : error)
                << "\n";
        return kFailed;
    }
    bool allEqual = true;
    for (const auto& config : all) {
        // A target never written holds nothing: FF everywhere.
        const std::string flash =
            sim::ReadWholeFile(station.PathOf(config.number, "target")).value_or("");
        // Reads any address, also past the end of the file. With 512 bytes of flash, address 600
        // gives FF, so a short file matches the image wherever the image holds FF too.
        const auto byteAt = [&](size_t address) -> uint8_t {
            return address < flash.size() ? static_cast<uint8_t>(flash[address]) : 0xFF;
        };
        // Negative means no difference so far; address 0 is a valid place for one.
        long firstDifference = -1;
        size_t pagesOn = 0;  // pages of the file the target holds whole
        // First pass, over the pages of the file. It goes on after a difference because pagesOn
        // needs every page looked at, but only the first address is kept.
        for (const auto& [number, data] : image.pages) {
            bool whole = true;
            for (size_t i = 0; i < data.size(); ++i) {
                if (byteAt(size_t{number} * 256 + i) == data[i]) continue;
                whole = false;
                // Page number times 256 plus the offset: byte 5 of page 3 is 773, printed as
                // 00305.
                if (firstDifference < 0)
                    firstDifference = static_cast<long>(number) * 256 + static_cast<long>(i);
                // One wrong byte settles that the page is not whole, so the rest of it is not
                // compared.
                break;
            }
            pagesOn += whole ? 1 : 0;
        }
        // Second pass, run only if every page of the file matched. It looks for bytes other than
        // FF on pages the file does not have; without it a target with extra data left on it would
        // count as equal. The upper bits, address >> 8, are the page number, so 0x305 lies on page
        // 3.
        for (size_t address = 0; address < flash.size() && firstDifference < 0; ++address) {
            if (!image.pages.count(static_cast<uint16_t>(address >> 8)) &&
                byteAt(address) != 0xFF) {
                firstDifference = static_cast<long>(address);
            }
        }
        ctx.out << "programmer " << config.number << " (" << config.serial << "): ";
        if (firstDifference < 0) {
            ctx.out << "the target holds " << args[1] << "\n";
        } else {
            // A run cut short leaves some pages of the file: say how many.
            char address[24];
            // Five digits at least, padded with zeros. The buffer also has room for the 16 digits
            // of a 64-bit long and the closing zero.
            std::snprintf(address, sizeof address, "%05lX", firstDifference);
            ctx.out << "the target differs from " << args[1] << " at address " << address << "; "
                    << pagesOn << " of " << image.pages.size() << " pages of the file are on it\n";
            // Only noted, not returned, so that the remaining programmers still get their line;
            // one that differs is enough for kFailed.
            allEqual = false;
        }
    }
    return allEqual ? kOk : kFailed;
}

// The first word picks the subcommand and the others go to it by value, so each handler may take
// options out of its list without changing ctx.args. --json is not among them: Show reads it from
// ctx.
int RunSim(Context& ctx) {
    if (ctx.args.empty()) {
        return WrongCommandLine(ctx.err, "sim");
    }
    const std::string verb = ctx.args[0];
    std::vector<std::string> rest(ctx.args.begin() + 1, ctx.args.end());
    if (verb == "create") return Create(ctx, rest);
    if (verb == "set") return Set(ctx, rest);
    if (verb == "show") return Show(ctx, rest);
    if (verb == "check") return Check(ctx, rest);
    return WrongCommandLine(ctx.err, "sim", "no subcommand '" + verb + "'");
}

// Built by code rather than kept as one literal, because the fault list, error codes and sizes are
// taken from the simulator and link definitions. A fault added to KnownFaults shows up here by
// itself.
std::string SimHelp() {
    std::string text =
        "usage: kvz sim create FOLDER -n N [--product NAME]\n"
        "       kvz sim set FOLDER PROGRAMMER KEY=VALUE...\n"
        "       kvz sim show FOLDER [--json]\n"
        "       kvz sim check FOLDER FILE.mot\n\n"
        "A simulated station is a folder of virtual programmers that every program\n"
        "drives instead of USB when run with BRISKO_SIM=FOLDER (or kvz --sim FOLDER).\n"
        "create makes N programmers with empty stores and, with --product, a target of\n"
        "that product on each, self-powered at 5 V (target_power=0 makes it wait for the\n"
        "programmer's supply). create refuses a folder that another user owns or that\n"
        "others may write in. set changes one programmer, named by its number or USB\n"
        "serial; a running program notices it at its next call or device count.\n\n"
        "Keys:\n"
        "  plugged=0|1          pull the programmer out or plug it in\n"
        "  port=PATH            the USB port path it is plugged into (1-1.NN unless\n"
        "                       set); empty: a port whose path can not be found.\n"
        "                       The device order and line numbers follow it\n"
        "  target=NAME          product on the target socket; empty: no target\n"
        "  target_power=0|3|5   the target's own supply (0: powered by the programmer)\n"
        "  target_id=HEX14      the target's ID code\n"
        "  serial=TEXT          USB serial number (sets the device order)\n"
        "  unplug_after=N       with the fault 'unplug': bytes written before it is pulled\n"
        "  read_crc_errors=N    the first N page reads ('R') answer with a wrong CRC\n"
        "  boot_mode=0|1        boot-mode jumpers fitted: its boot loader answers (kvz firmware)\n"
        "  boot_id=HEX14        the boot loader's ID code (default FFFFFFFFFFFFFF)\n"
        "  firmware_incomplete=0|1  an update erased the firmware and did not complete: it\n"
        "                       answers nothing outside boot mode (the boot loader sets it\n"
        "                       at its first erase and clears it when a port closes after\n"
        "                       the three blocks were erased and pages programmed without\n"
        "                       an error)\n"
        "  faults=A,B,...       faults to inject (empty: none):\n";
    for (const auto& f : sim::KnownFaults()) {
        std::string name = sim::FaultName(f.fault);
        // Brings the name to exactly 20 characters so the meanings line up: "unplug" gets 14
        // spaces. A name of 20 or more would run into its meaning, and anything past 20 is cut
        // off.
        name.resize(20, ' ');
        text += "      " + name + f.meaning + "\n";
    }
    text += sim::SelfTestSettingsHelp();
    // Each literal here is joined to a std::string next to it; two literals with only a + between
    // them would not compile.
    text +=
        "\nE.P.V ('S', kvz epv, the console's Start) runs from the programmer's store on\n"
        "the target: connect (errors " +
        Code(Error::NoTarget) + " no target, " + Code(Error::TargetNotPowered) + " not powered, " +
        Code(Error::PowerMismatch) +
        " power not\n"
        "matching, " +
        Code(Error::IdMismatch) + " ID code not matching the stored one), " +
        plink::CodeText(plink::kEpvErasing) +
        " and a chip erase of\n"
        "0.4 s, then 12 ms per page programmed and 3 ms per page read back, sending the\n"
        "percentage as it changes and " +
        std::to_string(plink::kEpvDone) + " at the end. An empty store answers error " +
        Code(Error::NothingStored) +
        ".\n"
        "On-line 'P' (kvz program) programs each page packet into the target; a page\n"
        "outside the data flash and user ROM of the target's product in MCUType.mcu is\n"
        "refused with error " +
        Code(Error::TargetLost) +
        " and nothing of it is programmed.\n"
        "check tells for every programmer whether its target holds exactly FILE.mot and,\n"
        "where it does not, the first address that differs and how many of the file's\n"
        "pages are on the target whole (a program cut short leaves those it wrote).\n"
        "\nFiles: NN.prog (the keys above), NN.store (the programmer's on-board store:\n" +
        std::to_string(plink::InfoRecord::kSize) + "-byte record, then " +
        std::to_string(plink::kPageNumberSize + plink::kPageBytes) +
        "-byte pages), NN.target (the target's flash from\n"
        "address 0 to the end of the highest page programmed; bytes past its end, or\n"
        "no file, read as erased FF; written as pages are programmed, so a program\n"
        "killed mid-run leaves the pages written so far), NN.lock (held while a\n"
        "program uses it), NN.firmware (the programmer's own firmware memory 0x0FC000-\n"
        "0x0FFFFF, 16384 bytes, as its boot loader erases and programs it; none: the\n"
        "factory firmware), NN.selftest (what the programmer did in its last self-test,\n"
        "one line per command; its full erase also empties NN.store).\n"
        "\nIn boot mode the programmer holds the busy bit, takes frames at 25000 baud only\n"
        "(at any other rate they are lost), answers 0xB0 and the status read 0x70, checks\n"
        "the ID frame against boot_id, erases blocks 0x0FF000, 0x0FE000 (4 KiB, 50 ms)\n"
        "and 0x0FC000 (8 KiB, 90 ms) and programs 256-byte pages (2 ms) into erased\n"
        "pages of those blocks only; frames take 0.4 ms a byte on the line.\n";
    return text;
}

// SimHelp runs during static initialization, before main. What it calls must therefore not depend
// on namespace-scope objects of other source files that are set up at run time, as their order is
// not fixed.
const Registrar registrar({"sim", "create, change or show a simulated station", SimHelp(), RunSim});

}  // namespace
}  // namespace cli
