// Line numbers by USB port on the simulated station: kvz list, a replaced unit,
// the station file, and kvz station teach / show with a scripted operator who
// plugs programmers in between the prompts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "link/line_numbers.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::KvzRun;

// The station folder doubles as the data folder, where the station file lives.
KvzRun Kvz(const std::string& station, std::vector<std::string> args, bool json = false,
           const char* input = nullptr) {
    // The command name is copied before the erase, since erasing the front element shifts the rest
    // down. The caller must pass at least this one string: front() of an empty vector is
    // undefined.
    const std::string name = args.front();
    args.erase(args.begin());
    return testing_support::Kvz({station, station, nullptr, false, input}, name, std::move(args),
                                json);
}

// Builds the station with kvz's own sim create, so unit k starts as VB00000k at port 1-1.k. The
// returned path ends in a slash, and callers append file names to it directly. The check is an
// EXPECT because an ASSERT can not be used in a function that returns a value.
std::string MakeStation(const testing_support::TempFolder& temp, int n) {
    const std::string folder = temp.path() + "station/";
    const KvzRun made = Kvz("", {"sim", "create", folder, "-n", std::to_string(n)});
    EXPECT_EQ(made.exit, 0) << made.err;
    return folder;
}

// The number is that of the simulated unit as created, not its line in kvz list: with other ports
// or pins the two differ. A failed ASSERT leaves only this helper; the calling test goes on,
// marked as failed.
void Set(const std::string& station, int number, const std::string& assignment) {
    const KvzRun run = Kvz("", {"sim", "set", station, std::to_string(number), assignment});
    ASSERT_EQ(run.exit, 0) << run.err;
}

void WriteStationFile(const std::string& station, const std::string& lines) {
    std::ofstream(station + plink::kStationFileName) << "[Station]\n" << lines;
}

// A file that can not be opened reads as an empty string, so the caller's comparison has to catch
// that.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The "SN Port USB-serial" head of each listed line.
std::vector<std::string> Listed(const KvzRun& run) {
    // The head is 34 characters wide: 4 for the number, 13 for the port and 17 for the serial
    // number, padding included. Expected strings must therefore keep their trailing spaces. What
    // follows in the line, such as a note, is cut off.
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    std::string line;
    std::getline(text, line);  // the heading
    while (std::getline(text, line)) lines.push_back(line.substr(0, 34));
    return lines;
}

// Ports are compared by number and not as text: 1-1.10 comes after 1-1.4, where a text sort would
// put it first. The unit without a path comes last.
TEST(KvzStationNumbering, ListFollowsThePortsWhateverTheSerialNumbers) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 4);
    Set(station, 1, "port=1-1.4");
    Set(station, 2, "port=1-1.10");
    Set(station, 3, "port=1-1.2");
    Set(station, 4, "port=");  // its path can not be found
    const KvzRun run = Kvz(station, {"list"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 34), "SN  Port         USB serial       ");
    EXPECT_EQ(Listed(run),
              (std::vector<std::string>{
                  "01  1-1.2        VB000003         ", "02  1-1.4        VB000001         ",
                  "03  1-1.10       VB000002         ", "04  ?            VB000004         "}));
    // The remark goes to standard error and the exit code stays 0, so the table on standard output
    // keeps its form.
    EXPECT_NE(run.err.find("kvz: programmer 4 (VB000004 at ?): its USB port path is unknown; "
                           "numbered by serial number"),
              std::string::npos)
        << run.err;

    const KvzRun json = Kvz(station, {"list"}, true);
    // In JSON a missing value is null, where the table prints a question mark, and the number is a
    // string without the leading zero.
    EXPECT_NE(json.out.find("\"page_count\": null, \"port_path\": \"1-1.2\", \"line_note\": null}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"sn\": \"4\", \"usb_serial\": \"VB000004\""), std::string::npos);
    EXPECT_NE(json.out.find("\"port_path\": null, \"line_note\": \"its USB port path is unknown"),
              std::string::npos)
        << json.out;
}

