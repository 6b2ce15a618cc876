// kvz epv: the gang Erase-Program-Verify: the programmers opened and listed as
// the main window's scan does it, the E.P.V operation (`console::EpvRun`) run
// over the chosen ones on kvz's own loop, the results read from the run's model.
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "base/clock.h"
#include "base/ini_file.h"
#include "cli/job_options.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/programmer_list.h"
#include "cli/session.h"
#include "console/discovery.h"
#include "console/epv_run.h"
#include "operations/console_state.h"
#include "operations/history_log.h"

namespace cli {
namespace {

// A day: longer than any run of a station, and far from the clock's limits.
constexpr int64_t kMaxTimeout = 24 * 60 * 60;

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) {
    interrupted = 1;
}

// One line of progress per programmer: redrawn in place on a terminal, written
// when it changes otherwise.
class ProgressView {
public:
    ProgressView(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

    void Draw(const console::GangModel& gang) {
        std::vector<std::string> lines;
        for (int row = 0; row < gang.count; ++row) {
            const console::GangLine& g = gang.lines[static_cast<size_t>(row)];
            const std::string status = g.StatusText();
            if (status == "N.A.") continue;
            char line[160];
            std::snprintf(line, sizeof line, "%s %-12s %-32s %s", g.sn.c_str(), g.serial.c_str(),
                          status.c_str(), g.PercentText().c_str());
            lines.push_back(line);
        }
        if (terminal_) {
            if (drawn_) err_ << "\033[" << drawn_ << "A";
            for (const auto& line : lines) err_ << "\r\033[K" << line << "\n";
            drawn_ = static_cast<int>(lines.size());
        } else {
            for (size_t i = 0; i < lines.size(); ++i) {
                // Plain lines: a change of status, or every tenth percent.
                const std::string key = Coarse(lines[i]);
                if (last_.size() <= i) last_.resize(i + 1);
                if (last_[i] != key) err_ << lines[i] << "\n";
                last_[i] = key;
            }
        }
        err_.flush();
    }

private:
    static std::string Coarse(const std::string& line) {
        const size_t percent = line.rfind('%');
        if (percent == std::string::npos || percent < 3) return line;
        const int value = std::atoi(line.substr(percent - 3, 3).c_str());
        return line.substr(0, percent - 3) + std::to_string(value / 10);
    }

    std::ostream& err_;
    bool terminal_;
    int drawn_ = 0;
    std::vector<std::string> last_;
};

struct EpvOptions {
    std::optional<ProgrammerList> list;  // --programmers LIST
    int64_t timeout = 600;
    std::unique_ptr<JobChoice> job;  // --job JOB
    BoardOptions boards;             // --boards, --boards-from, --again
    bool load = false;               // --load: the job loaded first where it is missing
};

int ParseEpvOptions(Context& ctx, EpvOptions& o) {
    std::vector<std::string> args = ctx.args;
    ProgrammerChoice chosen;
    if (const int r = TakeProgrammerChoice(args, ctx.err, "epv", ProgrammersTaken::Many, chosen);
        r != kOk)
        return r;
    std::optional<int64_t> timeoutOption;
    if (const int r =
            TakeNumber(args, ctx.err, "kvz epv", "timeout", 1, kMaxTimeout, timeoutOption);
        r != kOk)
        return r;
    o.timeout = timeoutOption.value_or(600);
    o.list = chosen.many;
    o.load = TakeFlag(args, "load");
    ctx.args = args;
    if (const int r = TakeJob(ctx, "epv", o.job); r != kOk) return r;
    if (const int r = TakeBoardOptions(ctx, "epv", o.job.get(), o.boards); r != kOk) return r;
    if (o.load && !o.job)
        return WrongCommandLine(ctx.err, "epv", "--load loads a job; give --job JOB");
    return RefuseRest(ctx.args, ctx.err, "epv");
}

// Every attached programmer, opened as the main window's scan opens it, and the
// lines of those LIST names (all of them without a list). kOk, or an exit code
// after saying why not, the programmers closed again then.
int ChooseProgrammers(Context& ctx, Session& session, const EpvOptions& o,
                      std::vector<FoundProgrammer>& found, std::set<int>& chosen) {
    if (const int result = session.Discover(found); result != kOk) return result;
    const std::vector<std::string> names = o.list ? o.list->names : std::vector<std::string>{};
    for (const std::string& name : names) {
        const FoundProgrammer* p = Session::Find(found, name);
        if (!p || !p->opened) {
            if (!p)
                ctx.err << "kvz epv: no programmer " << name << "; 'kvz list' shows them\n";
            else
                ctx.err << "kvz epv: programmer " << p->line << " (" << p->usbSerial << ") "
                        << p->reason << "; nothing was started\n";
            session.CloseAll(found);
            return kNoProgrammer;
        }
        if (!chosen.insert(p->line).second) {
            ctx.err << "kvz epv: programmer " << name << " is programmer " << p->line
                    << " again; a LIST names each programmer once\n";
            session.CloseAll(found);
            return kUsage;
        }
    }
    // Without a list (or with "all") every attached programmer is meant, those that did not
    // answer included: they make the run fail rather than pass unnoticed.
    if (!o.list || o.list->all) {
        for (const auto& p : found) chosen.insert(p.line);
    }
    return kOk;
}

// The run's lines: one per programmer that opened, in device order, as the main
// window lists them, each taking its programmer's handle; the others are
// unlisted and named by their line for the log.
struct EpvLines {
    console::GangModel gang;
    console::LineHandles handles{};
    std::array<int, console::kMaxProgrammers> lineDevice{};
    std::map<int, int> rowOf;  // line number -> row
    std::vector<bool> chosenRows;
    // Chosen lines that may not take part, by line number: why (a job's run).
    std::map<int, std::string> lacking;

