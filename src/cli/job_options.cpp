/*
 * Takes the job and board options from a command line and checks them before anything is sent to a
 * programmer. TakeJob opens the job and writes its image file, giving the caller a JobChoice only
 * when both succeed. TakeBoardOptions fills the map from socket to board ID, and CheckBoards later
 * compares that map with the sockets in the run, the job's rules and the journal. The functions
 * return an exit code: kOk means go on, and for other codes a message has normally been written
 * already.
 */
#include "cli/job_options.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/safe_file.h"
#include "cli/json.h"
#include "operations/console_state.h"
#include "operations/settings.h"

namespace cli {

namespace {

// A --boards-from file is a list of sockets, not a data file.
constexpr size_t kMaxBoardsFile = 64 * 1024;

// The options a job stands for.
constexpr const char* kExcluded[] = {"product", "power", "id", "id-file", "id-string"};

// Matches "--id" and "--id=5" but not "--id-file", because the name must end there or be followed
// by '='.
bool Names(const std::string& arg, const std::string& option) {
    const std::string flag = "--" + option;
    return arg == flag || arg.rfind(flag + "=", 0) == 0;
}

std::string Who(const char* command) {
    return std::string("kvz ") + command;
}

}  // namespace

SettingsOptions JobChoice::Settings() const {
    SettingsOptions options;
    options.product = job.product;
    options.power = job.power;
    options.id = operations::ParseIdInput(job.idCode, false);
    return options;
}

// Without --job it returns kOk and leaves choice alone, so the caller tells the two cases apart by
// the pointer. choice is also left as it was on every failure.
int TakeJob(Context& ctx, const char* command, std::unique_ptr<JobChoice>& choice) {
    std::optional<std::string> path;
    if (const int r = TakeName(ctx.args, ctx.err, Who(command), "job", path); r != kOk) return r;
    if (!path) return kOk;
    // These options are rejected and not overridden, so that a run can not silently differ from
    // its job.
    for (const std::string& arg : ctx.args) {
        for (const char* option : kExcluded) {
            if (Names(arg, option))
                return WrongCommandLine(ctx.err, command,
                                        "--job gives the product, the power output and the ID "
                                        "code; --" +
                                            std::string(option) + " can not be given with it");
        }
    }
    const std::string folder = job::JobFolderSetting(ctx.programFolder + operations::kSettingsFile);
    auto opened = job::OpenJob(*path, *ctx.Products(), folder);
    if (!opened) {
        ctx.err << Who(command) << ": refused " << opened.error().Message()
                << "; nothing was sent\n";
        return kJobRefused;
    }
    auto made = std::make_unique<JobChoice>();
    made->job = std::move(*opened);
    made->path = *path;
    auto image = job::ImageFile::Write(made->job, *path);
    if (!image) {
        // A refusal and a plain failure get different exit codes, so a script can tell an
        // unacceptable job from trouble with writing the file.
        const bool refused = image.error().kind == base::ErrorKind::kRefused;
        ctx.err << Who(command) << ": " << (refused ? "refused " : "") << image.error().Message()
                << "; nothing was sent\n";
        return refused ? kJobRefused : kFailed;
    }
    // The written image is kept in the choice together with its path, so the two are handed over
    // as one.
    made->image_ = std::move(*image);
    made->imageFile = made->image_->path();
    choice = std::move(made);
    return kOk;
}

namespace {

// One "N=ID" or "N ID" of a list; kOk or kUsage after saying why.
int AddBoard(Context& ctx, const char* command, const std::string& from, std::string entry,
             BoardIds& boards) {
    // Splits at the first blank or separator. "3 = A7" gives socket "3" and the rest " = A7";
    // trimming, dropping one '=' and trimming again leave "A7". Only one separator goes, so
    // "3==A7" keeps "=A7" as its ID.
    const size_t cut = entry.find_first_of(" \t=,;");
    const std::string socket = entry.substr(0, cut);
    // The ID after one separator, blanks around it passed over.
    std::string id = cut == std::string::npos ? "" : entry.substr(cut);
    // For text of blanks only, find_first_not_of gives npos; min limits that to the length and the
    // text is emptied.
    const auto trimFront = [&id] { id.erase(0, std::min(id.size(), id.find_first_not_of(" \t"))); };
    trimFront();
    if (!id.empty() && std::string("=,;").find(id.front()) != std::string::npos) {
        id.erase(0, 1);
        trimFront();
    }
    id.erase(id.find_last_not_of(" \t") + 1);
    int number = 0;
    // At most three digits keep atoi well within range and allow sockets 1 to 999. A zero passes
    // the digit test and is refused by the number test below.
    const bool digits = !socket.empty() && socket.size() <= 3 &&
                        socket.find_first_not_of("0123456789") == std::string::npos;
    if (digits) number = std::atoi(socket.c_str());
    if (!digits || number < 1) {
        ctx.err << Who(command) << ": " << from << ": \"" << socket
                << "\" is no socket number; give N=ID with N the programmer's line\n";
        return kUsage;
    }
    // Numbers are compared, not spellings, so "3" and "03" are the same socket. The map is shared
    // by --boards and --boards-from, so a repeat across the two is caught as well. An empty ID is
    // stored here and judged in CheckBoards.
    if (!boards.emplace(number, id).second) {
        ctx.err << Who(command) << ": " << from << ": socket " << number
                << " is given a board ID twice\n";
        return kUsage;
    }
    return kOk;
}

}  // namespace

int TakeBoards(Context& ctx, const char* command, BoardIds& boards) {
    std::optional<std::string> list, file;
    if (const int r = TakeName(ctx.args, ctx.err, Who(command), "boards", list); r != kOk) return r;
    if (const int r = TakeName(ctx.args, ctx.err, Who(command), "boards-from", file); r != kOk)
        return r;
    if (list) {
        std::stringstream entries(*list);
        for (std::string entry; std::getline(entries, entry, ',');) {
            if (const int r = AddBoard(ctx, command, "--boards", entry, boards); r != kOk) return r;
        }
        // getline yields nothing after a final comma or for an empty list. The empty entry is
        // therefore passed on by hand, and AddBoard refuses it as no socket number: "3=A7," is an
        // error, not a list of one.
        if (list->empty() || list->back() == ',')
            return AddBoard(ctx, command, "--boards", "", boards);
    }
    if (!file) return kOk;
    std::string text;
    const std::string from = *file == "-" ? "--boards-from - (standard input)" : *file;
    if (*file == "-") {
        if (!ctx.in) {
            ctx.err << Who(command) << ": --boards-from -: there is no standard input\n";
            return kUsage;
        }
        std::ostringstream all;
        all << ctx.in->rdbuf();
        text = all.str();
    } else {
        // The error code form does not throw; a missing file simply gives false.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*file, ec)) {
            ctx.err << Who(command) << ": --boards-from " << *file << ": no such regular file\n";
            return kUsage;
        }
        // One byte more than allowed is asked for, so that an oversized file can be told from one
        // of exactly 65536 bytes, which is accepted.
        text = base::ReadSmallRegularFile(*file, kMaxBoardsFile + 1);
    }
    if (text.size() > kMaxBoardsFile) {
        ctx.err << Who(command) << ": " << from << " is larger than a list of sockets can be\n";
        return kUsage;
    }
    std::stringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank and comment lines are skipped, so that messages give the line an
        // editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // '#' starts a comment only as the first visible character; later in a line it belongs to
        // the ID.
        if (first == std::string::npos || line[first] == '#') continue;
        const std::string where = from + ", line " + std::to_string(number);
        if (const int r = AddBoard(ctx, command, where, line.substr(first), boards); r != kOk)
            return r;
    }
    return kOk;
}