// Another unit in socket 2, whose serial number sorts first: it takes line 2,
// and the others keep theirs, in kvz and when a command names a line.
TEST(KvzStationNumbering, AReplacedUnitTakesTheLineOfItsSocket) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 3);
    Set(station, 2, "serial=VA000099");
    const KvzRun run = Kvz(station, {"list"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Listed(run), (std::vector<std::string>{"01  1-1.1        VB000001         ",
                                                     "02  1-1.2        VA000099         ",
                                                     "03  1-1.3        VB000003         "}));
    // Self-test of line 1 is the programmer of socket 1, not the first serial number.
    const KvzRun test = Kvz(station, {"selftest", "--programmer", "1"}, true);
    EXPECT_NE(test.out.find("\"usb_serial\": \"VB000001\""), std::string::npos)
        << test.out << test.err;
}

// Three of four ports are pinned, out of port order. The fourth unit still gets a line, the one
// after the highest pin, with a remark on standard error.
TEST(KvzStationNumbering, StationFilePinsLinesLeavesGapsAndNamesUnknownPorts) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 4);
    WriteStationFile(station, "1=1-1.3\n2=1-1.1\n3=1-1.2\n");
    KvzRun run = Kvz(station, {"list"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Listed(run),
              (std::vector<std::string>{
                  "01  1-1.3        VB000003         ", "02  1-1.1        VB000001         ",
                  "03  1-1.2        VB000002         ", "04  1-1.4        VB000004         "}));
    EXPECT_NE(run.err.find("kvz: programmer 4 (VB000004 at 1-1.4): its USB port is not in the "
                           "station file"),
              std::string::npos)
        << run.err;

    // Socket 3 is emptied: its line goes, no other line moves.
    Set(station, 2, "plugged=0");
    run = Kvz(station, {"list"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Listed(run), (std::vector<std::string>{"01  1-1.3        VB000003         ",
                                                     "02  1-1.1        VB000001         ",
                                                     "04  1-1.4        VB000004         "}));
    // A pinned line with nothing plugged in is an error of its own; the command does not slip to
    // the next programmer.
    const KvzRun missing = Kvz(station, {"selftest", "--programmer", "3"});
    EXPECT_EQ(missing.exit, cli::kNoProgrammer);
    EXPECT_NE(missing.err.find("no programmer 3"), std::string::npos) << missing.err;

    // Unlike list, show keeps the row of the empty pinned port, so the gap at 3 can be seen.
    const KvzRun show = Kvz(station, {"station", "show"});
    ASSERT_EQ(show.exit, 0) << show.err;
    EXPECT_NE(show.out.find("Station file " + station + plink::kStationFileName +
                            "\n"
                            "SN  Port         Programmer\n"
                            "01  1-1.3        VB000003\n"
                            "02  1-1.1        VB000001\n"
                            "03  1-1.2        (none plugged in)\n"
                            "04  1-1.4        VB000004  its USB port is not in the station file\n"),
              std::string::npos)
        << show.out;
}

TEST(KvzStationNumbering, AStationFileNotUnderstoodNumbersNothing) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 2);
    WriteStationFile(station, "1=1-1.1\n2=socket two\n");
    for (const char* command : {"list", "epv"}) {
        const KvzRun run = Kvz(station, {command});
        EXPECT_EQ(run.exit, cli::kFailed) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.err.find("kvz: The station file " + station + plink::kStationFileName +
                               " is not understood: line 3: 'socket two' is no USB port path"),
                  std::string::npos)
            << run.err;
    }
    const KvzRun show = Kvz(station, {"station", "show"});
    EXPECT_EQ(show.exit, cli::kFailed);
    EXPECT_NE(show.err.find("is not understood"), std::string::npos) << show.err;
}

