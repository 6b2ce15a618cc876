// kvz selftest: the self-test tool's sequence on one programmer, run by the
// tool's own window behaviour through a headless host, at the tool's pace.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "app/environment.h"
#include "base/clock.h"
#include "cli/command.h"
#include "cli/json.h"
#include "link/bridge.h"
#include "link/chosen_device_transport.h"
#include "selftest/report_file.h"
#include "selftest/self_test_dlg.h"
#include "ui/headless_host.h"

namespace cli {
namespace {

using selftest::CSelfTestDlg;

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) {
    interrupted = 1;
}

constexpr const char* kUsageText =
    "usage: kvz selftest --programmer N [-o REPORT.txt] [--encoding gbk|utf-8] [--json]\n";

std::unique_ptr<plink::Transport> MakeTransport(Context& ctx) {
    app::TransportChoice choice = app::ChoiceFromEnvironment();
    choice.simFolder = ctx.simFolder;
    std::ostream& err = ctx.err;
    return app::MakeTransport(choice, *ctx.clock,
                              [&err](const std::string& text) { err << "kvz: " << text << "\n"; });
}

// The USB serial number of the programmer named by its place in the device
// order ("1", "01") or by the serial number itself; empty when it is not there.
std::string ChooseProgrammer(plink::Transport& transport, const std::string& name) {
    uint32_t count = 0;
    if (transport.GetNumDevices(count) != plink::kBridgeSuccess) return "";
    std::vector<std::string> serials(count);
    for (uint32_t i = 0; i < count; ++i)
        transport.GetProductString(i, serials[i], plink::kSerialNumber);
    for (const auto& serial : serials) {
        if (serial == name) return serial;
    }
    char* end = nullptr;
    const long n = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != 0 || n < 1 || n > static_cast<long>(count)) return "";
    return serials[static_cast<size_t>(n - 1)];
}

// Why the programmer of this serial number can not be opened now because
// another program has it; empty when it can be (it is closed again at once).
std::string BusyReason(plink::Transport& transport, const std::string& serial) {
    uint32_t count = 0;
    if (transport.GetNumDevices(count) != plink::kBridgeSuccess) return "";
    for (uint32_t i = 0; i < count; ++i) {
        std::string text;
        transport.GetProductString(i, text, plink::kSerialNumber);
        if (text != serial) continue;
        std::unique_ptr<plink::Port> port;
        const int opened = transport.Open(i, port);
        if (port) port->Close();
        if (opened != plink::kBridgeDeviceBusy) return "";
        const std::string why = transport.LastError();
        return why.empty() ? "it is in use by another program" : why;
    }
    return "";
}

// Prints the report's lines once they no longer change: every line but the
// pending result and the empty line below it while the test runs, all of them
// once it has ended.
class ReportPrinter {
public:
    explicit ReportPrinter(std::ostream& out) : out_(out) {}
    void Print(const std::vector<std::string>& lines, bool ended) {
        const size_t settled = ended ? lines.size() : (lines.size() >= 2 ? lines.size() - 2 : 0);
        for (; printed_ < settled; ++printed_) out_ << lines[printed_] << "\n";
        out_.flush();
    }

private:
    std::ostream& out_;
    size_t printed_ = 0;
};

