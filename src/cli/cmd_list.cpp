// kvz list: the programmers as the main window lists them.
#include <cstdio>
#include <ostream>

#include "cli/json.h"
#include "cli/session.h"
#include "console/discovery.h"

namespace cli {
namespace {

// Discover fills the list and opens what it can; each entry then becomes either a JSON object or a
// table row, and CloseAll gives the handles back. An entry that could not be opened is still
// listed, with its reason in place of the record's fields, so p.opened must be tested before
// p.record is read.
int RunList(Context& ctx) {
    if (const int r = RefuseRest(ctx.args, ctx.err, "list"); r != kOk) return r;
    Session session(ctx);
    std::vector<FoundProgrammer> found;
    bool none = false;
    const int result = session.Discover(found, &none);
    if (result != kOk) {
        // An empty station is still a list to a script; the exit code says none answered.
        if (ctx.json && none) ctx.out << "[]\n";
        return result;
    }

    int opened = 0;
    for (const auto& p : found) opened += p.opened ? 1 : 0;
    // Used by the table and the stderr notes, where an unknown port reads "?". JSON passes
    // p.portPath to TextOrNull instead, so a script need not know that sign.
    const auto portOf = [](const FoundProgrammer& p) {
        return p.portPath.empty() ? std::string("?") : p.portPath;
    };
    if (ctx.json) {
        Json list = Json::array();
        for (const auto& p : found) {
            Json entry = {{"sn", Text(std::to_string(p.line))}, {"usb_serial", Text(p.usbSerial)}};
            if (!p.opened) {
                entry["opened"] = false;
                entry["reason"] = Text(p.reason);
            } else {
                const auto texts = console::LineTexts(p.record);
                // 0xFF in the type code or in the byte at kFileSize marks a record without a file.
                // Size and page count are then null, since the numbers decoded from such bytes
                // would look like real ones.
                const bool loaded = p.record.TypeCode() != 0xFF &&
                                    p.record.bytes[plink::InfoRecord::kFileSize] != 0xFF;
                entry["opened"] = true;
                entry["target_mcu"] = Field(texts[0]);
                entry["file_name"] = Field(texts[1]);
                entry["modify_time"] = Field(texts[2]);
                entry["file_size"] = loaded ? Json(p.record.FileSize()) : Json(nullptr);
                entry["page_count"] = loaded ? Json(p.record.PageCount()) : Json(nullptr);
            }
            // Where the programmer is plugged in, and why its line is not in socket order.
            entry["port_path"] = TextOrNull(p.portPath);
            entry["line_note"] = TextOrNull(p.linePlace);
            list.push_back(std::move(entry));
        }
        ctx.out << Dump(list) << "\n";
    } else {
        // The widths in the two row formats must stay in step with the header. "%-3s " and "%02d
        // " both take four characters, so the Port column starts at the same place.
        char line[320];
        std::snprintf(line, sizeof line, "%-3s %-12s %-16s %-12s %-16s %-17s %10s\n", "SN", "Port",
                      "USB serial", "Target MCU", "File Name", "Modify Time", "File Size");
        ctx.out << line;
        for (const auto& p : found) {
            if (!p.opened) {
                std::snprintf(line, sizeof line, "%02d  %-12s %-16s not opened: %s\n", p.line,
                              portOf(p).c_str(), p.usbSerial.c_str(), p.reason.c_str());
                ctx.out << line;
                continue;
            }
            auto texts = console::LineTexts(p.record);
            // Cleaned for the terminal here because the JSON branch takes the texts as they come
            // from the record, through Field.
            for (auto& text : texts) text = TerminalText(text);
            std::snprintf(line, sizeof line, "%02d  %-12s %-16s %-12s %-16s %-17s %10s\n", p.line,
                          portOf(p).c_str(), p.usbSerial.c_str(), texts[0].c_str(),
                          texts[1].c_str(), texts[2].c_str(), texts[3].c_str());
            ctx.out << line;
        }
        // A second pass puts the notes after the whole table and on stderr, so stdout holds the
        // header and rows alone. With --json the same note travels in "line_note".
        for (const auto& p : found) {
            if (!p.linePlace.empty())
                ctx.err << "kvz: programmer " << p.line << " (" << p.usbSerial << " at "
                        << portOf(p) << "): " << p.linePlace << "\n";
        }
        ctx.err << console::StatusText(opened) << "\n";
    }
    session.CloseAll(found);
    // One answer is enough: 1 opened of 3 gives kOk, 0 of 3 gives kFailed although the three rows
    // were printed.
    return opened > 0 ? kOk : kFailed;
}

const Registrar registrar({
    "list",
    "list the programmers and what each holds",
    "usage: kvz list [--json]\n\n"
    "Opens every attached programmer as the console does (time-outs, 1000000 baud,\n"
    "8N1, reset, release, information read) and prints one line per device:\n"
    "SN (its line number), Port (the USB port path it is plugged into, ? when it\n"
    "can not be found), USB serial, Target MCU, File Name, Modify Time, File Size.\n"
    "The SN or the USB serial addresses a programmer in other commands. Lines are\n"
    "numbered by USB port, as the console numbers them: by the station file when\n"
    "there is one ('kvz help station'), else in port path order. A line keeps its\n"
    "number when its programmer is replaced or another does not answer. A\n"
    "programmer whose port is not in the station file, or whose port path is\n"
    "unknown, is numbered after the others and said so on stderr.\n"
    "A programmer that holds nothing shows question marks; one that could not be\n"
    "opened shows why (busy in another program, no answer, ...).\n"
    "--json adds \"port_path\" (null when unknown) and \"line_note\" to each entry,\n"
    "and prints an empty list [] when no programmer is attached.\n\n"
    "Exit codes: 0 at least one programmer answered; 1 none found or none answered,\n"
    "or more than 8 devices attached, or the station file is not understood.\n",
    RunList,
});

}  // namespace
}  // namespace cli