// Pins that could not be meant as written stop kvz list, naming the line; what an
// editor of another system saved is read as meant. Neither numbers by port order.
TEST(KvzStationNumbering, PinsAreReadAsMeantOrRefusedNeverDropped) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 2);
    const std::string file = station + plink::kStationFileName;
    // Each text has one kind of mistake: pins before any header, a port number with a leading
    // zero, and a section of another name. The message names the first line at fault.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"1=1-1.2\n2=1-1.1\n", "line 1: '1=1-1.2' stands before the [Station] header"},
        {"[Station]\n1=1-1.02\n2=1-1.1\n", "line 2: '1-1.02' is no USB port path"},
        {"[Pins]\n1=1-1.2\n2=1-1.1\n", "line 1: unknown section [Pins]"},
    };
    for (const auto& [text, why] : refused) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        const KvzRun run = Kvz(station, {"list"});
        EXPECT_EQ(run.exit, cli::kFailed) << text;
        EXPECT_EQ(run.out, "") << text;
        EXPECT_NE(run.err.find(" is not understood: " + why), std::string::npos) << run.err;
    }
    // The first text has a byte order mark, a lower-case section name and bare carriage returns as
    // line ends. The second has spaces around names and values, comments after both ; and #, and
    // CR LF line ends.
    for (const char* text : {"\xEF\xBB\xBF[station]\r1=1-1.2\r2=1-1.1\r",
                             "[ Station ] ; fixture A\r\n1 = 1-1.2 # left\r\n2=1-1.1\r\n"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        const KvzRun run = Kvz(station, {"list"});
        ASSERT_EQ(run.exit, 0) << text << run.err;
        // Both files pin against port order, so a reader that dropped the pins would list 1-1.1
        // first and fail here.
        EXPECT_EQ(Listed(run), (std::vector<std::string>{"01  1-1.2        VB000002         ",
                                                         "02  1-1.1        VB000001         "}))
            << text;
    }
}

// Standard input of an operator at the fixture: before each answer is read,
// the step's action (plugging programmers) is done.
class OperatorInput : public std::streambuf {
public:
    // An empty action means the operator answers without touching a programmer.
    struct Step {
        std::function<void()> action;
        std::string answer;  // without the newline
    };
    explicit OperatorInput(std::vector<Step> steps) : steps_(std::move(steps)) {}

protected:
    // The stream calls this only when its buffer is used up, that is when the command asks for the
    // next line. Handing out one answer per call ties each action to its own prompt; a buffer of
    // several lines would plug programmers in too early.
    int_type underflow() override {
        // Once the steps are used up, every further read sees the end of input, as if the operator
        // had closed it.
        if (next_ == steps_.size()) return traits_type::eof();
        Step& step = steps_[next_++];
        if (step.action) step.action();
        // The get area points into this member, so the text must live until the next call, which
        // replaces it only after it is read. The newline also makes an empty answer one character
        // long, so line_[0] below is a real character.
        line_ = step.answer + "\n";
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        return traits_type::to_int_type(line_[0]);
    }

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::string line_;

public:
    // Counts the steps handed out, not the reads that met the end of input. A test compares it
    // with its script to see that no step was left over.
    size_t Answered() const { return next_; }
};

// Runs the station command with its context built here, so that the scripted input can act on the
// station while the command waits. The context holds pointers to these locals, and they must
// outlive the run.
KvzRun Teach(const std::string& station, OperatorInput& input, std::vector<std::string> args = {}) {
    std::ostringstream out, err;
    base::VirtualClock clock;
    cli::CliOperator op(err, false, false);
    // Only the subcommand is put in front: {"--wait", "2"} becomes teach --wait 2. The word
    // station is not among the arguments, since the command is picked by that name below.
    args.insert(args.begin(), "teach");
    cli::Context ctx(std::move(args), out, err);
    ctx.simFolder = station;
    ctx.programFolder = station;
    ctx.op = &op;
    ctx.clock = &clock;
    std::istream in(&input);
    ctx.in = &in;
    for (const auto& command : cli::Commands()) {
        if (command.name == "station") {
            KvzRun run;
            run.exit = command.run(ctx);
            run.out = out.str();
            run.err = err.str();
            return run;
        }
    }
    // Reached only if the table has no such command; the failure is recorded, since the default
    // result alone might look like a run.
    ADD_FAILURE() << "no command station";
    return {};
}

