#pragma once
// --job JOB on kvz load, program and epv, and the board IDs of a run
// (--boards, --boards-from, --again): the job opened as every program opens one,
// in place of FILE, --product, --power and the ID code, which it excludes.
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cli/command.h"
#include "cli/programmer_list.h"
#include "cli/settings_options.h"
#include "job/handshake.h"
#include "job/image_file.h"
#include "job/job.h"
#include "journal/journal.h"

namespace cli {

// The help of --job and the board IDs, shared by the commands that take them.
#define KVZ_JOB_HELP                                                                \
    "  --job JOB        run from the production job JOB (kvz help job): its\n"      \
    "                   image, product, power output and ID code, in place of\n"    \
    "                   FILE.mot, --product, --power and the ID options, which\n"   \
    "                   it excludes. With JobFolder= set in [Production] of the\n"  \
    "                   settings file, only a job of that folder opens. A job\n"    \
    "                   that does not open whole (digest, image, product, memory\n" \
    "                   map, ID code, permissions) is refused, exit 4, before\n"    \
    "                   any programmer is opened.\n"
#define KVZ_BOARDS_HELP                                                              \
    "  --boards N=ID,...  the board on socket N (its barcode), with --job; its\n"    \
    "                   record carries it ('kvz journal --board ID')\n"              \
    "  --boards-from FILE|-  the same from a file or standard input: a socket\n"     \
    "                   and an ID a line (\"3 DU-0417\", \"3=DU-0417\" or\n"         \
    "                   \"3,DU-0417\"; # begins a comment)\n"                        \
    "  --again          run a board that already passed this job\n"                  \
    "Board IDs are checked before anything is sent, exit 2 naming each fault: a\n"   \
    "socket that is not one of the run, an ID empty, longer than 64 characters,\n"   \
    "not printable ASCII or not matching the job's pattern, an ID twice, a socket\n" \
    "without an ID when the job requires them, an ID that already passed this job\n" \
    "(unless --again).\n"

inline constexpr int kJobRefused = 4;  // the job, or the file it holds, is refused

// An opened job and its S-record image written out (job::ImageFile) for the
// load's and the program's own steps.
class JobChoice {
public:
    job::Job job;
    std::string path;       // the job file
    std::string imageFile;  // the image written out

    journal::JobRef Ref() const { return {job.name, job.revision, job.sha256}; }
    // The job's product, power output and ID code as the options would give them.
    SettingsOptions Settings() const;

private:
    friend int TakeJob(Context&, const char*, std::unique_ptr<JobChoice>&);
    std::unique_ptr<job::ImageFile> image_;
};

// Takes --job JOB from ctx.args. Without it, kOk and `choice` empty. With it, the
// options it excludes (FILE is left for the caller to refuse) are a wrong command
// line; a job that does not open whole is kJobRefused after naming it and why;
// an image that can not be written out is kFailed.
int TakeJob(Context& ctx, const char* command, std::unique_ptr<JobChoice>& choice);

// Board IDs by socket (line number).
using BoardIds = std::map<int, std::string>;

// Takes --boards N=ID,N=ID and --boards-from FILE|- (a socket number and an ID
// per line, separated by blanks, '=', ',' or ';'; blank lines and lines
// beginning with '#' are passed over). kOk, or kUsage after naming what is wrong
// (a socket that is no number, a socket twice).
int TakeBoards(Context& ctx, const char* command, BoardIds& boards);

// The board IDs of a run on the checked `lines` of `job`, before anything is
// sent: every socket one of the run, every ID fit for the job and once in the
// run, one on every checked line when the job requires them, none that already
// passed this job unless `again`. kOk, or kUsage after naming each that is not.
int CheckBoards(Context& ctx, const char* command, const JobChoice& job, const BoardIds& boards,
                const std::set<int>& lines, const job::JournalFacts& facts, bool again);

// CheckBoards with the journal read for the boards that passed the job already.
int CheckBoards(Context& ctx, const char* command, const JobChoice& job, const BoardIds& boards,
                const std::set<int>& lines, bool again);

// The board IDs and --again of a command that takes them: refused without --job.
struct BoardOptions {
    BoardIds boards;
    bool again = false;
};
int TakeBoardOptions(Context& ctx, const char* command, const JobChoice* job,
                     BoardOptions& options);

// Loads the job into the programmers of `list`, side by side, as
// kvz load --job --programmers does (its lines on stderr): the exit of that load.
int LoadJobInto(Context& ctx, const ProgrammerList& list, const JobChoice& job);

}  // namespace cli
