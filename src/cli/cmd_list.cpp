// kvz list: the programmers as the main window lists them.
#include <cstdio>
#include <ostream>

#include "cli/json.h"
#include "cli/session.h"
#include "console/discovery.h"

namespace cli {
namespace {

int RunList(Context& ctx) {
    if (!ctx.args.empty()) {
        ctx.err << "kvz list: unexpected argument " << ctx.args[0] << "\n";
        return kUsage;
    }
    Session session(ctx);
    std::vector<FoundProgrammer> found;
    const int result = session.Discover(found);
    if (result != kOk) return result;

    int opened = 0;
    for (const auto& p : found) opened += p.opened ? 1 : 0;
    if (ctx.json) {
        ctx.out << "[";
        for (size_t i = 0; i < found.size(); ++i) {
            const auto& p = found[i];
            if (!p.opened) {
                ctx.out << (i ? ",\n " : "\n ") << "{\"sn\": " << JsonString(std::to_string(p.line))
                        << ", \"usb_serial\": " << JsonString(p.usbSerial)
                        << ", \"opened\": false, \"reason\": " << JsonString(p.reason) << "}";
                continue;
            }
            const auto texts = console::LineTexts(p.record);
            const bool loaded =
                p.record.TypeCode() != 0xFF && p.record.bytes[plink::InfoRecord::kFileSize] != 0xFF;
            ctx.out << (i ? ",\n " : "\n ") << "{\"sn\": " << JsonString(std::to_string(p.line))
                    << ", \"usb_serial\": " << JsonString(p.usbSerial) << ", \"opened\": true"
                    << ", \"target_mcu\": " << JsonField(texts[0])
                    << ", \"file_name\": " << JsonField(texts[1])
                    << ", \"modify_time\": " << JsonField(texts[2]) << ", \"file_size\": "
                    << (loaded ? std::to_string(p.record.FileSize()) : "null")
                    << ", \"page_count\": "
                    << (loaded ? std::to_string(p.record.PageCount()) : "null") << "}";
        }
        ctx.out << "\n]\n";
    } else {
        char line[256];
        std::snprintf(line, sizeof line, "%-3s %-16s %-12s %-16s %-17s %10s\n", "SN", "USB serial",
                      "Target MCU", "File Name", "Modify Time", "File Size");
        ctx.out << line;
        for (const auto& p : found) {
            if (!p.opened) {
                std::snprintf(line, sizeof line, "%02d  %-16s not opened: %s\n", p.line,
                              p.usbSerial.c_str(), p.reason.c_str());
                ctx.out << line;
                continue;
            }
            auto texts = console::LineTexts(p.record);
            for (auto& text : texts) text = TerminalText(text);
            std::snprintf(line, sizeof line, "%02d  %-16s %-12s %-16s %-17s %10s\n", p.line,
                          p.usbSerial.c_str(), texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                          texts[3].c_str());
            ctx.out << line;
        }
        ctx.err << console::StatusText(opened) << "\n";
    }
    session.CloseAll(found);
    return opened > 0 ? kOk : kFailed;
}

const Registrar registrar({
    "list",
    "list the programmers and what each holds",
    "usage: kvz list [--json]\n\n"
    "Opens every attached programmer as the console does (time-outs, 1000000 baud,\n"
    "8N1, reset, release, information read) and prints one line per device:\n"
    "SN (its position in the device order), USB serial, Target MCU, File Name, Modify\n"
    "Time, File Size. Either of the first two addresses a programmer in other\n"
    "commands; a position stays the same when another programmer does not answer.\n"
    "A programmer that holds nothing shows question marks; one that could not be\n"
    "opened shows why (busy in another program, no answer, ...).\n\n"
    "Exit codes: 0 at least one programmer answered; 1 none found or none answered,\n"
    "or more than 8 devices attached.\n",
    RunList,
});

}  // namespace
}  // namespace cli
