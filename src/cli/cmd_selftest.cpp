// kvz selftest: the self-test tool's sequence (`selftest::SelfTestRun`) on one
// programmer, run on kvz's own loop at the tool's pace.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "app/environment.h"
#include "base/clock.h"
#include "base/operator.h"
#include "base/safe_file.h"
#include "cli/command.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/session.h"
#include "link/bridge.h"
#include "link/chosen_device_transport.h"
#include "link/numbered_transport.h"
#include "link/selftest_protocol.h"
#include "selftest/report_file.h"
#include "selftest/self_test_run.h"
#include "selftest/texts.h"

namespace cli {
namespace {

// Set by the signal handler and polled by the test loop. volatile std::sig_atomic_t is a type that
// a handler may portably write while ordinary code reads it.
volatile std::sig_atomic_t interrupted = 0;
// Does no more than raise the flag. Closing the programmer and ending the record are not things a
// signal handler may do, so they are left to the code after the loop.
void OnInterrupt(int) {
    interrupted = 1;
}

using selftest::PowerState;

// Ties a power state to its option suffix and its wording. The same table drives the parsing of
// limits, the verdict, the JSON and the error messages.
struct PowerStateNames {
    // Selects the state's limits and, cast to size_t, its place in the run's measured values.
    PowerState state;
    const char* option;  // the options --min-<option> and --max-<option>
    const char* text;
};
// The order here is the order of the JSON entries and of the messages. A state left out would not
// be judged, so a bad voltage there could not fail the run.
constexpr PowerStateNames kPowerStateNames[] = {
    {PowerState::Output3V, "3v", "3 V output"},
    {PowerState::Output5V, "5v", "5 V output"},
    {PowerState::NoOutput, "off", "no output"},
};

// The limit options: volts with at most two decimals, or "none" for no limit.
// False with the option's name when a value is not one.
bool TakeLimits(std::vector<std::string>& args, selftest::PowerLimits& limits, std::string& bad) {
    // Limits not named on the command line keep the values the caller's PowerLimits came with.
    for (const auto& names : kPowerStateNames) {
        for (const bool upper : {false, true}) {
            // Builds the six option names from the table, for example "min-3v" and "max-off".
            const std::string option = std::string(upper ? "max-" : "min-") + names.option;
            std::string text;
            if (!TakeOption(args, option, text)) continue;
            // The option was given, but with nothing in it. That is an error and not the same as
            // leaving it out, which keeps the default.
            if (text.empty()) {
                bad = "--" + option + " is given an empty value";
                return false;
            }
            // A reference to the bound itself, so that the reset and the assignment below change
            // limits directly.
            std::optional<int>& limit = upper ? limits[names.state].max : limits[names.state].min;
            int centivolts = 0;
            // "none" empties the optional, which lifts the limit, default included. Other values
            // are kept as whole centivolts: 4.5 becomes 450.
            if (text == "none") {
                limit.reset();
            } else if (selftest::ParseVolts(text, centivolts)) {
                limit = centivolts;
            } else {
                bad = "--" + option + " " + text +
                      ": a limit is volts with at most two decimals (e.g. 4.5), or none";
                return false;
            }
        }
        // Compared after both options of the state have been taken, so one given alone is checked
        // against the other's default. With the upper default of 3.30, --min-3v 3.50 is refused
        // because 350 is above 330; equal limits are accepted.
        const auto& limit = limits[names.state];
        if (limit.min && limit.max && *limit.min > *limit.max) {
            bad = std::string("the ") + names.text + "'s lower limit is above its upper limit";
            return false;
        }
    }
    return true;
}

std::unique_ptr<plink::Transport> MakeTransport(Context& ctx) {
    // The environment is read first, then the two folders are set from the context, so the
    // context's folders win.
    app::TransportChoice choice = app::ChoiceFromEnvironment();
    choice.simFolder = ctx.simFolder;
    choice.dataFolder = ctx.programFolder;
    // The callback below refers to the context's stream itself, not to anything local, so it stays
    // valid after this function returns for as long as that stream lives.
    std::ostream& err = ctx.err;
    return app::MakeTransport(choice, *ctx.clock,
                              [&err](const std::string& text) { err << "kvz: " << text << "\n"; });
}

// The USB serial number of the programmer named by its line number ("1", "01")
// or by the serial number itself; empty when it is not there.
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
    // The whole name has to be a number: "01" gives 1, while "12A" stops at the A and is turned
    // down. An empty name is tested apart, because strtol would read it as 0 and leave end at the
    // terminator.
    const long n = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != 0) return "";
    for (uint32_t i = 0; i < count; ++i) {
        // The line number comes from the transport and need not follow from the index i, so each
        // device is asked for its own.
        if (plink::LineNumberOf(transport, i) == n) return serials[i];
    }
    return "";
}