int RunSelfTest(Context& ctx) {
    std::vector<std::string> args = ctx.args;
    std::string name, output, encodingText = "gbk";
    TakeOption(args, "programmer", name);
    TakeOption(args, "output", output);
    TakeOption(args, "encoding", encodingText);
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-o") {
            output = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    if (!args.empty() || name.empty() || (encodingText != "gbk" && encodingText != "utf-8")) {
        ctx.err << kUsageText;
        return kUsage;
    }
    const auto encoding =
        encodingText == "gbk" ? selftest::ReportEncoding::Gbk : selftest::ReportEncoding::Utf8;

    auto transport = MakeTransport(ctx);
    const std::string serial = ChooseProgrammer(*transport, name);
    if (serial.empty()) {
        ctx.err << "kvz selftest: no programmer " << name << "; 'kvz list' shows them\n";
        return kNoProgrammer;
    }
    // A programmer that another program holds is named as such before anything
    // runs, not reported later as a step that got no reply.
    if (const std::string busy = BusyReason(*transport, serial); !busy.empty()) {
        ctx.err << "kvz selftest: programmer " << serial << " can not be opened: " << busy << "\n";
        return kNoProgrammer;
    }
    // Whether the report can go where it is asked to is known before the test.
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    if (!output.empty() && ::access(folder.c_str(), W_OK) != 0) {
        ctx.err << "kvz selftest: the report can not be written into " << folder << ": "
                << std::strerror(errno) << "; nothing was tested\n";
        return kFailed;
    }
    if (!output.empty() && ::access(output.c_str(), F_OK) == 0 &&
        ctx.op->MessageBox({"WARNING", output + " exists. Overwrite it with the report?",
                            base::Icon::Warning, base::Buttons::YesNo}) != base::Answer::Yes) {
        ctx.err << "kvz selftest: " << output << " is left as it is; nothing was tested\n";
        return kFailed;
    }

    plink::Bridge bridge(
        std::make_unique<plink::ChosenDeviceTransport>(std::move(transport), serial));
    std::ostream& err = ctx.err;
    ui::HeadlessHost host(*ctx.clock, *ctx.op,
                          [&err](const std::string& fault) { err << "kvz: " << fault << "\n"; });
    CSelfTestDlg dlg(host, bridge);
    host.Show(dlg);
    ui::Window& w = host.WindowOf(dlg);
    // The first tick finds the programmer and holds it in reset.
    host.RunFor(std::chrono::milliseconds(CSelfTestDlg::kIdleIntervalMs));
    if (!w.IsEnabled(CSelfTestDlg::kStart)) {
        ctx.err << "kvz selftest: programmer " << serial << " is gone\n";
        host.Destroy(dlg);
        return kNoProgrammer;
    }

    ReportPrinter printer(ctx.out);
    const auto ended = [&] {
        return dlg.testStep == CSelfTestDlg::kFinished || dlg.testStep == CSelfTestDlg::kFailed;
    };
    bool abandoned = false;
    host.afterTimer = [&](ui::Dialog&) {
        // A change of the device count starts detection afresh: the test is gone.
        abandoned = abandoned || dlg.testStep == CSelfTestDlg::kIdle;
        if (!ctx.json && !abandoned) printer.Print(dlg.ReportLines(), ended());
    };
    host.Click(dlg, CSelfTestDlg::kStart);

    interrupted = 0;
    auto previous = std::signal(SIGINT, OnInterrupt);
    while (!ended() && !abandoned && !interrupted) host.RunFor(std::chrono::milliseconds(50));
    std::signal(SIGINT, previous);

    const std::vector<std::string> report = dlg.ReportLines();
    const bool passed = dlg.testStep == CSelfTestDlg::kFinished;
    host.Close(dlg);
    host.Destroy(dlg);  // lets go of the programmer

    if (interrupted || abandoned) {
        ctx.err << "kvz selftest: "
                << (interrupted ? "interrupted"
                                : "the programmer was unplugged, or another one plugged in")
                << "; the test did not end\n";
        return kFailed;
    }
    std::string error;
    const bool saved = output.empty() || selftest::WriteReportFile(output, report, encoding, error);
    if (!saved)
        ctx.err << "kvz selftest: the report was not saved to " << output << ": " << error << "\n";

    if (ctx.json) {
        ctx.out << "{\"usb_serial\": " << JsonString(serial)
                << ", \"passed\": " << (passed ? "true" : "false") << ", \"report_file\": "
                << (output.empty() || !saved ? "null" : JsonUtf8String(output))
                << ", \"report\": [";
        for (size_t i = 0; i < report.size(); ++i)
            ctx.out << (i ? ",\n  " : "\n  ") << JsonUtf8String(report[i]);
        ctx.out << "\n]}\n";
    }
    if (!passed) {
        // The last result line tells the step: a failed check, or one that got no reply.
        std::string last;
        for (const auto& line : report) {
            if (!line.empty()) last = line;
        }
        const size_t text = last.find_first_not_of(" -");
        last = text == std::string::npos ? last : last.substr(text);
        const bool refused = last.size() >= 9 && last.compare(last.size() - 9, 9, "失败！") == 0;
        ctx.err << "kvz selftest: the self-test of " << serial << " failed at \"" << last << "\""
                << (refused ? "" : " (no reply from the programmer)") << "\n";
    }
    return passed && saved ? kOk : kFailed;
}

const Registrar registrar({
    "selftest",
    "the self-test of one programmer's hardware, as Tavik runs it",
    std::string(kUsageText) +
        "\n"
        "Runs the self-test tool's sequence on programmer N (its place in the device\n"
        "order, 1 for the first, or its USB serial number) with the same commands and\n"
        "the same pace as Tavik (about 51 s): the power output (3 V, 5 V, no output,\n"
        "each measured), a full erase of the on-board flash and a scan of its sixteen\n"
        "64 KB ranges, then the lamps and the display, whose patterns the operator\n"
        "watches on the programmer. The full erase clears what the programmer holds.\n"
        "The report's lines go to standard output as they are settled (in UTF-8);\n"
        "with -o the report is also written to REPORT, in GBK as Tavik saves it unless\n"
        "--encoding utf-8 is given, with CR LF line ends. An existing REPORT is replaced\n"
        "only after a yes (--yes). With --json the report comes as one JSON object.\n\n"
        "Exit codes: 0 the sequence passed and the report is written; 1 a step failed,\n"
        "the programmer was unplugged, or the report could not be written; 2 wrong\n"
        "command line; 3 programmer N is not there.\n",
    RunSelfTest,
});

}  // namespace
}  // namespace cli