    void CloseAll(plink::Bridge& bridge) {
        for (auto& handle : handles) {
            if (handle.IsOpen()) bridge.BridgeClose(handle);
            handle = plink::kNoHandle;
        }
    }
};

void ListLines(plink::Link& link, std::vector<FoundProgrammer>& found, const std::set<int>& chosen,
               EpvLines& lines) {
    console::GangModel& gang = lines.gang;
    lines.lineDevice.fill(-1);
    for (FoundProgrammer& p : found) {
        if (!p.opened) {
            console::GangUnlisted u;
            u.device = static_cast<int>(p.device);
            u.serial = p.usbSerial.empty() ? std::to_string(p.line) : p.usbSerial;
            u.why = console::UnlistedReasonOf(p.openResult, p.failedStep);
            u.sn = console::SnText(p.line);
            u.leftOut = chosen.count(p.line) == 0;
            gang.unlisted.push_back(u);
            continue;
        }
        const int row = gang.count;
        const auto at = static_cast<size_t>(row);
        lines.handles[at] = p.handle;
        p.handle = plink::kNoHandle;  // the line's now
        lines.lineDevice[at] = static_cast<int>(p.device);
        lines.rowOf[p.line] = row;
        link.state.programmerNames[lines.handles[at].id] = "No." + console::SnText(p.line);
        gang.Listed(row, p.line, console::LineTexts(p.record));
        console::GangLine& line = gang.lines[at];
        const plink::InfoRecord& info = p.record;
        line.storeHoldsFile = info.TypeCode() != 0xFF &&
                              info.bytes[plink::InfoRecord::kProductNumber] != 0xFF &&
                              info.FileSize() != 0xFFFFFFFF;
        line.storedSize = info.FileSize();
        line.storedPages = info.PageCount();
        line.storedStamp = info.ModifyTime();
        line.serial = p.usbSerial;
        line.portPath = p.portPath;
        lines.chosenRows.push_back(chosen.count(p.line) != 0 && !lines.lacking.count(p.line));
        gang.count = row + 1;
    }
}

// The E.P.V operation over the chosen rows: started, then ticked on kvz's
// own loop until every line ended, Ctrl-C or the time-out cancels it. False
// when no programmer takes part.
bool RunLines(Context& ctx, console::GangModel& gang, console::EpvRun& run,
              const std::vector<bool>& rows, int64_t timeout) {
    if (!console::PrepareLines(gang, rows)) return false;
    ProgressView view(ctx.err, ctx.errTerminal && !ctx.json);
    run.Start();
    view.Draw(gang);

    interrupted = 0;
    auto previous = std::signal(SIGINT, OnInterrupt);
    const base::TimePoint deadline = ctx.clock->Now() + std::chrono::seconds(timeout);
    base::TickPacer timer(*ctx.clock, std::chrono::milliseconds(console::EpvRun::kIntervalMs));
    for (;;) {
        if (interrupted || ctx.clock->Now() >= deadline) {
            ctx.err << "kvz epv: " << (interrupted ? "interrupted" : "time-out")
                    << ": cancelling the run\n";
            break;
        }
        timer.Wait();
        const bool running = run.Tick();
        timer.Done();
        if (!running) break;
        view.Draw(gang);
    }
    run.Stop();
    std::signal(SIGINT, previous);
    return true;
}

// One programmer's result line.
struct EpvRow {
    std::string sn, serial, status, information;
    bool tookPart;
    int code;
    std::string reason;  // why a chosen programmer took no part
};

// The results of the run, with every attached programmer that could not take
// part and why. `allGood`: every chosen one
// took part and succeeded.
std::vector<EpvRow> CollectRows(const console::GangModel& gang,
                                const std::vector<FoundProgrammer>& found,
                                const std::set<int>& chosen, const EpvLines& lines, bool& allGood) {
    const std::map<int, int>& rowOf = lines.rowOf;
    std::vector<EpvRow> rows;
    allGood = !chosen.empty();
    for (const auto& p : found) {
        const std::string sn = console::SnText(p.line);
        const bool wanted = chosen.count(p.line) != 0;
        const auto at = rowOf.find(p.line);
        if (at == rowOf.end()) {  // it did not open
            const std::string& reason = p.reason;
            if (wanted) allGood = false;
            rows.push_back({sn, p.usbSerial, wanted ? "Could not take part" : "N.A.",
                            wanted ? reason : "", false, -1, wanted ? reason : ""});
            continue;
        }
        const console::GangLine& line = gang.lines[static_cast<size_t>(at->second)];
        const bool tookPart = line.takesPart;
        std::string reason;
        if (wanted && !tookPart) {
            const auto why = lines.lacking.find(p.line);
            reason = why != lines.lacking.end() ? why->second
                     : line.absence == console::GangAbsence::NotStarted
                         ? "could not be started"
                         : "holds no product to program";
        }
        if (wanted && !console::OutcomeOf(line).Succeeded()) allGood = false;
        rows.push_back({sn, p.usbSerial,
                        reason.empty() ? line.ResultStatus() : "Could not take part",
                        reason.empty() ? line.ResultInformation() : reason, tookPart,
                        tookPart ? line.result : -1, reason});
    }
    return rows;
}

void ReportEpv(Context& ctx, const std::vector<EpvRow>& rows) {
    if (ctx.json) {
        Json list = Json::array();
        for (const auto& r : rows) {
            list.push_back({{"sn", Text(r.sn)},
                            {"usb_serial", Text(r.serial)},
                            {"taking_part", r.tookPart},
                            {"result_code", r.tookPart ? Json(r.code) : Json(nullptr)},
                            {"status", Text(r.status)},
                            {"result", Text(r.information)},
                            {"reason", TextOrNull(r.reason)}});
        }
        ctx.out << Dump(list) << "\n";
        return;
    }
    char line[200];
    std::snprintf(line, sizeof line, "%-3s %-12s %-34s %-28s %s\n", "SN", "USB serial", "Status",
                  "Operation result information", "Code");
    ctx.out << line;
    for (const auto& r : rows) {
        char code[8] = "";
        if (r.tookPart) std::snprintf(code, sizeof code, "0x%02X", r.code);
        char result[80];
        std::snprintf(result, sizeof result, "%-34s %-28s", r.status.c_str(),
                      r.information.c_str());
        // Green for success, red for any failure; a line that took no part
        // keeps the terminal's colour. The codes wrap the padded text: the columns stay
        // aligned.
        const bool passed = r.tookPart && r.code == 0;
        const bool failed = !passed && (r.tookPart || !r.reason.empty());
        const char* on = !ctx.colour ? "" : passed ? "\033[32m" : failed ? "\033[31m" : "";
        const char* off = *on ? "\033[0m" : "";
        std::snprintf(line, sizeof line, "%-3s %-12s %s%s%s %s\n", r.sn.c_str(), r.serial.c_str(),
                      on, result, off, code);
        ctx.out << line;
    }
}

// A job's run: the board IDs checked, and the chosen programmers whose store does
// not hold the job's image found, each with what it holds instead. kOk, or an
// exit code after saying why (nothing was sent then).
int CheckJobRun(Context& ctx, const EpvOptions& o, const std::vector<FoundProgrammer>& found,
                const std::set<int>& chosen, std::map<int, std::string>& lacking) {
    const JobChoice& job = *o.job;
    std::set<std::string> serials, ids;
    for (const auto& p : found) {
        if (chosen.count(p.line) && !p.usbSerial.empty()) serials.insert(p.usbSerial);
    }
    for (const auto& [socket, id] : o.boards.boards) ids.insert(id);
    const job::JournalFacts facts = job::ReadJournalFacts(journal::JournalPath(ctx.programFolder),
                                                          job.job.sha256, serials, ids);
    if (const int r = CheckBoards(ctx, "epv", job, o.boards.boards, chosen, facts, o.boards.again);
        r != kOk)
        return r;
    lacking.clear();
    for (const auto& p : found) {
        if (!chosen.count(p.line) || !p.opened) continue;
        if (std::string why = job::WhyStoreLacksJob(job.job, p.usbSerial, p.record, facts);
            !why.empty())
            lacking[p.line] = why + "; not job " + job.job.name + " revision " + job.job.revision;
    }
    return kOk;
}

int RunEpv(Context& ctx) {
    EpvOptions o;
    if (const int r = ParseEpvOptions(ctx, o); r != kOk) return r;
    auto session = std::make_unique<Session>(ctx);
    std::vector<FoundProgrammer> found;
    std::set<int> chosen;
    if (const int r = ChooseProgrammers(ctx, *session, o, found, chosen); r != kOk) return r;
    PrepareProgramFolder(ctx.programFolder);
    EpvLines lines;
    if (o.job) {
        if (const int r = CheckJobRun(ctx, o, found, chosen, lines.lacking); r != kOk) {
            session->CloseAll(found);
            return r;
        }
        if (o.load && !lines.lacking.empty()) {
            // The job into those that lack it, side by side; then every programmer is
            // opened and checked again, as a run that began now.
            ProgrammerList toLoad;
            for (const auto& [line, why] : lines.lacking) {
                ctx.err << "kvz epv: programmer " << line << " " << EscapedText(why)
                        << ": loading it\n";
                toLoad.names.push_back(std::to_string(line));
            }
            session->CloseAll(found);
            session.reset();
            (void)LoadJobInto(ctx, toLoad, *o.job);  // each failure is said; the check decides
            found.clear();
            chosen.clear();
            session = std::make_unique<Session>(ctx);
            if (const int r = ChooseProgrammers(ctx, *session, o, found, chosen); r != kOk)
                return r;
            if (const int r = CheckJobRun(ctx, o, found, chosen, lines.lacking); r != kOk) {
                session->CloseAll(found);
                return r;
            }
        }
        for (const auto& [line, why] : lines.lacking)
            ctx.err << "kvz epv: programmer " << line << " takes no part: " << EscapedText(why)
                    << "\n";
    }
    operations::ConsoleState state;
    state.ProgramFolder = ctx.programFolder;
    state.ProgramName = "kvz";
    ListLines(session->link(), found, chosen, lines);
    console::EpvRun run(session->link(), lines.gang, lines.handles, state.JournalOrigin());
    if (o.job) {
        run.SetJob({o.job->Ref(), o.job->job.image.file, o.job->job.image.sha256});
        for (const auto& [line, row] : lines.rowOf) {
            const auto board = o.boards.boards.find(line);
            if (board != o.boards.boards.end())
                lines.gang.lines[static_cast<size_t>(row)].boardId = board->second;
        }
    }
    if (!RunLines(ctx, lines.gang, run, lines.chosenRows, o.timeout)) {
        ctx.err << "kvz epv: no programmer was started\n";
        bool allGood = false;
        // A job's run says what each programmer holds instead.
        if (o.job) ReportEpv(ctx, CollectRows(lines.gang, found, chosen, lines, allGood));
        lines.CloseAll(session->bridge());
        return kFailed;
    }
    bool allGood = false;
    const std::vector<EpvRow> rows = CollectRows(lines.gang, found, chosen, lines, allGood);
    std::string logPath, logWhy;
    const bool logFailed =
        !console::KeepEpvLog(run, lines.gang, lines.lineDevice, state, operations::LocalTimeNow(),
                             *ctx.clock, logPath, logWhy);
    lines.CloseAll(session->bridge());

    ReportEpv(ctx, rows);
    if (logFailed) {
        ctx.err << "kvz epv: error: "
                << operations::HistoryLogFailureText(logPath, logWhy, "The E.P.V run") << "\n";
    }
    const bool journalFailed = !run.journalErrors().empty();
    if (journalFailed) {
        ctx.err << "kvz epv: error: records of the run could not be written to the journal";
        for (const auto& why : run.journalErrors()) ctx.err << ": " << why;
        ctx.err << "\n";
    }
    if (!allGood) return kFailed;
    if (logFailed) return kLogNotWritten;
    return journalFailed ? kJournalNotWritten : kOk;
}

const Registrar registrar({
    "epv",
    "Erase-Program-Verify on every checked programmer at once",
    "usage: kvz epv [--programmers LIST] [--timeout SECONDS] [--json]\n"
    "       kvz epv --job JOB [--load] [--boards N=ID,... | --boards-from FILE|-]\n"
    "               [--again] [--programmers LIST] [--timeout SECONDS] [--json]\n\n"
    "Starts Erase-Program-Verify on the programmers of LIST (positions as 'kvz list'\n"
    "shows them, or USB serial numbers, separated by commas, each once; every attached\n"
    "one when left out or all), each from the image, product, power and ID code it\n"
    "holds, exactly as the console's Start button does. While they run, a line of\n"
    "progress per\n"
    "programmer goes to standard error (a failed one shows its result status at once);\n"
    "at the end the results go to standard output,\n"
    "one line per programmer with the console's two result texts and the code (0x00\n"
    "success, a programmer error code, 0xFF cancelled or unreadable: a programmer\n"
    "that stopped answering, pulled out most often, shows \"Programmer stopped\n"
    "answering!\" and \"Pulled out?\", one gone by the log entry \"Pulled out!!!\"\n"
    "there, without a message), and the history\n"
    "log gets its entry when \"Auto save log\" is \"1\" in the settings file beside the\n"
    "program (made with the console's first-start values when missing).\n\n"
    "A programmer whose Target MCU column is empty takes no part. Ctrl-C, or a run\n"
    "longer than --timeout (600 s; at most 86400), cancels the run as the Cancel button does.\n"
    "A programmer that is attached but could not take part (busy in another program,\n"
    "silent, could not be started) is listed with its reason and fails the run; the\n"
    "history log entry names it by position with its reason too.\n\n"
    "A run from a job (--job) starts a programmer only when its store holds the\n"
    "job's image: the product, power output and ID code it shows are the job's,\n"
    "and its file name, size, pages and stamp are what this station's last\n"
    "successful load of this job into this programmer (by USB serial number)\n"
    "left, with no failed load or self-test since ('kvz load --job' records such\n"
    "a load). Any other programmer of LIST is not started, says what it holds\n"
    "instead, and fails the run; --load loads the job into those first, side by\n"
    "side (their lines on standard error), then runs. Every record of the run\n"
    "names the job and the socket's board.\n" KVZ_JOB_HELP
    "  --load           load the job where it is missing, then run\n" KVZ_BOARDS_HELP
    "\n"
    "Exit codes: 0 every programmer of LIST succeeded; 1 any did not or could not take\n"
    "part, or none could be started; 2 wrong arguments (a programmer named twice in\n"
    "LIST, a wrong board ID); 3 a programmer of LIST is not there or can not be\n"
    "opened (nothing is started then); 4 the job was refused; 6 every one succeeded,\n"
    "but the history log entry could not be written; 8 every one succeeded, but a\n"
    "record could not be written to the journal.\n",
    RunEpv,
});

}  // namespace
}  // namespace cli
