/*
 * Reads and writes the settings of the simulated programmers as key=value text, one numbered file
 * per programmer, and turns fault words into Fault values and back. On the way in, Load finds the
 * files, LoadOne reads one, Parse splits it into lines and Apply checks and stores a single
 * setting. On the way out, Save passes the text of Format to WriteFileAtomically. Errors gain
 * detail as they rise: Apply says what is wrong, Parse adds the line, LoadOne the path. Create
 * must have made the folder before there is anything to load, and it refuses a folder that already
 * holds .prog files.
 */
#include "sim/station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/hex_text.h"
#include "base/ownership.h"
#include "base/safe_file.h"
#include "link/commands.h"
#include "link/line_numbers.h"
#include "link/programmer_errors.h"
#include "link/programmer_info.h"
#include "link/usb_port_path.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// " (error 0xNN)" after a fault's meaning.
std::string ErrorNote(plink::ProgrammerError error) {
    return " (error " + plink::CodeText(plink::CodeOf(error)) + ")";
}

}  // namespace

// These words are what NN.prog files keep, so changing one makes files that already use it fail to
// load. The switch has no default, which lets a compiler warn when a new Fault lacks its case; the
// empty string after it serves only values outside the enum. A new fault also needs a row in
// KnownFaults, because FaultNamed searches that table: without the row its word could be written
// but not read back.
const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::ResetFail:
            return "reset-fail";
        case Fault::StuckBusy:
            return "stuck-busy";
        case Fault::IdCheckHangs:
            return "id-check-hangs";
        case Fault::Silent:
            return "silent";
        case Fault::ShortInfo:
            return "short-info";
        case Fault::Garbage:
            return "garbage";
        case Fault::BadStatus:
            return "bad-status";
        case Fault::ErrorUnreadable:
            return "error-unreadable";
        case Fault::ErrorCodeZero:
            return "error-code-zero";
        case Fault::CrcError:
            return "crc-error";
        case Fault::PageCrcError:
            return "page-crc-error";
        case Fault::StoreErase:
            return "store-erase";
        case Fault::StoreWrite:
            return "store-write";
        case Fault::LoadRefused:
            return "load-refused";
        case Fault::Unplug:
            return "unplug";
        case Fault::InUse:
            return "in-use";
        case Fault::BootErase0:
            return "boot-erase-0";
        case Fault::BootErase1:
            return "boot-erase-1";
        case Fault::BootErase2:
            return "boot-erase-2";
        case Fault::BootProgram:
            return "boot-program";
        case Fault::BootSilent:
            return "boot-silent";
        case Fault::BootShortReply:
            return "boot-short-reply";
        case Fault::BootJumperLoose:
            return "boot-jumper-loose";
        case Fault::ShortCircuit:
            return "short-circuit";
        case Fault::TargetBaud:
            return "target-baud";
        case Fault::TargetErase:
            return "target-erase";
        case Fault::TargetProgram:
            return "target-program";
        case Fault::TargetLost:
            return "target-lost";
        case Fault::TargetVerify:
            return "target-verify";
        case Fault::TargetVerifyLast:
            return "target-verify-last";
        case Fault::EpvStall:
            return "epv-stall";
        case Fault::EraseRefused:
            return "erase-refused";
        case Fault::EraseHangs:
            return "erase-hangs";
        case Fault::EraseNoStatus:
            return "erase-no-status";
        case Fault::ReadCrcOnce:
            return "read-crc-once";
        case Fault::ReadHangs:
            return "read-hangs";
        case Fault::ReadError:
            return "read-error";
        case Fault::ReadShort:
            return "read-short";
    }
    return "";
}

// Walks KnownFaults and compares the word FaultName gives for each row, so both directions share
// one spelling. The match is exact, case included: "in-use" is found, "In-Use" gives nullopt.
std::optional<Fault> FaultNamed(const std::string& name) {
    for (const FaultInfo& f : KnownFaults()) {
        if (name == FaultName(f.fault)) return f.fault;
    }
    return std::nullopt;
}