// Why the programmer of this serial number can not be opened now because
// another program has it; empty when it can be (it is closed again at once).
std::string BusyReason(plink::Transport& transport, const std::string& serial) {
    uint32_t count = 0;
    if (transport.GetNumDevices(count) != plink::kBridgeSuccess) return "";
    for (uint32_t i = 0; i < count; ++i) {
        std::string text;
        transport.GetProductString(i, text, plink::kSerialNumber);
        // Only the device with this serial is opened; the others are left alone.
        if (text != serial) continue;
        std::unique_ptr<plink::Port> port;
        // Opening it is the test. The port is closed before the result is looked at, so the later
        // opening for the run does not meet a port held here.
        const int opened = transport.Open(i, port);
        if (port) port->Close();
        // Failures other than a busy device count as not busy and return an empty string.
        if (opened != plink::kBridgeDeviceBusy) return "";
        const std::string why = transport.LastError();
        // A busy device must not return an empty text, which the caller takes to mean free, so a
        // general phrase stands in when the transport gives no reason.
        return why.empty() ? "it is in use by another program" : why;
    }
    return "";
}

// Why the report could not be saved, in words for the command line.
std::string WhyNotSaved(const selftest::ReportError& error, selftest::ReportEncoding encoding) {
    if (!error.unencodable) return error.reason;
    return "line " + std::to_string(error.unencodable->line + 1) + " holds " +
           error.unencodable->character +
           (encoding == selftest::ReportEncoding::Gbk ? ", which GBK lacks"
                                                      : ", which is not UTF-8");
}

// Prints the report's lines once they no longer change: every line but the
// pending result and the empty line below it while the test runs, all of them
// once it has ended.
class ReportPrinter {
public:
    explicit ReportPrinter(std::ostream& out) : out_(out) {}
    // Can be called after every step with the whole report; it continues where the last call
    // stopped.
    void Print(const std::vector<std::string>& lines, bool ended) {
        // With 7 lines during the run the first 5 are settled, and at the end all 7 are. The test
        // for two lines keeps the unsigned subtraction from wrapping round on a shorter report.
        const size_t settled = ended ? lines.size() : (lines.size() >= 2 ? lines.size() - 2 : 0);
        for (; printed_ < settled; ++printed_) out_ << lines[printed_] << "\n";
        // Shows each line as it settles, even when the output goes to a pipe or a file.
        out_.flush();
    }

private:
    std::ostream& out_;
    // Counts the lines already written and only grows, so a line changed after it was printed is
    // not printed again.
    size_t printed_ = 0;
};

