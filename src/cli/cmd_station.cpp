// kvz station: the station file that pins line numbers to USB ports.
#include <cstdio>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "app/environment.h"
#include "base/clock.h"
#include "cli/command.h"
#include "cli/json.h"
#include "console/discovery.h"
#include "link/line_numbers.h"
#include "link/numbered_transport.h"

namespace cli {
namespace {

// How long teach waits after Enter for the programmer just plugged in to show up:
// a USB device takes a moment to be enumerated and get its terminal device.
constexpr int64_t kDefaultWaitSeconds = 5;
// Pause between two listings while teach waits for a device. With the default wait of 5 s that is
// up to about 25 rounds, and a device that appears between two of them is noticed about 200 ms
// later at most.
constexpr base::Duration kPollInterval = std::chrono::milliseconds(200);

// The name is appended without a separator, so programFolder has to end in '/'. Reading, writing
// and the messages all build the path here and so name the same file.
std::string StationFilePath(const Context& ctx) {
    return ctx.programFolder + plink::kStationFileName;
}

// One device as the transport lists it now.
struct Present {
    std::string portPath;  // "" when unknown
    std::string serial;
    int line = 0;
    std::string note;  // why its line is not in socket order
};

// The transport every program uses, numbered by `layout`.
std::unique_ptr<plink::Transport> MakeTransport(Context& ctx, const plink::StationLayout& layout) {
    // The environment gives the starting choice, then the command's own folders replace the ones
    // in it. An empty shareFolder falls back to programFolder, the same rule as
    // Context::McuFilePath.
    app::TransportChoice choice = app::ChoiceFromEnvironment();
    choice.simFolder = ctx.simFolder;
    choice.programFolder = ctx.shareFolder.empty() ? ctx.programFolder : ctx.shareFolder;
    // The message callback below holds a reference to this stream and not to ctx, so the stream
    // has to outlive the transport that is returned.
    std::ostream& err = ctx.err;
    // The station file is given here, read once by the caller: teach must work
    // while the old one is not understood.
    auto inner = app::MakeTransport(
        choice, *ctx.clock, [&err](const std::string& text) { err << "kvz: " << text << "\n"; });
    return std::make_unique<plink::NumberedTransport>(std::move(inner), layout);
}

// Lists afresh on each call, replacing what `present` held. On false the list is empty and `error`
// holds a sentence to print; on true `error` is left untouched.
bool ListPresent(plink::Transport& transport, std::vector<Present>& present, std::string& error) {
    present.clear();
    uint32_t count = 0;
    if (transport.GetNumDevices(count) != plink::kBridgeSuccess) {
        error = transport.LastError();
        // The callers print this text after their own name, so an empty LastError gets a general
        // sentence instead of a message that ends at the colon.
        if (error.empty()) error = "the programmers can not be listed";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Present p;
        // The index is only used within this pass. What is kept of a device is its port, serial
        // number and line, because teach compares devices across listings. The results of the
        // string queries are not checked, so one of them failing does not end the listing.
        p.portPath = plink::PortPathOf(transport, i);
        transport.GetProductString(i, p.serial, plink::kSerialNumber);
        p.line = plink::LineNumberOf(transport, i);
        transport.GetProductString(i, p.note, plink::kLinePlace);
        present.push_back(p);
    }
    return true;
}

// A device's identity while teaching: its port, or its serial number when the
// port can not be found.
std::string KeyOf(const Present& p) {
    // The "serial " prefix keeps a serial number from being taken for a port path: a device
    // without a port and with serial 1-2 gets the key "serial 1-2", not "1-2".
    return p.portPath.empty() ? "serial " + p.serial : p.portPath;
}

std::string Describe(const Present& p) {
    return (p.portPath.empty() ? std::string("unknown port") : p.portPath) + " (" + p.serial + ")";
}

std::string TwoDigits(int line) {
    // Pads to two digits for the table: 7 gives "07", while 123 stays "123". Sixteen bytes hold
    // any 32-bit int with its sign and terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%02d", line);
    return text;
}

// The station file's lines and the programmers plugged in now, line by line.
void PrintLayout(Context& ctx, const std::string& path, bool exists,
                 const plink::StationLayout& layout, const std::vector<Present>& present) {
    struct Row {
        std::string port, serial, note;
        bool pinned = false;
    };
    std::map<int, Row> rows;
    // Pinned lines go in first, so that a line with no programmer still gets a row. With 1=1-2.3
    // and 2=1-2.1 in the file and one programmer at 1-2.1, row 1 keeps only its port and row 2
    // gains a serial number.
    for (const auto& [line, port] : layout.portOfLine) rows[line] = {port, "", "", true};
    for (const auto& p : present) {
        // For a line that is not in the file this makes a new row, with `pinned` false; for a
        // pinned line it finds the row made above, whose `pinned` stays true because only the
        // other fields are set here. The map keeps both kinds in line order.
        Row& row = rows[p.line];
        row.port = p.portPath;
        row.serial = p.serial;
        row.note = p.note;
    }
    if (ctx.json) {
        Json lines = Json::array();
        for (const auto& [line, row] : rows) {
            // The line number goes out as text without padding, "7" where the table shows "07". A
            // pinned line without a programmer still gets its entry, with the serial number left
            // empty for TextOrNull.
            lines.push_back({{"sn", Text(std::to_string(line))},
                             {"port_path", TextOrNull(row.port)},
                             {"pinned", row.pinned},
                             {"usb_serial", TextOrNull(row.serial)},
                             {"line_note", TextOrNull(row.note)}});
        }
        ctx.out << Dump({{"file", Text(path)}, {"exists", exists}, {"lines", std::move(lines)}})
                << "\n";
        return;
    }
    ctx.out << (exists ? "Station file " + path + "\n"
                       : "No station file (" + path + "): lines in USB port path order\n");
    char text[256];
    std::snprintf(text, sizeof text, "%-3s %-12s %s\n", "SN", "Port", "Programmer");
    ctx.out << text;
    for (const auto& [line, row] : rows) {
        // An empty serial number is what marks a row that came only from the station file, as the
        // loop over `present` had nothing to add to it.
        const std::string who = row.serial.empty() ? "(none plugged in)" : row.serial;
        const std::string port = row.port.empty() ? "?" : row.port;
        // The temporary strings behind these c_str() calls live until the end of the whole
        // statement, so snprintf can read them. Storing one of the pointers for use in a later
        // statement would leave it dangling.
        std::snprintf(text, sizeof text, "%-3s %-12s %s%s\n", TwoDigits(line).c_str(), port.c_str(),
                      who.c_str(), row.note.empty() ? "" : ("  " + row.note).c_str());
        ctx.out << text;
    }
}

// Reads the file and prints the reason itself when that fails, so callers only return kFailed. A
// successful read can still report `exists` as false; the layout is then used as it came and show
// says there is no station file.
bool ReadLayout(Context& ctx, const std::string& who, plink::StationLayout& layout, bool& exists) {
    base::Result<plink::StationFile> read = plink::ReadStationFile(StationFilePath(ctx));
    if (!read) {
        layout = {};
        // Any error other than failing to open means the file was there but could not be used.
        exists = read.error().kind != base::ErrorKind::kCannotOpen;
        ctx.err << who << ": " << plink::StationFileSentence(read.error()) << "\n";
        return false;
    }
    layout = std::move(read->layout);
    exists = read->exists;
    return true;
}

int Show(Context& ctx) {
    // Leftover arguments are refused before the file is read or a device is listed, so a mistyped
    // command line gives kUsage whatever state the station is in.
    if (const int r = RefuseRest(ctx.args, ctx.err, "station"); r != kOk) return r;
    plink::StationLayout layout;
    bool exists = false;
    if (!ReadLayout(ctx, "kvz station show", layout, exists)) return kFailed;
    // Numbered by the layout just read, so the lines in the listing match the pinned lines that
    // PrintLayout merges them with.
    auto transport = MakeTransport(ctx, layout);
    std::vector<Present> present;
    std::string error;
    if (!ListPresent(*transport, present, error)) {
        ctx.err << "kvz station show: " << error << "\n";
        return kFailed;
    }
    PrintLayout(ctx, StationFilePath(ctx), exists, layout, present);
    return kOk;
}

int Write(Context& ctx, const std::string& who, const plink::StationLayout& layout) {
    if (const base::Status written = plink::WriteStationFile(StationFilePath(ctx), layout);
        !written) {
        ctx.err << who << ": " << plink::StationFileSentence(written.error()) << "\n";
        return kFailed;
    }
    // The confirmation goes to err, which leaves out to the layout alone; with --json it stays
    // parseable.
    ctx.err << who << ": wrote " << StationFilePath(ctx) << "\n";
    return kOk;
}

// The lines as every program numbers them now, pinned.
int FromCurrent(Context& ctx) {
    const std::string who = "kvz station teach";
    plink::StationLayout layout;
    bool exists = false;
    // Unlike teaching by hand, this starts from the old file's lines, so a file that is not
    // understood ends it here with nothing written.
    if (!ReadLayout(ctx, who, layout, exists)) return kFailed;
    auto transport = MakeTransport(ctx, layout);
    plink::StationLayout taught;
    std::vector<std::string> leftOut;
    std::string error;
    if (!plink::PinCurrentLines(*transport, layout, taught, leftOut, error)) {
        ctx.err << who << ": " << error << "\n";
        return kFailed;
    }
    // Said before the check for an empty result, so that when no programmer could be pinned the
    // operator still sees which ones were found and why they do not count.
    for (const auto& serial : leftOut) {
        ctx.err << who << ": programmer " << serial
                << " is left out: its USB port path can not be found\n";
    }
    if (taught.empty()) {
        ctx.err << who << ": no programmer with a known USB port is plugged in; nothing written\n";
        return kFailed;
    }
    if (const int r = Write(ctx, who, taught); r != kOk) return r;
    std::vector<Present> now;
    // The first transport was numbered by the old layout. A second one, made from the new layout,
    // shows the lines as the file just written gives them.
    auto numbered = MakeTransport(ctx, taught);
    // The file is already written at this point, so a failed listing does not turn the result into
    // a failure: the pinned lines are printed with no programmer at any of them.
    if (!ListPresent(*numbered, now, error)) now.clear();
    PrintLayout(ctx, StationFilePath(ctx), true, taught, now);
    return kOk;
}

int Teach(Context& ctx) {
    const std::string who = "kvz station teach";
    std::optional<int64_t> waitOption;
    // The options have to be taken out before RefuseRest runs, since it refuses whatever is still
    // in args. A wait outside 1 to 600 seconds ends the command here.
    if (const int r = TakeNumber(ctx.args, ctx.err, who, "wait", 1, 600, waitOption); r != kOk)
        return r;
    const bool fromCurrent = TakeFlag(ctx.args, "from-current");
    if (const int r = RefuseRest(ctx.args, ctx.err, "station"); r != kOk) return r;
    if (fromCurrent) return FromCurrent(ctx);
    // Checked only after --from-current has gone its own way, because that form asks nothing and
    // works without standard input.
    if (!ctx.in) {
        ctx.err << who
                << ": needs the operator on standard input; --from-current records the "
                   "programmers plugged in now\n";
        return kUsage;
    }
    const base::Duration wait = std::chrono::seconds(waitOption.value_or(kDefaultWaitSeconds));

    // Numbered by port alone: the file being replaced plays no part.
    auto transport = MakeTransport(ctx, {});
    std::vector<Present> present;
    std::string error;
    // Refreshes `present` and reports a failure in one step. Both loops below use it and give up
    // with kFailed, which leaves the station file untouched since writing comes last.
    const auto list = [&]() {
        if (ListPresent(*transport, present, error)) return true;
        ctx.err << who << ": " << error << "\n";
        return false;
    };
    if (!list()) return kFailed;

    std::istream& in = *ctx.in;
    std::string answer;
    // Every programmer is pulled first, so that each one plugged in is known by
    // the port that appears.
    while (!present.empty()) {
        ctx.err << "Unplug every programmer, then press Enter ('end' stops). Plugged in now:";
        for (const auto& p : present) ctx.err << " " << Describe(p);
        ctx.err << "\n";
        // The end of the input counts as 'end'. Nothing has been taught yet, so stopping here is a
        // failure, whereas 'end' in the teaching loop keeps what was taught.
        if (!std::getline(in, answer) || answer == "end") {
            ctx.err << who << ": stopped; the station file is left as it was\n";
            return kFailed;
        }
        // Enter alone is not believed: the devices are listed again, and the question is repeated
        // with whatever is still plugged in.
        if (!list()) return kFailed;
    }

    plink::StationLayout taught;
    std::set<std::string> known;  // devices already seen while teaching
    int socket = 1;
    // `socket` moves on only after a skip or a pin. The other ways round the loop ask for the same
    // socket again, so a failed attempt never shifts the numbers of the sockets after it.
    while (socket <= console::kMaxProgrammers) {
        ctx.err << "Plug the programmer of socket " << socket
                << " in, then press Enter ('skip' leaves socket " << socket
                << " empty, 'end' finishes)\n";
        // Leaves the loop and not the function, so the sockets taught so far are still written.
        if (!std::getline(in, answer) || answer == "end") break;
        if (answer == "skip") {
            ctx.err << "socket " << socket << ": left empty\n";
            ++socket;
            continue;
        }
        // Waits a bounded time for a new device, then takes it only when it is
        // the one new device and its port is known.
        std::vector<Present> fresh;
        const base::TimePoint deadline = ctx.clock->Now() + wait;
        for (;;) {
            // Listing comes before the look at the deadline, so at least one listing follows each
            // Enter, however short the wait.
            if (!list()) return kFailed;
            fresh.clear();
            for (const auto& p : present) {
                // A programmer already taught is not new while it stays at its port, nor when it
                // is unplugged and put back there. Moved to another port it has another key and
                // counts as new.
                if (known.count(KeyOf(p)) == 0) fresh.push_back(p);
            }
            if (!fresh.empty() || ctx.clock->Now() >= deadline) break;
            ctx.clock->Sleep(kPollInterval);
        }
        if (fresh.empty()) {
            ctx.err << "No programmer was plugged in within "
                    << std::chrono::duration_cast<std::chrono::seconds>(wait).count() << " s.\n";
            continue;
        }
        if (fresh.size() > 1) {
            ctx.err << fresh.size() << " programmers appeared at once:";
            for (const auto& p : fresh) ctx.err << " " << Describe(p);
            ctx.err << "; unplug all but the one of socket " << socket << ".\n";
            // None of them is added to `known`, so once the others are unplugged the right one
            // still counts as new at the next Enter.
            continue;
        }
        const Present& p = fresh.front();
        // Recorded before the port is checked, so a programmer that can not be pinned may stay
        // plugged in without being taken for the next new one. It also keeps one port from being
        // pinned to two sockets.
        known.insert(KeyOf(p));
        if (p.portPath.empty()) {
            ctx.err << "The programmer " << p.serial
                    << " appeared, but its USB port path can not be found: it can not be "
                       "pinned. Plug another one into socket "
                    << socket << ".\n";
            continue;
        }
        taught.portOfLine[socket] = p.portPath;
        ctx.err << "socket " << socket << ": " << Describe(p) << "\n";
        ++socket;
    }
    // Reached with nothing when the operator ended at once or skipped each socket. Returning here
    // keeps an existing file from being replaced by an empty one.
    if (taught.empty()) {
        ctx.err << who << ": no socket was taught; the station file is left as it was\n";
        return kFailed;
    }
    if (const int r = Write(ctx, who, taught); r != kOk) return r;
    auto numbered = MakeTransport(ctx, taught);
    if (!ListPresent(*numbered, present, error)) present.clear();
    PrintLayout(ctx, StationFilePath(ctx), true, taught, present);
    return kOk;
}

int RunStation(Context& ctx) {
    if (ctx.args.empty()) {
        return WrongCommandLine(ctx.err, "station");
    }
    // A copy, because the next line erases the element it came from. The subcommands then see only
    // their own arguments, which RefuseRest depends on.
    const std::string verb = ctx.args.front();
    ctx.args.erase(ctx.args.begin());
    if (verb == "show") return Show(ctx);
    if (verb == "teach") return Teach(ctx);
    return WrongCommandLine(ctx.err, "station", "no subcommand '" + verb + "'");
}

// Constructed during static initialization, which puts the command in the table without main
// naming it. The first empty line in the help matters: UsageOf cuts there, so a wrong command line
// prints just the three usage lines. The name has to stay the "station" that RunStation and
// RefuseRest pass, or their usage text would not be found.
const Registrar registrar({
    "station",
    "show or teach the line numbers of the fixture's sockets",
    "usage: kvz station show [--json]\n"
    "       kvz station teach [--wait SECONDS]\n"
    "       kvz station teach --from-current\n\n"
    "Programmers are numbered by the USB port they are plugged into (the bus and\n"
    "the chain of hub ports, such as 1-2.3), not by their serial numbers: a\n"
    "programmer replaced by another unit keeps its line, and the others do not move.\n"
    "The console, Tavik and kvz number them the same way. Without a station file\n"
    "the lines follow the port paths in order (1-2.9 before 1-2.10); programmers\n"
    "whose port path can not be found come last, by serial number.\n\n"
    "A station file pins line numbers to ports, for a fixture whose hubs are not in\n"
    "the order of its sockets. It is \"Orva Family Brisko Station.ini\" in the data\n"
    "folder, beside the settings file:\n"
    "  [Station]\n"
    "  1=1-2.3\n"
    "  2=1-2.1\n"
    "A pinned line whose port has no programmer stays empty: the console shows the\n"
    "lines there are, and no other line is renumbered. A programmer at a port that\n"
    "is not in the file is numbered after the highest pinned line, and kvz list\n"
    "says so. The section name in any case, blanks around names, ';' and '#'\n"
    "comments, a byte-order mark and CR LF, LF or CR line ends are read as meant. A\n"
    "station file that is not understood (a pin before the [Station] header, another\n"
    "section, a line that is not LINE=PORT, a port path such as 1-1.04 that the\n"
    "system never writes) stops every program, naming its line, until it is mended\n"
    "or removed.\n\n"
    "show prints the file's lines and the programmer plugged in at each, and the\n"
    "programmers at ports the file does not know.\n"
    "teach records the fixture socket by socket: with every programmer unplugged,\n"
    "it asks for the programmer of socket 1, 2, ... in turn and takes the port that\n"
    "appears after Enter (waiting up to --wait seconds, 5 unless given). 'skip'\n"
    "leaves a socket empty, 'end' (or the end of the input) finishes. The file is\n"
    "replaced only when at least one socket was taught.\n"
    "teach --from-current pins the lines as they are numbered now (the station\n"
    "file's lines and the programmers plugged in), without asking. The console\n"
    "offers the same once, at its first start with programmers and no station file.\n\n"
    "Exit codes: 0 done; 1 nothing taught, or the file can not be read or written;\n"
    "2 wrong command line.\n",
    RunStation,
});

}  // namespace
}  // namespace cli
