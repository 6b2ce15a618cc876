// kvz job: the production job file. create makes one from an S-record file and
// the settings a line needs; show tells what a job holds (never its ID code);
// check opens it as every program opens a job, with all its checks.
#include <chrono>
#include <ostream>

#include "cli/command.h"
#include "cli/job_options.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/settings_options.h"
#include "formats/mcu_file.h"
#include "job/job.h"
#include "journal/journal.h"
#include "operations/console_state.h"
#include "operations/settings.h"

namespace cli {
namespace {

// The name must be longer than the extension, so a bare ".kvzjob" is refused, and the size test
// also keeps the subtraction from wrapping around. For "line.kvzjob" the sizes are 11 and 7, so
// the comparison starts at position 4. It is case-sensitive: "line.KVZJOB" does not pass.
bool HasJobExtension(const std::string& path) {
    const std::string ext = job::kJobExtension;
    return path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
}

// The job folder of the settings file, when one is set.
std::string JobFolderOf(const Context& ctx) {
    return job::JobFolderSetting(ctx.programFolder + operations::kSettingsFile);
}

// JOB, the argument right after the action, as the usage writes it.
int TakeJobArgument(Context& ctx, const char* command, std::string& path) {
    // An argument that begins with '-' is an option, so JOB can not follow the options. The test
    // for an empty string comes before the look at its first character.
    if (ctx.args.empty() || ctx.args.front().empty() || ctx.args.front()[0] == '-')
        return WrongCommandLine(ctx.err, command, "JOB is needed");
    // The text is copied before the erase, which destroys the element. On a wrong extension path
    // stays set and the argument stays removed, so a caller must go by the returned code alone.
    path = ctx.args.front();
    ctx.args.erase(ctx.args.begin());
    if (!HasJobExtension(path))
        return WrongCommandLine(
            ctx.err, command, "the job file's name must end in " + std::string(job::kJobExtension));
    return kOk;
}

// The command line is judged first, then the product, then the job as a whole in MakeJob, and the
// file is written last. A refusal at an earlier step therefore leaves no job behind. The returned
// code tells the cases apart: wrong arguments, a refused job (kJobRefused) or a file that could
// not be written (kFailed).
int Create(Context& ctx) {
    // Two spellings of the same command: this one goes to the helpers that take a command's name,
    // who to the messages that begin with the program's name.
    const char* command = "job create";
    const std::string who = "kvz job create";
    std::string path;
    // JOB is read by its position, so it has to be taken before any option is removed from the
    // list.
    if (const int r = TakeJobArgument(ctx, command, path); r != kOk) return r;
    // An option that was not given leaves its optional unset. That is no error yet: the loop below
    // names the missing ones, while a missing pattern is allowed.
    std::optional<std::string> image, name, revision, pattern;
    if (const int r = TakeName(ctx.args, ctx.err, who, "image", image); r != kOk) return r;
    if (const int r = TakeName(ctx.args, ctx.err, who, "name", name); r != kOk) return r;
    if (const int r = TakeName(ctx.args, ctx.err, who, "revision", revision); r != kOk) return r;
    if (const int r = TakeName(ctx.args, ctx.err, who, "board-pattern", pattern); r != kOk)
        return r;
    const bool required = TakeFlag(ctx.args, "board-required");
    const bool force = TakeFlag(ctx.args, "force");
    // --product, the ID code and --power as every command takes them; a short ID
    // code is filled with FF only after the same question.
    SettingsOptions settings;
    if (const int r = TakeSettingsOptions(ctx, command, settings); r != kOk) return r;
    // The needed options are tested in this order and the first missing one is named, so a user
    // sees one message at a time. Each pair deduces to a bool and a const char*, which gives the
    // braced list the single element type it needs. A new mandatory option belongs in this list
    // before it is dereferenced below.
    for (auto [given, option] :
         {std::pair{image.has_value(), "--image"},
          std::pair{settings.product.has_value(), "--product"},
          std::pair{settings.power.has_value(), "--power"},
          std::pair{settings.id.has_value(), "--id or --id-file"},
          std::pair{name.has_value(), "--name"}, std::pair{revision.has_value(), "--revision"}}) {
        if (!given) return WrongCommandLine(ctx.err, command, std::string(option) + " is missing");
    }
    // The reverse is allowed: a pattern without --board-required makes board IDs optional, but an
    // ID that is given still has to match.
    if (required && !pattern)
        return WrongCommandLine(ctx.err, command, "--board-required needs --board-pattern");
    // These three may be dereferenced because the loop above returned when one of them was unset.
    // The references point into settings, which lives until the end of the function.
    const std::string& product = *settings.product;
    const uint8_t power = *settings.power;
    const operations::IdInput& code = *settings.id;
    // The lookup chooses the exit code through this pointer. The product it finds is not kept,
    // since the request carries the name and MakeJob gets the product list itself.
    int exit = kOk;
    if (!FindNamedProduct(ctx, command, product, &exit)) return exit;

    job::JobRequest request;
    request.name = *name;
    request.revision = *revision;
    request.product = product;
    request.power = power;
    request.idCode = code.text;
    request.imagePath = *image;
    // Without a pattern the board rule stays unset, which is how Show later tells "not named" from
    // "optional".
    if (pattern) request.board = job::BoardRule{required, *pattern};
    // Login name, time and program version are taken here and not from the command line, so the
    // job records who made it, when and with what.
    request.user = journal::LoginName();
    request.time = journal::FormatTime(std::chrono::system_clock::now());
    request.version = journal::ProgramVersion();
    auto made = job::MakeJob(request, *ctx.Products());
    if (!made) {
        // Nothing has touched the disk at this point, so the message can say that no job was
        // written.
        ctx.err << who << ": refused " << made.error().Message() << "; no job was written\n";
        return kJobRefused;
    }
    // The flag decides whether an existing file may be replaced. The hint about --force is added
    // to any write error when the flag was absent, whatever the cause was.
    if (auto written = job::WriteJob(path, *made, force); !written) {
        ctx.err << who << ": can not write " << written.error().Message()
                << (force ? "" : " (--force replaces an existing job)") << "\n";
        return kFailed;
    }
    if (ctx.json) {
        ctx.out << Dump(Json{{"job", Text(path)}, {"sha256", Text(made->sha256)}}) << "\n";
    } else {
        ctx.out << path << ": job " << made->name << " revision " << made->revision << ", "
                << made->image.pages << " pages, SHA-256 " << made->sha256 << "\n";
    }
    return kOk;
}

// Opens the job as the programs do: from the job folder only when one is set.
int OpenForCommand(Context& ctx, const char* command, job::Job& opened, std::string& path) {
    // Shared by show and check. The argument list must hold JOB and nothing else, and the two
    // output parameters are complete only when kOk is returned. A job that is refused has been
    // reported here already, so the callers just pass the code on.
    if (const int r = TakeJobArgument(ctx, command, path); r != kOk) return r;
    if (const int r = RefuseRest(ctx.args, ctx.err, command); r != kOk) return r;
    auto result = job::OpenJob(path, *ctx.Products(), JobFolderOf(ctx));
    if (!result) {
        ctx.err << "kvz " << command << ": refused " << result.error().Message() << "\n";
        return kJobRefused;
    }
    opened = std::move(*result);
    return kOk;
}

// The fields are listed one by one, and idCode is not among them. A field added to the job does
// not appear here by itself, in either form of output, and must be weighed before it is added.
int Show(Context& ctx) {
    job::Job opened;
    std::string path;
    if (const int r = OpenForCommand(ctx, "job show", opened, path); r != kOk) return r;
    if (ctx.json) {
        // The key board_id is present in each object: it is null for a job without a rule, so a
        // reader of the JSON need not test for a missing key.
        Json board = nullptr;
        if (opened.board)
            board = Json{{"required", opened.board->required},
                         {"pattern", Text(opened.board->pattern)}};
        ctx.out << Dump(Json{{"job", Text(path)},
                             {"name", Text(opened.name)},
                             {"revision", Text(opened.revision)},
                             {"product", Text(opened.product)},
                             {"power", operations::PowerIniText(opened.power)},
                             {"image", Json{{"file", Text(opened.image.file)},
                                            {"sha256", opened.image.sha256},
                                            {"size", opened.image.size},
                                            {"pages", opened.image.pages}}},
                             {"board_id", board},
                             {"made", Json{{"user", Text(opened.user)},
                                           {"time", Text(opened.time)},
                                           {"version", Text(opened.version)}}},
                             {"sha256", opened.sha256}})
                << "\n";
        return kOk;
    }
    // Names and other free texts come from the job file, so they pass through TerminalText before
    // they reach the screen.
    ctx.out << "Job:         " << TerminalText(opened.name) << "\n"
            << "Revision:    " << TerminalText(opened.revision) << "\n"
            << "Product:     " << opened.product << "\n"
            << "Power:       " << operations::PowerText(opened.power) << "\n"
            << "Image:       " << TerminalText(opened.image.file) << ", " << opened.image.size
            << " bytes, " << opened.image.pages << " pages\n"
            << "Image SHA-256: " << opened.image.sha256 << "\n"
            << "Board IDs:   ";
    if (opened.board) {
        ctx.out << (opened.board->required ? "required" : "optional") << ", matching "
                << TerminalText(opened.board->pattern) << "\n";
    } else {
        ctx.out << "not named\n";
    }
    ctx.out << "Made:        by " << TerminalText(opened.user) << " at " << opened.time
            << " with kvz " << TerminalText(opened.version) << "\n"
            << "Job SHA-256: " << opened.sha256 << "\n";
    return kOk;
}

// Opening the job is the whole check, so there is no further test here. An unsound job has already
// returned with a message on standard error, which is why the object below has no case with sound
// false.
int Check(Context& ctx) {
    job::Job opened;
    std::string path;
    if (const int r = OpenForCommand(ctx, "job check", opened, path); r != kOk) return r;
    if (ctx.json) {
        ctx.out << Dump(Json{{"job", Text(path)}, {"sound", true}, {"sha256", opened.sha256}})
                << "\n";
    } else {
        ctx.out << path << ": sound (" << TerminalText(opened.name) << " revision "
                << TerminalText(opened.revision) << ", SHA-256 " << opened.sha256 << ")\n";
    }
    return kOk;
}

int RunJob(Context& ctx) {
    // The test also protects the front() below, which needs a list that is not empty.
    if (ctx.args.empty()) return WrongCommandLine(ctx.err, "job", "say create, show or check");
    const std::string action = ctx.args.front();
    // The action word is removed so that each action finds its JOB at the front of the list.
    ctx.args.erase(ctx.args.begin());
    // This start value stands for an unknown action: no branch changes it, so the usage is printed
    // below, after the message that names the word.
    int r = kUsage;
    if (action == "create") {
        r = Create(ctx);
    } else if (action == "show") {
        r = Show(ctx);
    } else if (action == "check") {
        r = Check(ctx);
    } else {
        ctx.err << "kvz job: no action \"" << action << "\"\n";
    }
    // The actions share the command's usage.
    if (r == kUsage) WrongCommandLine(ctx.err, "job");
    return r;
}

// KVZ_POWER_HELP and KVZ_ID_HELP are joined to their neighbours as adjacent string literals, so
// both must expand to literals. The text lists the exit codes that the actions return and must be
// kept in step with them.
const Registrar registrar(Command{
    "job",
    "make, show and check production jobs (*.kvzjob)",
    "usage: kvz job create JOB --image FILE --product NAME --power 0|3|5\n"
    "                      (--id-file FILE | --id -) --name TEXT --revision TEXT\n"
    "                      [--board-pattern REGEX] [--board-required] [--force]\n"
    "       kvz job show JOB [--json]\n"
    "       kvz job check JOB\n\n"
    "A job is one file (its name ends in .kvzjob) that holds everything a line needs:\n"
    "the S-record image itself (not a path), its SHA-256, size and pages, the\n"
    "product, the power output, the ID code, optionally the rule for board IDs, who\n"
    "made it, when and with which version, and a SHA-256 over all of it. It holds the\n"
    "ID code, so it is written with mode 600.\n\n"
    "create   checks the image as 'kvz load' does (S-records that give pages, all\n"
    "         inside the product's memory map) and writes JOB. An existing JOB is\n"
    "         kept unless --force is given.\n"
    "  --image FILE     the S-record file the job carries\n"
    "  --product NAME   product of MCUType.mcu ('kvz products')\n" KVZ_POWER_HELP KVZ_ID_HELP
    "  --name TEXT      the job's name; --revision TEXT its revision\n"
    "  --board-pattern REGEX   the pattern (ECMAScript, at most 200 characters) every\n"
    "                   board ID of a run must match whole\n"
    "  --board-required every board of a run must have its ID\n"
    "show     prints what the job holds, all but the ID code (--json: one object).\n"
    "check    opens JOB as every program opens a job and says whether it is sound.\n\n"
    "A job is checked whole whenever it is opened: its own SHA-256 (a job edited by\n"
    "hand is refused), the image's SHA-256, size and pages, the product in\n"
    "MCUType.mcu, the image inside the product's memory map, the ID code, the power\n"
    "output and the board-ID pattern. A job file that is not yours, or that your\n"
    "group or others may read, is refused.\n\n"
    "Approved jobs: when JobFolder= in section [Production] of the settings file\n"
    "names a folder, jobs are opened only from that folder (a path that resolves\n"
    "elsewhere is refused), and the folder and its jobs must belong to another user\n"
    "(the engineer who approves them by putting them there): a folder or a job the\n"
    "user running the station owns or may write, or one anybody may write, is\n"
    "refused.\n"
    "There a job may be readable by its group (the station's), never by others.\n\n"
    "A line runs a job with --job JOB on kvz load, kvz program and kvz epv (see\n"
    "their help): kvz load --job JOB --programmers all, then kvz epv --job JOB\n"
    "--boards-from FILE starts only the programmers that hold the job, each board\n"
    "named in its record ('kvz journal --board ID', 'kvz stats --job NAME').\n\n"
    "Exit codes: 0 done (check: the job is sound); 1 the job could not be written\n"
    "(one exists already without --force); 2 wrong command line or unknown product;\n"
    "4 the job (for create, the image) is refused, the file and the reason named.\n",
    RunJob,
});

}  // namespace
}  // namespace cli