// The set iterates in enum order, so the words are collected and sorted first; {ResetFail, InUse}
// becomes "in-use,reset-fail". The text then stays the same when enumerators are moved. An empty
// set gives an empty string.
std::string FaultList(const std::set<Fault>& faults) {
    std::vector<std::string> names;
    for (Fault f : faults) names.push_back(FaultName(f));
    std::sort(names.begin(), names.end());
    std::string list;
    // The comma goes in front of a word and only once the list holds something, so there is none
    // at either end.
    for (const auto& name : names) list += (list.empty() ? "" : ",") + name;
    return list;
}

// Any block other than 0 or 1 falls to BootErase2, so a caller has to keep to 0 to 2 itself.
Fault BootEraseFault(int block) {
    switch (block) {
        case 0:
            return Fault::BootErase0;
        case 1:
            return Fault::BootErase1;
        default:
            return Fault::BootErase2;
    }
}

const std::vector<FaultInfo>& KnownFaults() {
    using plink::ProgrammerError;
    // Built at the first call, since the texts with an error code are put together at run time,
    // and kept until the program ends; references to the table and its rows therefore stay valid.
    // The rows keep the order written here, not the name order of FaultList.
    static const std::vector<FaultInfo> faults = {
        {Fault::ResetFail, "stays busy after a reset"},
        {Fault::StuckBusy, "keeps the busy bit set after every command"},
        {Fault::IdCheckHangs, "hangs in the ID check: the busy bit stays set after 'U'"},
        {Fault::Silent, "answers no command with data or status"},
        {Fault::ShortInfo, "answers 'I' with only part of the record"},
        {Fault::Garbage, "answers every command with bytes that mean nothing"},
        {Fault::BadStatus, "answers commands with a nonzero status byte"},
        {Fault::ErrorUnreadable, "holds an error code but sends nothing when asked for it"},
        {Fault::ErrorCodeZero, "holds an error code but sends 0x00 when asked for it"},
        {Fault::CrcError, "finds a CRC error in every block it receives" +
                              ErrorNote(ProgrammerError::CommunicationCrc)},
        {Fault::PageCrcError, "finds a CRC error in every page packet of a load" +
                                  ErrorNote(ProgrammerError::CommunicationCrc)},
        {Fault::StoreErase,
         "can not erase its on-board store" + ErrorNote(ProgrammerError::StoreErase)},
        {Fault::StoreWrite,
         "can not write its on-board store" + ErrorNote(ProgrammerError::StoreWrite)},
        {Fault::LoadRefused,
         "takes every page of a load, then refuses it: nonzero status after 'H'"},
        {Fault::Unplug, "is pulled out after unplug_after bytes were written to it"},
        {Fault::InUse, "is held by another program"},
        {Fault::BootErase0, "boot loader: block 0 (0x0FF000) fails to erase"},
        {Fault::BootErase1, "boot loader: block 1 (0x0FE000) fails to erase"},
        {Fault::BootErase2, "boot loader: block 2 (0x0FC000) fails to erase"},
        {Fault::BootProgram, "boot loader: the second page programmed fails"},
        {Fault::BootSilent, "boot loader: answers nothing"},
        {Fault::BootShortReply, "boot loader: every answer lacks its last byte"},
        {Fault::BootJumperLoose, "boot loader: the busy bit drops at every 50th status read"},
        {Fault::ShortCircuit, "E.P.V finds the target's supply short-circuited" +
                                  ErrorNote(ProgrammerError::ShortCircuit)},
        {Fault::TargetBaud,
         "E.P.V can not set the target's baud rate" + ErrorNote(ProgrammerError::TargetBaudRate)},
        {Fault::TargetErase, "E.P.V, and the erase of a block ('E'), can not erase the target" +
                                 ErrorNote(ProgrammerError::TargetErase)},
        {Fault::TargetProgram, "E.P.V and on-line programming ('P') fail half way through" +
                                   ErrorNote(ProgrammerError::TargetProgram)},
        {Fault::TargetLost, "E.P.V and on-line programming ('P') lose the target half way through" +
                                ErrorNote(ProgrammerError::TargetLost)},
        {Fault::TargetVerify,
         "E.P.V and on-line programming ('P') program one bit wrong and fail the verify" +
             ErrorNote(ProgrammerError::ProgramVerify)},
        {Fault::TargetVerifyLast,
         "as target-verify, with the bad bit in the last byte of the last page"},
        {Fault::EpvStall, "E.P.V sends 'erasing' (" + plink::CodeText(plink::kEpvErasing) +
                              ") and then nothing more"},
        {Fault::EraseRefused, "answers the erase of a block ('E') with status 0x01"},
        {Fault::EraseHangs, "never ends the erase of a block: the busy bit stays set after 'E'"},
        {Fault::EraseNoStatus, "erases the block of an 'E', but sends no status byte after it"},
        {Fault::ReadCrcOnce, "answers the first page read ('R') with a wrong CRC"},
        {Fault::ReadHangs, "keeps the busy bit set after a page read ('R')"},
        {Fault::ReadError, "loses the target at the second page read after a reset" +
                               ErrorNote(ProgrammerError::TargetLost)},
        {Fault::ReadShort, "answers a page read ('R') with only half of the page"},
    };
    return faults;
}