int CheckBoards(Context& ctx, const char* command, const JobChoice& choice, const BoardIds& boards,
                const std::set<int>& lines, const job::JournalFacts& facts, bool again) {
    const job::Job& job = choice.job;
    // Without the journal a board that has already passed could be run again unnoticed. With
    // --again, or with no IDs given, nothing depends on it and the run may go on.
    if (facts.unreadable && !again && !boards.empty()) {
        ctx.err << Who(command) << ": the journal can not be read to see which boards passed job "
                << job.name << " already (" << EscapedText(facts.unreadableWhy)
                << "); nothing was sent\n";
        return kFailed;
    }
    int exit = kOk;
    // Only notes the refusal, so that one run lists every wrong socket and not just the first. The
    // exit code is returned at the end.
    const auto refuse = [&](const std::string& why) {
        ctx.err << Who(command) << ": " << why << "\n";
        exit = kUsage;
    };
    std::map<std::string, int> socketOf;  // each ID once in a run
    for (const auto& [socket, id] : boards) {
        const std::string on = "socket " + std::to_string(socket);
        if (!lines.count(socket)) {
            refuse(on + " takes no part in this run; a board ID names a checked programmer's line");
            continue;
        }
        if (const std::string why = job::WhyBoardIdRefused(job, id); !why.empty()) {
            refuse(on + ": \"" + EscapedText(id) + "\": " + why);
            continue;
        }
        // The map remembers which socket had the ID first, so the message can name both.
        if (const auto [at, fresh] = socketOf.emplace(id, socket); !fresh) {
            refuse(on + ": board ID " + id + " is given to socket " + std::to_string(at->second) +
                   " too");
            continue;
        }
        // --again lifts this check alone; the format of an ID and its use on two sockets are still
        // checked.
        if (!again && facts.boardsPassed.count(id))
            refuse(on + ": board " + id + " already passed job " + job.name + " revision " +
                   job.revision + " ('kvz journal --board " + id + "'; --again runs it again)");
    }
    if (job.board && job.board->required) {
        // Goes through the sockets of the run and not the given IDs, because here the missing ones
        // are wanted.
        for (const int line : lines) {
            if (!boards.count(line))
                refuse("socket " + std::to_string(line) + " has no board ID; job " + job.name +
                       " requires one for every board");
        }
    }
    if (exit != kOk) ctx.err << Who(command) << ": nothing was sent\n";
    return exit;
}

// Reads the journal for this job's hash and the given IDs only, then leaves the decision to the
// overload above.
int CheckBoards(Context& ctx, const char* command, const JobChoice& job, const BoardIds& boards,
                const std::set<int>& lines, bool again) {
    std::set<std::string> ids;
    for (const auto& [socket, id] : boards) ids.insert(id);
    const job::JournalFacts facts =
        job::ReadJournalFacts(journal::JournalPath(ctx.programFolder), job.job.sha256, {}, ids);
    return CheckBoards(ctx, command, job, boards, lines, facts, again);
}

// A null job means that no --job was given, so TakeJob has to run first. Both options are taken
// before the test, so that either of them without a job is reported.
int TakeBoardOptions(Context& ctx, const char* command, const JobChoice* job,
                     BoardOptions& options) {
    if (const int r = TakeBoards(ctx, command, options.boards); r != kOk) return r;
    options.again = TakeFlag(ctx.args, "again");
    if (!job && (!options.boards.empty() || options.again))
        return WrongCommandLine(ctx.err, command,
                                "board IDs name the boards of a job's run; give --job JOB");
    return kOk;
}

}  // namespace cli
