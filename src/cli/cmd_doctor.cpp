// kvz doctor: what stands between this computer and a working station, each line
// OK or a finding with its fix.
#include <cstdlib>
#include <ostream>

#include "app/environment.h"
#include "cli/command.h"
#include "cli/doctor.h"
#include "cli/json.h"
#include "operations/console_state.h"

namespace cli {
namespace {

// An unset variable and one set to nothing both come back as "", so callers can not tell them
// apart; the test is needed because a std::string can not be built from a null pointer.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// These words are the "status" values of the JSON output and are listed in the help text below, so
// a change here has to be made there too.
const char* Label(Severity severity) {
    switch (severity) {
        case Severity::Ok:
            return "ok";
        case Severity::Warn:
            return "warn";
        case Severity::Block:
            return "block";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// Gathers the folders, files and environment values into one DoctorInputs, has Diagnose turn them
// into findings, counts these by severity and prints them as JSON or text. Both forms and the exit
// code rest on the same two counts.
int RunDoctor(Context& ctx) {
    if (const int r = RefuseRest(ctx.args, ctx.err, "doctor"); r != kOk) return r;
    DoctorInputs inputs;
    // Taken from the environment, so a test can point the checks at a fake system tree.
    inputs.root = base::SystemRoot::FromEnvironment();
    inputs.dataFolder = ctx.programFolder;
    inputs.mcuFile = ctx.McuFilePath();
    // Has to end in '/', as the relative rule path is appended without a separator:
    // "/usr/share/kvz/" leads to "/usr/share/kvz/../../lib/udev/rules.d/", which is
    // /usr/lib/udev/rules.d/.
    const std::string share = ctx.shareFolder.empty() ? ctx.programFolder : ctx.shareFolder;
    inputs.manualFile = share + operations::kUserManualFile;
    // An installation under a prefix puts the rule at <prefix>/lib/udev/rules.d.
    inputs.installedRule = share + "../../lib/udev/rules.d/" + kUdevRuleName;
    inputs.simFolder = ctx.simFolder;
    inputs.traceFile = app::ChoiceFromEnvironment().traceFile;
    inputs.path = Variable("PATH");
    inputs.home = Variable("HOME");
    inputs.xdgConfigHome = Variable("XDG_CONFIG_HOME");
    const std::vector<Finding> findings = Diagnose(inputs);

    // Findings of severity Ok enter neither count.
    int blocking = 0, warnings = 0;
    for (const auto& finding : findings) {
        blocking += finding.severity == Severity::Block ? 1 : 0;
        warnings += finding.severity == Severity::Warn ? 1 : 0;
    }
    if (ctx.json) {
        Json checks = Json::array();
        for (const Finding& f : findings) {
            Json check = {{"check", Text(f.check)},
                          {"status", Text(Label(f.severity))},
                          {"text", Text(f.text)}};
            // A finding without a fix has no "fix" key at all, rather than an empty one; a reader
            // of the JSON must expect that.
            if (!f.fix.empty()) check["fix"] = Text(f.fix);
            checks.push_back(std::move(check));
        }
        // "ok" depends on the blocking count alone: no block and two warnings give true, in step
        // with exit code kOk.
        ctx.out << Dump({{"ok", blocking == 0},
                         {"blocking", blocking},
                         {"warnings", warnings},
                         {"checks", std::move(checks)}})
                << "\n";
    } else {
        for (const auto& f : findings) {
            // Each head is six characters wide, the indent of the "fix:" line below, so the texts
            // and their fixes line up.
            const char* head = f.severity == Severity::Ok     ? "OK    "
                               : f.severity == Severity::Warn ? "WARN  "
                                                              : "BLOCK ";
            ctx.out << head << TerminalText(f.text) << "\n";
            if (!f.fix.empty()) ctx.out << "      fix: " << TerminalText(f.fix) << "\n";
        }
        // The sentence is put together in pieces: one block and two warnings print "1 finding
        // blocks work (2 warnings).", and none of either prints "Nothing blocks work.".
        if (blocking == 0) {
            ctx.out << "Nothing blocks work";
        } else {
            ctx.out << blocking << (blocking == 1 ? " finding blocks" : " findings block")
                    << " work";
        }
        if (warnings > 0)
            ctx.out << " (" << warnings << (warnings == 1 ? " warning)" : " warnings)");
        ctx.out << ".\n";
    }
    // Warnings never fail the command, so a script can use the exit code as the answer to whether
    // work is possible.
    return blocking == 0 ? kOk : kFailed;
}

// The help text spells out the JSON keys and the exit codes that RunDoctor produces; nothing ties
// the two together, so they have to be changed together.
const Registrar registrar({
    "doctor",
    "check this computer for what stops a real station from working",
    "usage: kvz doctor [--json]\n\n"
    "Checks, without opening any port, what people meet with USB programmers on\n"
    "Linux, and prints one line per check: OK, WARN (work goes on) or BLOCK (a\n"
    "programmer or the programs can not be used), each finding followed by its fix:\n"
    "  - programmers seen on USB (5f1e:0c31), by USB port path and serial number;\n"
    "    the serial driver bound (cp210x) and the terminal device (/dev/ttyUSBn);\n"
    "  - whether you may open each port, and which group or udev rule gives access;\n"
    "  - whether the udev rule (60-brisko-programmer.rules) is installed;\n"
    "  - ModemManager or brltty running, which could claim a port;\n"
    "  - a port held open by another process (its pid and name);\n"
    "  - the data folder (BRISKO_DATA) writable and yours alone (neither its group\n"
    "    nor others may write in it), and the trace\n"
    "    file of BRISKO_TRACE one the programs accept;\n"
    "  - MCUType.mcu and the manual found;\n"
    "  - xdg-open and a PDF and a text viewer for Help and Log (the console's Log\n"
    "    and Help name the same missing viewer and its package when they fail).\n"
    "It runs even when the data folder or the trace file is refused, to say why. --json prints\n"
    "{\"ok\", \"blocking\", \"warnings\", \"checks\": [{\"check\", \"status\" (ok, warn or\n"
    "block), \"text\", \"fix\"}]}.\n\n"
    "Processes of other users can only be looked into as root; the count of those\n"
    "not looked into is shown.\n\n"
    "Exit codes: 0 nothing blocks work (warnings may remain); 1 at least one\n"
    "finding blocks work.\n",
    RunDoctor,
    false,
});

}  // namespace
}  // namespace cli