Station::Station(std::string folder) : folder_(std::move(folder)) {
    // With the slash ensured here, "st" and "st/" name the same station and PathOf can simply
    // append. An empty folder stays empty, which makes the paths relative to the working directory
    // instead of to the root.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

// The number is padded to two digits and the extension comes without its dot: 7 and "store" give
// "07.store" in the folder. Load recognizes settings files by this two-digit form.
std::string Station::PathOf(int number, const char* extension) const {
    char name[32];
    std::snprintf(name, sizeof name, "%02d.%s", number, extension);
    return folder_ + name;
}

// A failure comes back as kWriteFailed with the path, and the reason that ReplaceFileContent left
// in `why` ends the message.
base::Status WriteFileAtomically(const std::string& path, std::string_view content, bool durable) {
    base::ReplaceOptions options;
    options.mode = 0600;
    options.durable = durable;
    std::string why;
    if (!base::ReplaceFileContent(path, content, options, &why))
        return base::Error{base::ErrorKind::kWriteFailed, path, 0, "can not be written: " + why};
    return base::Ok();
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
    // Only a regular file: a FIFO planted in the folder would block the reader.
    std::string why;
    std::FILE* file = base::OpenRegularFile(path, &why);
    if (!file) return base::Error{base::ErrorKind::kCannotOpen, path, 0, "can not be read: " + why};
    std::string content;
    char buffer[64 * 1024];
    // Appending by the count read, not as a C string, keeps zero bytes, so binary content comes
    // through whole. A count of 0 ends the loop both at the end of the file and on a read error;
    // ferror below tells the two apart.
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    // Asked before fclose, after which the handle may no longer be used. On an error the bytes
    // read so far are dropped, so a caller never takes part of a file for the whole.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return base::Error{base::ErrorKind::kReadFailed, path, 0, "can not be read"};
    return content;
}

namespace {

// Must equal the initial bootId in ProgrammerConfig. Format leaves out a boot_id equal to this
// value and counts on a fresh config to supply it again; if the two differed, an ID left out here
// would come back as another one.
constexpr std::array<uint8_t, 7> kDefaultId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Two upper-case digits per byte, 14 in all, which is the length Apply demands of target_id and
// boot_id. The zero padding matters: without it 0x0A would give one digit and shift all that
// follow.
std::string HexId(const std::array<uint8_t, 7>& id) {
    std::string text;
    char digits[4];
    for (uint8_t b : id) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// Takes the supply in volts or in tenths of a volt, so "3" and "30" mean the same. For any other
// text it returns false and leaves `power` as it was.
bool ParsePower(const std::string& value, uint8_t& power) {
    if (value == "0" || value == "00") {
        power = 0;
    } else if (value == "3" || value == "30") {
        power = plink::kPower3V;
    } else if (value == "5" || value == "50") {
        power = plink::kPower5V;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string DefaultPort(int number) {
    return "1-1." + std::to_string(number);
}

// Checks one setting and stores it. Keys and values are taken literally, with no trimming: "serial
// = X" has the key "serial " and is refused as unknown. When a key comes twice, the later value
// replaces the earlier one.
base::Status Station::Apply(ProgrammerConfig& config, const std::string& assignment) {
    // File and line stay blank here because Apply sees only the one assignment; Parse and LoadOne
    // fill them in.
    const auto refused = [](std::string what) {
        return base::Error{base::ErrorKind::kBadContent, "", 0, std::move(what)};
    };
    // Split at the first '=', so a value may hold more of them: "target=A=B" sets the target to
    // "A=B".
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
        return refused("expected KEY=VALUE, got '" + assignment + "'");
    }
    const std::string key = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    if (key == "serial") {
        if (value.empty() || value.size() > 63) {
            return refused("serial must be 1 to 63 characters");
        }
        config.serial = value;
    } else if (key == "port") {
        if (!value.empty() && !plink::ParseUsbPortPath(value)) {
            return refused(
                "port must be a USB port path such as 1-1.3, or empty for an unknown one");
        }
        config.port = value;
    } else if (key == "plugged") {
        if (value != "0" && value != "1") {
            return refused("plugged must be 0 or 1");
        }
        config.plugged = value == "1";
    } else if (key == "target") {
        config.target = value;
    } else if (key == "target_power") {
        if (!ParsePower(value, config.targetPower)) {
            return refused("target_power must be 0, 3 or 5 (the target's own supply)");
        }
    } else if (key == "target_id" || key == "boot_id") {
        // The length is tested as well as the parse, since the loop below cuts exactly seven
        // pairs. 14 digits make at most 56 bits, so no valid ID can equal the all-ones value that
        // marks a failed parse.
        if (value.size() != 14 || base::ParseHexText(value) == ~uint64_t{0}) {
            return refused(key + " must be 14 hexadecimal digits");
        }
        auto& id = key == "target_id" ? config.targetId : config.bootId;
        // Pair i starts at digit 2 * i, first byte first: "0123..." gives id[0] = 0x01 and id[1] =
        // 0x23, the order in which HexId writes them.
        for (size_t i = 0; i < 7; ++i) {
            id[i] = static_cast<uint8_t>(base::ParseHexText(value.substr(2 * i, 2)));
        }
    } else if (key == "boot_mode" || key == "firmware_incomplete") {
        if (value != "0" && value != "1") {
            return refused(key + " must be 0 or 1");
        }
        (key == "boot_mode" ? config.bootMode : config.firmwareIncomplete) = value == "1";
    } else if (key == "faults") {
        // The list replaces the whole set instead of adding to it, so "faults=" alone removes
        // every fault. Because the set is cleared before the words are checked, an unknown word
        // leaves only the ones before it; a config is to be dropped after an error, as LoadOne
        // does.
        config.faults.clear();
        std::stringstream list(value);
        std::string fault;
        while (std::getline(list, fault, ',')) {
            // Passes over the gaps in lists such as "silent,,in-use" or ",silent".
            if (fault.empty()) continue;
            const std::optional<Fault> known = FaultNamed(fault);
            if (!known) {
                return refused("unknown fault '" + fault + "'; 'kvz help sim' lists them");
            }
            config.faults.insert(*known);
        }
    } else if (key == "unplug_after") {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        // strtoul stops at the first character it can not use, so "12x" leaves `end` at the 'x'
        // and is refused. An empty value would pass that test with a result of 0 and is therefore
        // tested by itself. The upper limit is the largest number the uint32_t field holds, which
        // keeps the cast below from cutting bits off.
        if (value.empty() || *end != 0 || n > 0xFFFFFFFFul) {
            return refused("unplug_after must be a number of bytes");
        }
        config.unplugAfterBytes = static_cast<uint32_t>(n);
    } else if (key == "read_crc_errors") {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        // The same checks as for unplug_after, with a lower limit: 1000 is taken, 1001 refused.
        if (value.empty() || *end != 0 || n > 1000) {
            return refused("read_crc_errors must be a number of page reads up to 1000");
        }
        config.readCrcErrors = static_cast<uint32_t>(n);
    } else if (key.rfind("selftest_", 0) == 0) {
        // The whole key is handed on, prefix included, and the answer returned as it is. A
        // selftest_ key therefore never reaches the "unknown key" message below; whether it is
        // valid is decided there.
        return ApplySelfTestSetting(config.selfTest, key, value);
    } else {
        return refused("unknown key '" + key + "'");
    }
    return base::Ok();
}

// The number is not written, since the file name carries it. The settings from read_crc_errors on
// to boot_id appear only when they differ from their defaults; a line left out reads back as the
// default because LoadOne starts from a fresh config.
std::string Station::Format(const ProgrammerConfig& config) {
    const std::string faults = FaultList(config.faults);
    char power[8];
    // The high half of the byte is the volts: 0x30 >> 4 prints 3 and 0x50 >> 4 prints 5, both of
    // which ParsePower takes.
    std::snprintf(power, sizeof power, "%d", config.targetPower >> 4);
    return "serial=" + config.serial + "\nport=" + config.port +
           "\nplugged=" + (config.plugged ? "1" : "0") + "\ntarget=" + config.target +
           "\ntarget_power=" + power + "\ntarget_id=" + HexId(config.targetId) +
           "\nfaults=" + faults + "\nunplug_after=" + std::to_string(config.unplugAfterBytes) +
           "\n" +
           (config.readCrcErrors != 0
                ? "read_crc_errors=" + std::to_string(config.readCrcErrors) + "\n"
                : "") +
           (config.bootMode ? "boot_mode=1\n" : "") +
           (config.firmwareIncomplete ? "firmware_incomplete=1\n" : "") +
           (config.bootId != kDefaultId ? "boot_id=" + HexId(config.bootId) + "\n" : "") +
           FormatSelfTestSettings(config.selfTest);
}

// Applies the lines in order onto the config as given, so a key the text does not name keeps the
// value it had. The first bad line ends the parse, with the settings before it already applied.
base::Status Station::Parse(const std::string& text, ProgrammerConfig& config) {
    std::stringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        // getline leaves the '\r' of a CRLF ending in place; kept, it would become part of the
        // value, and "plugged=1" would be refused.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (base::Status applied = Apply(config, line); !applied) {
            base::Error error = applied.error();
            error.line = static_cast<uint64_t>(lineNumber);
            return error;
        }
    }
    return base::Ok();
}

base::Result<ProgrammerConfig> Station::LoadOne(int number) const {
    const std::string path = PathOf(number, "prog");
    const base::Result<std::string> text = ReadWholeFile(path);
    if (!text) return text.error();
    ProgrammerConfig config;
    config.number = number;
    // Set before the parse so that the file can override it. A file without a "port" line keeps
    // the default, while "port=" with nothing after it clears the path to unknown.
    config.port = DefaultPort(number);
    if (base::Status parsed = Parse(*text, config); !parsed) {
        base::Error error = parsed.error();
        error.file = path;
        return error;
    }
    return config;
}

// Returns unplugged programmers too, with `plugged` false; leaving them out is up to the caller.
// `skipped` may be null, and bad files are then passed over silently. A folder without settings
// files gives an empty list, not an error.
base::Result<std::vector<ProgrammerConfig>> Station::Load(std::vector<base::Error>* skipped) const {
    std::vector<ProgrammerConfig> all;
    std::error_code ec;
    // If the folder can not be opened, `ec` is set and the iterator equals the end, so the body
    // does not run and the test after the loop reports the failure.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // Takes exactly two digits and ".prog", seven characters. That also guarantees that stoi
        // below gets a number from 0 to 99, and it passes over the other files of a programmer,
        // such as "07.store".
        if (name.size() != 7 || name.substr(2) != ".prog" || !isdigit(name[0]) ||
            !isdigit(name[1])) {
            continue;
        }
        // A bad file is named and the others still load.
        if (auto config = LoadOne(std::stoi(name.substr(0, 2)))) {
            all.push_back(*config);
        } else if (skipped) {
            skipped->push_back(config.error());
        }
    }
    if (ec) {
        return base::Error{base::ErrorKind::kCannotOpen, folder_, 0,
                           "the station folder can not be read: " + ec.message()};
    }
    // Ordered as USB programmers are: by the one numbering of line_numbers.h.
    std::vector<plink::DeviceIdentity> identities;
    // Filled in the order of `all`, so that the device index NumberDevices returns can be used as
    // an index into `all` below. The directory itself lists files in no particular order, which is
    // why the result needs sorting.
    for (const auto& config : all) identities.push_back({config.port, config.serial});
    std::vector<ProgrammerConfig> ordered;
    for (const auto& numbered : plink::NumberDevices(identities))
        ordered.push_back(all[numbered.device]);
    return ordered;
}

base::Status Station::Save(const ProgrammerConfig& config) const {
    return WriteFileAtomically(PathOf(config.number, "prog"), Format(config));
}

// Goes from checks to writes: the count, the folder, its owner and its content are all settled
// before the first file is written. A count of 0 is allowed and makes just the folder.
base::Status Station::Create(int count, const std::string& target, uint8_t targetPower) {
    const auto refused = [this](std::string what) {
        return base::Error{base::ErrorKind::kRefused, folder_, 0, std::move(what)};
    };
    // The limit comes from the two-digit file names: programmer 100 would be saved as "100.prog",
    // eight characters long, which Load passes over.
    if (count < 0 || count > 99) {
        return base::Error{base::ErrorKind::kRefused, "", 0, "a station holds 0 to 99 programmers"};
    }
    std::error_code ec;
    // A folder that already exists is no error here; the ownership and content checks below decide
    // whether it may be used.
    fs::create_directories(folder_, ec);
    if (ec) {
        return base::Error{base::ErrorKind::kWriteFailed, folder_, 0,
                           "the station folder can not be created: " + ec.message()};
    }
    // Another user who owns the folder, or may write in it, could swap the
    // station's files under a run.
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) {
        return base::Error{
            base::ErrorKind::kCannotOpen, folder_, 0,
            std::string("the station folder can not be used: ") + std::strerror(errno)};
    }
    // Looked at only now because stat needs the folder to exist, and the checks apply equally to a
    // folder just made and to one found.
    const base::Ownership ownership = base::OwnershipOf(st);
    if (ownership == base::Ownership::OtherOwner) {
        return refused("the station folder belongs to another user; choose a folder of your own");
    }
    if (ownership == base::Ownership::OthersWrite) {
        return refused("others may write in the station folder; choose a folder of your own");
    }
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        // Looks at the extension alone, so a file such as "old.prog", which Load would ignore,
        // also blocks the creation.
        if (entry.path().extension() == ".prog") {
            return refused("the folder already holds a station; use 'kvz sim set' to change it");
        }
    }
    // A new store is this record by itself, with no page records after it. The same bytes serve
    // every programmer, so they are prepared once before the loop.
    const plink::InfoRecord empty = plink::InfoRecord::Empty();
    const std::string emptyStore(reinterpret_cast<const char*>(empty.bytes.data()),
                                 empty.bytes.size());
    // Numbers start at 1, and serial and port follow from them: programmer 3 gets "VB000003" and
    // "1-1.3", so neither repeats within a station.
    for (int n = 1; n <= count; ++n) {
        ProgrammerConfig config;
        config.number = n;
        char serial[16];
        std::snprintf(serial, sizeof serial, "VB%06d", n);
        config.serial = serial;
        config.port = DefaultPort(n);
        config.target = target;
        config.targetPower = targetPower;
        // The first failed write ends the creation, and the files written up to then stay in the
        // folder. A further Create there is refused as soon as one .prog file exists.
        if (base::Status saved = Save(config); !saved) return saved;
        if (base::Status stored = WriteFileAtomically(PathOf(n, "store"), emptyStore); !stored)
            return stored;
    }
    return base::Ok();
}

}  // namespace sim