TEST(KvzStationTeach, RecordsTheSocketsAsTheyArePluggedIn) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 4);
    const auto plug = [&](int number, bool in) {
        // The action copies number and in, because it runs long after plug has returned. A
        // trailing () at the call runs it at once, as inside the steps that move several units.
        return [=] { Set(station, number, in ? "plugged=1" : "plugged=0"); };
    };
    // Seven answers cover three sockets. The fourth answer finds no programmer and the fifth finds
    // two, so socket 3 is asked for again each time; the sixth leaves only unit 1, and the seventh
    // ends at socket 4.
    OperatorInput input({
        // Plugged in at the start: everything is pulled first.
        {[&] {
             for (int n = 1; n <= 4; ++n) plug(n, false)();
         },
         ""},
        {plug(3, true), ""},  // socket 1: the programmer at 1-1.3
        {nullptr, "skip"},    // socket 2: left empty
        {nullptr, ""},        // socket 3: nothing plugged in yet
        {[&] {
             plug(1, true)();
             plug(4, true)();
         },
         ""},                  // two at once
        {plug(4, false), ""},  // socket 3: the one left, at 1-1.1
        {nullptr, "end"},
    });
    const KvzRun run = Teach(station, input);
    ASSERT_EQ(run.exit, 0) << run.err;
    // All seven were read: neither a failed try nor a skipped socket ended the teaching early.
    EXPECT_EQ(input.Answered(), 7u);
    // The prompts are on standard error. Each text is searched for by itself, so their order is
    // not checked.
    for (const char* said : {
             "Unplug every programmer, then press Enter ('end' stops). Plugged in now: 1-1.1 "
             "(VB000001) 1-1.2 (VB000002) 1-1.3 (VB000003) 1-1.4 (VB000004)\n",
             "Plug the programmer of socket 1 in, then press Enter ('skip' leaves socket 1 "
             "empty, 'end' finishes)\nsocket 1: 1-1.3 (VB000003)\n",
             "socket 2: left empty\n",
             "No programmer was plugged in within 5 s.\n",
             "2 programmers appeared at once: 1-1.1 (VB000001) 1-1.4 (VB000004); unplug all but "
             "the one of socket 3.\n",
             "socket 3: 1-1.1 (VB000001)\n",
         }) {
        EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n---\n" << run.err;
    }
    // The skipped socket leaves a gap: socket 3 is written as 3 and does not move up to 2.
    const std::string file = ReadFile(station + plink::kStationFileName);
    EXPECT_NE(file.find("[Station]\n1=1-1.3\n3=1-1.1\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("2="), std::string::npos) << file;

    // Every program now numbers by it.
    Set(station, 2, "plugged=1");
    const KvzRun show = Kvz(station, {"station", "show"}, true);
    ASSERT_EQ(show.exit, 0) << show.err;
    EXPECT_NE(show.out.find("{\"sn\": \"1\", \"port_path\": \"1-1.3\", \"pinned\": true, "
                            "\"usb_serial\": \"VB000003\", \"line_note\": null}"),
              std::string::npos)
        << show.out;
    // Unit 2 was never taught. It gets 4, the line after the highest pin, and not the free 2,
    // which stays reserved for the empty socket.
    EXPECT_NE(show.out.find("{\"sn\": \"4\", \"port_path\": \"1-1.2\", \"pinned\": false, "
                            "\"usb_serial\": \"VB000002\", \"line_note\": \"its USB port is not "
                            "in the station file\"}"),
              std::string::npos)
        << show.out;
    const KvzRun list = Kvz(station, {"list"});
    EXPECT_EQ(Listed(list), (std::vector<std::string>{"01  1-1.3        VB000003         ",
                                                      "03  1-1.1        VB000001         ",
                                                      "04  1-1.2        VB000002         "}));
}

// Two ways to end without a single pin: both must fail and leave the earlier file byte for byte,
// pin included.
TEST(KvzStationTeach, NothingTaughtLeavesTheFileAsItWas) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 2);
    WriteStationFile(station, "1=1-1.2\n");
    const std::string before = ReadFile(station + plink::kStationFileName);
    // Stopped while programmers are still plugged in; then with none taught.
    OperatorInput stopped({{nullptr, "end"}});
    KvzRun run = Teach(station, stopped);
    EXPECT_EQ(run.exit, cli::kFailed);
    EXPECT_NE(run.err.find("stopped; the station file is left as it was"), std::string::npos)
        << run.err;
    Set(station, 1, "plugged=0");
    Set(station, 2, "plugged=0");
    // With nothing plugged in there is no unplugging step, so the empty answer is already for
    // socket 1 and times out. After the skip, the end of input finishes the teaching.
    OperatorInput nothing({{nullptr, ""}, {nullptr, "skip"}});  // then the input ends
    // The message must name 2 s here, where the run without --wait names 5 s.
    run = Teach(station, nothing, {"--wait", "2"});
    EXPECT_EQ(run.exit, cli::kFailed);
    EXPECT_NE(run.err.find("No programmer was plugged in within 2 s."), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("no socket was taught; the station file is left as it was"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(station + plink::kStationFileName), before);
}