// Everything that can be refused beforehand is refused before the run begins, because the sequence
// erases the programmer's flash: the command line, the programmer, the output file and the
// report's encoding. After the loop the programmer is let go first, and only then are the values
// judged, the report saved and the outcome told.
int RunSelfTest(Context& ctx) {
    // The options are taken out of a copy, so ctx.args stays as it was given.
    std::vector<std::string> args = ctx.args;
    ProgrammerChoice chosen;
    if (const int r =
            TakeProgrammerChoice(args, ctx.err, "selftest", ProgrammersTaken::One, chosen);
        r != kOk)
        return r;
    std::optional<std::string> given[2];
    if (const int r = TakeOutput(args, ctx.err, "kvz selftest", given[0]); r != kOk) return r;
    if (const int r = TakeText(args, ctx.err, "kvz selftest", "encoding", given[1]); r != kOk)
        return r;
    const std::string name = *chosen.one;
    // An empty name means that no report file was asked for; the file checks below and the saving
    // all test for it.
    const std::string output = given[0].value_or("");
    const std::string encodingText = given[1].value_or("gbk");
    selftest::PowerLimits limits;
    std::string badLimit;
    if (!TakeLimits(args, limits, badLimit)) return WrongCommandLine(ctx.err, "selftest", badLimit);
    if (encodingText != "gbk" && encodingText != "utf-8") {
        ctx.err << "kvz selftest: --encoding takes gbk or utf-8, not \"" << encodingText << "\"\n";
        return kUsage;
    }
    if (const int r = RefuseRest(args, ctx.err, "selftest"); r != kOk) return r;
    // Two cases are enough here, as any other text was refused above.
    const auto encoding =
        encodingText == "gbk" ? selftest::ReportEncoding::Gbk : selftest::ReportEncoding::Utf8;

    // Nothing is opened until the command line has been accepted whole.
    auto transport = MakeTransport(ctx);
    const std::string serial = ChooseProgrammer(*transport, name);
    if (serial.empty()) {
        // A station file that is not understood numbers nothing; say so.
        if (const std::string why = transport->LastError(); !why.empty())
            ctx.err << "kvz selftest: " << why << "\n";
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
    // The slash is kept so that a file in the root folder works: "/r.txt" gives "/", "out/r.txt"
    // gives "out/", and a bare "r.txt" gives the current folder.
    const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    if (!output.empty() && ::access(folder.c_str(), W_OK) != 0) {
        ctx.err << "kvz selftest: the report can not be written into " << folder << ": "
                << std::strerror(errno) << "; nothing was tested\n";
        return kFailed;
    }
    if (!output.empty()) {
        // Comes before the overwrite question, so the operator is not asked about a target that
        // would be refused anyway.
        if (const std::string refused = base::WhyNotReplaceable(output); !refused.empty()) {
            ctx.err << "kvz selftest: the report can not be written to " << output << ": "
                    << refused << "; nothing was tested\n";
            return kFailed;
        }
    }
    // Asked only when the file exists. Any answer but Yes leaves it alone and ends the command
    // before the programmer is touched.
    if (!output.empty() && ::access(output.c_str(), F_OK) == 0 &&
        ctx.op->MessageBox({"WARNING", output + " exists. Overwrite it with the report?",
                            base::Icon::Warning, base::Buttons::YesNo}) != base::Answer::Yes) {
        ctx.err << "kvz selftest: " << output << " is left as it is; nothing was tested\n";
        return kFailed;
    }

    // The transport is moved into the bridge and the local pointer is null from here on, so
    // choosing the programmer and asking whether it is busy had to come first. The code below
    // expects the chosen device to be the only one, at index 0.
    plink::Bridge bridge(
        std::make_unique<plink::ChosenDeviceTransport>(std::move(transport), serial));
    PrepareProgramFolder(ctx.programFolder);
    plink::BridgeHandle handle;
    // Lets go of the programmer: out of reset, and closed.
    const auto release = [&] {
        // This check and the reset of the handle make a second call harmless, which is needed
        // because the loop may already have let go before the call at the end. The lines are
        // released first, since that still needs the open handle.
        if (!handle.IsOpen()) return;
        plink::ReleaseLines(bridge, handle);
        bridge.BridgeClose(handle);
        handle = plink::kNoHandle;
    };
    // Detection as Tavik's first tick makes it: the one programmer, its serial
    // number, opened and held in reset.
    ctx.clock->Sleep(std::chrono::milliseconds(selftest::SelfTestRun::kIdleIntervalMs));
    uint32_t devices = 0;
    // A count that can not be read is treated as no programmer, and the command ends below without
    // a test.
    if (bridge.BridgeGetNumDevices(devices) != plink::kBridgeSuccess) devices = 0;
    // The report's rows are indexes into this vector. It starts with one empty line, and detection
    // adds five more before the run takes over.
    std::vector<std::string> report{""};
    bool inUse = false;
    if (devices == 1) {
        std::string shown;
        bridge.BridgeGetProductString(0, shown, plink::kSerialNumber);
        // Another program may have taken the programmer since BusyReason closed it, so the result
        // of the real opening is looked at again.
        inUse = plink::OpenForSelfTest(bridge, 0, handle) == plink::kBridgeDeviceBusy;
        report.insert(report.end(), {selftest::kOneProgrammer, selftest::kSerialNumber + shown, "",
                                     inUse ? selftest::kInUse : selftest::kClickStart, ""});
    }
    if (devices != 1 || inUse) {
        if (inUse)
            ctx.err << "kvz selftest: programmer " << serial
                    << " can not be opened: it is in use by another program\n";
        else
            ctx.err << "kvz selftest: programmer " << serial << " is gone\n";
        release();
        return kNoProgrammer;
    }
    // The lines shown now (the serial number among them) are in every report: one
    // the encoding can not hold is refused before the test erases anything.
    if (!output.empty()) {
        // The encoded bytes are thrown away; only whether the encoding succeeds matters here.
        std::string bytes;
        selftest::ReportError error;
        if (!selftest::EncodeReport(report, encoding, bytes, &error)) {
            ctx.err << "kvz selftest: the report can not be saved to " << output << ": "
                    << WhyNotSaved(error, encoding) << "; nothing was tested\n";
            release();
            return kFailed;
        }
    }

    selftest::SelfTestRun run(bridge, handle, limits);
    // A row past the end is brought back to the end, so inserting at row 9 of a six-line report
    // appends. An iterator beyond the end would be undefined behaviour.
    const auto at = [&report](int row) {
        return report.begin() + std::min<std::ptrdiff_t>(row, std::ssize(report));
    };
    run.insert = [&](int row, const std::string& text) { report.insert(at(row), text); };
    run.replace = [&](int row, const std::string& text) {
        // Unlike an insertion, a replacement past the end is dropped, as moving it to another row
        // would overwrite a line that belongs there.
        if (row < std::ssize(report)) report[static_cast<size_t>(row)] = text;
    };
    // Standard output has no list to scroll and no row to colour, so these two do nothing. A
    // voltage out of its limits is named on the error stream after the run instead.
    run.scrollTo = [](int) {};
    run.markRed = [](int) {};
    ReportPrinter printer(ctx.out);
    // Looks at the run's step each time it is called, so it is right both as the loop's condition
    // and straight after a step.
    const auto ended = [&] {
        return run.step == selftest::SelfTestRun::kFinished ||
               run.step == selftest::SelfTestRun::kFailed;
    };
    bool abandoned = false;
    run.Begin({ctx.programFolder, "kvz"}, *ctx.clock);

    // Cleared before the handler is installed, so that only a Ctrl-C from here on stops the test.
    // The previous handler is kept and put back after the loop.
    interrupted = 0;
    auto previous = std::signal(SIGINT, OnInterrupt);
    // Tavik's timer 101: repeating, set anew where a step changes the pace.
    base::TickPacer timer(*ctx.clock,
                          std::chrono::milliseconds(selftest::SelfTestRun::kIdleIntervalMs));
    while (!ended()) {
        // Ctrl-C is looked at every 50 ms, as the scan steps are 2 s apart.
        while (!interrupted && timer.Left() > base::Duration{0})
            ctx.clock->Sleep(std::min<base::Duration>(timer.Left(), std::chrono::milliseconds(50)));
        // Leaves before the next step is made, so no further command of the sequence goes out
        // after Ctrl-C.
        if (interrupted) break;
        timer.Wait();
        // A change of the device count starts detection afresh: the test is gone.
        uint32_t now = 0;
        // A failed count becomes 0, which differs from the one programmer found at the start, and
        // so it ends the test like an unplugged device.
        if (bridge.BridgeGetNumDevices(now) != plink::kBridgeSuccess) now = 0;
        if (now != devices) {
            abandoned = true;
            (void)run.EndRecord(1, "Stopped: the programmer was detected again");
            release();
            break;
        }
        const selftest::SelfTestRun::Next next = run.Step();
        // Once all steps are done the run gets its own release call, ahead of the general one
        // after the loop.
        if (next == selftest::SelfTestRun::Next::AllDone) run.Release();
        // While the pace stays the same the timer just goes on to its next tick. Any other result
        // restarts it with the interval the run now asks for.
        if (next == selftest::SelfTestRun::Next::Same)
            timer.Done();
        else
            timer.Restart(std::chrono::milliseconds(run.interval()));
        // With --json the lines are held back, as they would mix with the single object printed at
        // the end. Passing ended() lets the last step bring out the two lines kept back until
        // then.
        if (!ctx.json) printer.Print(report, ended());
    }
    // From here on Ctrl-C does again what it did before the test.
    std::signal(SIGINT, previous);
    (void)run.EndRecord(1, "Stopped before its end");
    // Closes the programmer after a normal end and after Ctrl-C. When the device count changed, it
    // was already let go and this does nothing.
    release();

    const auto measured = run.measured;
    bool withinLimits = true;
    for (const auto& names : kPowerStateNames) {
        const auto& value = measured[static_cast<size_t>(names.state)];
        // A state that was not measured is passed over here; a run that stopped early fails
        // through finished instead.
        if (value && !selftest::WithinLimit(limits[names.state], *value)) withinLimits = false;
    }
    const bool finished = run.step == selftest::SelfTestRun::kFinished;
    const auto failure = run.failure;
    const bool passed = finished && withinLimits;
    const bool journalFailed = run.journalLost;

    // Comes before the saving, so an interrupted or abandoned test writes no report and an
    // existing file keeps its content.
    if (interrupted || abandoned) {
        ctx.err << "kvz selftest: "
                << (interrupted ? "interrupted"
                                : "the programmer was unplugged, or another one plugged in")
                << "; the test did not end\n";
        return kFailed;
    }
    selftest::ReportError error;
    // With no file asked for this counts as saved. The report of a failed test is written too,
    // since the verdict plays no part here.
    const bool saved = output.empty() || selftest::WriteReportFile(output, report, encoding, error);
    if (!saved) {
        ctx.err << "kvz selftest: the report was not saved to " << output << ": "
                << WhyNotSaved(error, encoding) << "\n";
    }

    if (ctx.json) {
        Json lines = Json::array(), power = Json::array();
        for (const auto& line : report) lines.push_back(Text(line));
        for (const auto& names : kPowerStateNames) {
            const auto& limit = limits[names.state];
            const auto& value = measured[static_cast<size_t>(names.state)];
            const auto volts = [](const std::optional<int>& centivolts) {
                // Dividing by 100.0 and not by 100 keeps the decimals: 330 gives 3.3. A lifted
                // limit becomes null.
                return centivolts ? Json(*centivolts / 100.0) : Json(nullptr);
            };
            // Every state in the table gets an entry. One that was not reached has null for its
            // volts and the verdict "not measured".
            power.push_back(
                {{"state", Text(names.text)},
                 {"volts", value ? volts(selftest::Centivolts(*value)) : Json(nullptr)},
                 {"min", volts(limit.min)},
                 {"max", volts(limit.max)},
                 {"verdict", !value                                 ? "not measured"
                             : selftest::WithinLimit(limit, *value) ? "within limits"
                                                                    : "out of limits"}});
        }
        ctx.out << Dump({{"usb_serial", Text(serial)},
                         {"passed", passed},
                         {"report_file", output.empty() || !saved ? Json(nullptr) : Text(output)},
                         {"report", std::move(lines)},
                         {"power", std::move(power)}})
                << "\n";
    }
    // Goes to the error stream, so it appears with --json as well without disturbing the object on
    // standard output.
    for (const auto& names : kPowerStateNames) {
        const auto& value = measured[static_cast<size_t>(names.state)];
        if (!value || selftest::WithinLimit(limits[names.state], *value)) continue;
        ctx.err << "kvz selftest: the " << names.text << " of " << serial << " measured "
                << selftest::CentivoltText(selftest::Centivolts(*value))
                << " V, out of its limits (" << selftest::LimitText(limits[names.state]) << ")\n";
    }
    if (!finished && failure) {
        // The failed item: a check the programmer refused, or one that got no reply.
        const size_t text = failure->item.find_first_not_of(" -");
        const std::string item =
            text == std::string::npos ? failure->item : failure->item.substr(text);
        // Both branches close the quotation mark opened above: the note about a missing reply
        // stands outside it, the failure mark inside.
        ctx.err << "kvz selftest: the self-test of " << serial << " failed at \""
                << (failure->noReply ? item + "\" (no reply from the programmer)"
                                     : item + selftest::kFailedMark + "\"")
                << "\n";
    }
    if (journalFailed) {
        ctx.err << "kvz selftest: error: the test's record could not be written to the journal: "
                << run.journalWhy << "\n";
    }
    // A failed test or an unsaved report decides the exit code first. A record missing from the
    // journal shows in it only when the test passed and the report was saved.
    return passed && saved ? (journalFailed ? kJournalNotWritten : kOk) : kFailed;
}

// Registers the command in the same way as the others, by building a static object. The limits
// listed in the usage text repeat the defaults held in PowerLimits, so a change to one has to be
// made in the other.
const Registrar registrar({
    "selftest",
    "the self-test of one programmer's hardware, as Tavik runs it",
    "usage: kvz selftest --programmer N [-o REPORT.txt] [--encoding gbk|utf-8]\n"
    "                    [--min-3v V] [--max-3v V] [--min-5v V] [--max-5v V]\n"
    "                    [--min-off V] [--max-off V] [--json]\n\n"
    "Runs the self-test tool's sequence on programmer N (its place in the device\n"
    "order, 1 for the first, or its USB serial number) with the same commands and\n"
    "the same pace as Tavik (about 51 s): the power output (3 V, 5 V, no output,\n"
    "each measured), a full erase of the on-board flash and a scan of its sixteen\n"
    "64 KB ranges, then the lamps and the display, whose patterns the operator\n"
    "watches on the programmer. The full erase clears what the programmer holds.\n"
    "The report's lines go to standard output as they are settled (in UTF-8);\n"
    "with -o the report is also written to REPORT, in GBK as Tavik saves it unless\n"
    "--encoding utf-8 is given, with CR LF line ends. An existing REPORT is replaced\n"
    "only after a yes (--yes); a symbolic link, a FIFO, a device or a folder there\n"
    "is never replaced. A report that holds a character its encoding lacks\n"
    "(say, in the USB serial number) is refused before the test, since it could\n"
    "not be saved whole. With --json the report comes as one JSON object, with\n"
    "\"power\": each measured voltage, its limits and its verdict.\n\n"
    "Each measured voltage is judged against its limits, in volts as the report\n"
    "shows them (two decimals); Tavik shows one out of the defaults in red:\n"
    "  3 V output  --min-3v 2.70  --max-3v 3.30\n"
    "  5 V output  --min-5v 4.50  --max-5v none   (the scale ends at 4.85 V)\n"
    "  no output   --min-off none --max-off 0.30\n"
    "Give a limit in volts (4.5, 2.70) or none to lift it. A value out of its\n"
    "limits fails the run, naming the output state and the value; the report\n"
    "itself is the same as Tavik's.\n\n"
    "Exit codes: 0 the sequence passed, every voltage within its limits, and the\n"
    "report is written; 1 a step failed, a voltage is out of its limits, the\n"
    "programmer was unplugged, or the report could not be written; 2 wrong\n"
    "command line; 3 programmer N is not there or is in use by another program.\n",
    RunSelfTest,
});

}  // namespace
}  // namespace cli
