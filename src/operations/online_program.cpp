/*
 * Runs an on-line programming operation from connecting the target to the reset that ends it.
 * ProgramTarget connects, repeats the file choice until one passes the checks or the dialog is
 * cancelled, then moves the prepared image into a request. RunOnlineProgram opens a journal
 * record, sends the program command, gives the image to the transfer runner and turns the ending
 * into an outcome, records and messages. Both work on the same link and console state by
 * reference. Once a connect was tried, leaving goes through a programmer reset, except when the
 * programmer was removed.
 */
#include "operations/online_program.h"

#include <optional>

#include "base/operator.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
#include "operations/history_log.h"
#include "operations/journal_entry.h"
#include "operations/offline_load.h"
#include "operations/operation_log.h"

namespace operations {

ProgramResult ProgramTarget(OnlineProgramContext& ctx) {
    ProgramResult result;
    const plink::BridgeHandle handle = ctx.console.CurrentProgrammer;
    if (!plink::ConnectTarget(ctx.link, handle)) {
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(ctx.link, handle, true);
        result.outcome = ProgramOutcome::ConnectFailed;
        return result;
    }

    // Filled by CheckLoadData. The loop is left by break only after that check returned true,
    // which is what lets the code below dereference it without a test.
    std::optional<formats::PreparedImage> prepared;
    // A refused file leads back to the dialog, so the only ways out are a good file or a cancel.
    // Two bad files followed by a cancel give NoFileChosen with filesRefused at 2.
    for (;;) {
        auto chosen = ctx.host.ChooseFileToOpen(
            {"Select program file", "Motorola Format(*.mot)|*.mot", "", "", std::nullopt});
        if (!chosen) {
            // Shows its own failure; the operation ends here either way.
            (void)plink::ResetProgrammer(ctx.link, handle, true);
            result.outcome = ProgramOutcome::NoFileChosen;
            return result;
        }
        // Stored before the checks because CheckLoadData receives the console and not the path.
        // The journal and the history log later take path and title from here too, so a refused
        // choice stays in place until the next one overwrites it.
        ctx.console.motFilePath = *chosen;
        ctx.console.motFileTitle = FileTitle(*chosen);
        if (auto problem = CheckFileHeader(*chosen)) {
            ctx.host.MessageBox(*problem);
            ++result.filesRefused;
            continue;
        }
        // Once 'P' is out the target takes whatever comes: a file that can not be
        // converted whole, that gives no page, or whose data lie outside the
        // product is refused now, not half way through the target.
        const formats::MemoryMap map =
            ProductMemoryMap(ctx.console, ctx.link.state.SelectedProduct);
        if (!CheckLoadData(ctx.host, ctx.console, map, prepared)) {
            ++result.filesRefused;
            continue;
        }
        break;
    }

    // Last exit before the program command goes out. The refusal count gathered so far is still
    // returned with the result.
    if (ctx.stopRequested && ctx.stopRequested()) {
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(ctx.link, handle, true);
        result.outcome = ProgramOutcome::NoFileChosen;
        return result;
    }
    // The image is moved out, so `prepared` must not be used after this. Link, console and the
    // header flag are references and the message lambda captures ctx, so the request must not
    // outlive ctx.
    OnlineProgramRequest request{
        ctx.link,
        ctx.console,
        std::move(*prepared),
        ctx.productText,
        LoadingDialogRunner(ctx.host, ctx.link, ctx.console, ctx.headerRetryLimit),
        ctx.logHeaderWritten,
        ctx.localTime,
        [&ctx](const base::Message& m) { ctx.host.MessageBox(m); }};
    const OnlineProgramDone done = RunOnlineProgram(request);
    result.outcome = done.kind;
    result.ending = done.ending;
    // A lost log or journal entry does not alter the outcome: a run can be Programmed with both
    // flags set.
    result.logFailed = !done.logFailure.empty();
    result.journalFailed = !done.journalFailure.empty();
    return result;
}

std::string ProgramNotDoneText(TransferEnding ending) {
    std::string text = "Programming is canceled.";
    // A time-out gives both lines, an operator's cancel only the first. Removed does not get here
    // from RunOnlineProgram, which returns before asking for this text.
    if (ending != TransferEnding::Cancelled)
        text += "\nNobody cancelled it: the run stopped because of the failure above.";
    return text;
}

OnlineProgramDone RunOnlineProgram(OnlineProgramRequest& request) {
    plink::Link& link = request.link;
    ConsoleState& console = request.console;
    const plink::BridgeHandle handle = console.CurrentProgrammer;
    const auto show = [&request](const base::Message& message) {
        if (request.show) request.show(message);
    };
    OnlineProgramDone done;
    // From 'P' on the target is written: every ending is recorded.
    journal::Entry entry = BeginRecord(console, "program", link.clock);
    entry.record.product = TrimProduct(link.state.SelectedProduct);
    // Must be read before the image is moved into the transfer below.
    entry.record.image = ImageOf(console.motFilePath, request.image);
    // Completes the journal entry, with code 0 for a loaded target and 1 for the failures. If that
    // fails, the reason is kept and shown, but `kind` keeps the value the run gave it.
    const auto record = [&](int code, std::string text) {
        std::string why;
        if (entry.Finish(code, std::move(text), &why)) return;
        done.journalFailure = JournalFailureText("The program", why);
        show(base::ErrorBox(done.journalFailure));
    };
    if (!plink::SendProgramCommand(link, handle)) {
        record(1, "The program command could not be sent");
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(link, handle, true);
        done.kind = ProgramOutcome::CommandFailed;
        done.outcome.reason = "The program command could not be sent";
        return done;
    }
    const TransferDone transfer = request.transfer(std::move(request.image));
    done.ending = transfer.ending;
    done.outcome = transfer.outcome;
    // Overrides the transfer's own answer, which is true only once a header step got through. The
    // program command is already out here, so even a file error at the first header counts as
    // written.
    done.outcome.wrote = true;
    if (transfer.ending == TransferEnding::Loaded) {
        done.kind = ProgramOutcome::Programmed;
        show(base::InfoBox("Selected file is loaded to the programmer."));
        const OperationLogEntry logEntry{"On-line Program",      console.CurrentProgrammerSn,
                                         request.productText,    console.motFileTitle,
                                         "Program successfully", console.loadedIdText};
        std::string why;
        // Only Failed is a problem; NotAsked means the settings do not want a log and passes
        // silently.
        if (WriteOperationLog(console, logEntry, request.logHeaderWritten,
                              request.localTime ? request.localTime() : LocalTimeNow(), &why,
                              &link.clock) == LogWrite::Failed) {
            done.logFailure =
                HistoryLogFailureText(console.PathOf(kHistoryLogFile), why, "The program");
            show(base::ErrorBox(done.logFailure));
        }
        // Recorded as a success even when the history log entry was lost, since the target itself
        // was programmed.
        record(0, "Program successfully");
    } else if (transfer.ending == TransferEnding::Removed) {
        done.kind = ProgramOutcome::TransferFailed;
        record(1, EndingText(transfer.ending));
        return done;  // already told; nothing more can reach it
    } else {
        done.kind = ProgramOutcome::TransferFailed;
        record(1, EndingText(transfer.ending));
        show(base::InfoBox(ProgramNotDoneText(transfer.ending)));
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link, handle, true);
    return done;
}

}  // namespace operations