// --from-current pins the lines as they are numbered now, keeping a pinned line
// whose programmer is out.
TEST(KvzStationTeach, FromCurrentPinsThePresentLines) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 4);
    // Port 1-1.9 puts unit 1 behind units 2 and 3, so the lines written can not follow the serial
    // numbers by chance.
    Set(station, 1, "port=1-1.9");
    Set(station, 4, "port=");
    WriteStationFile(station, "5=1-1.7\n");
    // No steps at all: this form has to succeed without an answer from the operator.
    OperatorInput none({});
    const KvzRun run = Teach(station, none, {"--from-current"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // A unit without a port path can not be pinned; it is reported and skipped, and the command
    // still succeeds.
    EXPECT_NE(run.err.find("programmer VB000004 is left out: its USB port path can not be found"),
              std::string::npos)
        << run.err;
    const std::string file = ReadFile(station + plink::kStationFileName);
    // The pin of the empty port 1-1.7 stays at 5, and the present units follow it in port order as
    // 6, 7 and 8.
    EXPECT_NE(file.find("[Station]\n5=1-1.7\n6=1-1.2\n7=1-1.3\n8=1-1.9\n"), std::string::npos)
        << file;

    // The programmer at 1-1.2 is pulled: the others keep their lines.
    Set(station, 2, "plugged=0");
    const KvzRun list = Kvz(station, {"list"});
    EXPECT_EQ(Listed(list), (std::vector<std::string>{"07  1-1.3        VB000003         ",
                                                      "08  1-1.9        VB000001         ",
                                                      "09  ?            VB000004         "}));
}

TEST(KvzStationTeach, HelpAndUsage) {
    bool found = false;
    for (const auto& command : cli::Commands()) {
        if (command.name != "station") continue;
        found = true;
        for (const char* said : {"kvz station teach --from-current", "1=1-2.3",
                                 "Orva Family Brisko Station.ini", "stays empty"}) {
            EXPECT_NE(command.help.find(said), std::string::npos) << said;
        }
    }
    // Without this the test would pass when the table has no station command, as the loop would
    // check nothing.
    EXPECT_TRUE(found);
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 1);
    // A missing subcommand, an unknown one and a surplus argument are all usage errors, distinct
    // from kFailed.
    EXPECT_EQ(Kvz(station, {"station"}).exit, cli::kUsage);
    EXPECT_EQ(Kvz(station, {"station", "forget"}).exit, cli::kUsage);
    EXPECT_EQ(Kvz(station, {"station", "show", "extra"}).exit, cli::kUsage);
    // Teaching asks the operator: without standard input it says what to do instead.
    const KvzRun teach = Kvz(station, {"station", "teach"});
    EXPECT_EQ(teach.exit, cli::kUsage);
    EXPECT_NE(teach.err.find("--from-current"), std::string::npos) << teach.err;
}

}  // namespace
