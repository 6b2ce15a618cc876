#include "operations/online_program.h"

#include <optional>

#include "base/operator.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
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

    std::optional<formats::PreparedImage> prepared;
    for (;;) {
        auto chosen = ctx.host.ChooseFileToOpen(
            {"Select program file", "Motorola Format(*.mot)|*.mot", "", ""});
        if (!chosen) {
            // Shows its own failure; the operation ends here either way.
            (void)plink::ResetProgrammer(ctx.link, handle, true);
            result.outcome = ProgramOutcome::NoFileChosen;
            return result;
        }
        ctx.console.motFilePath = *chosen;
        ctx.console.motFileTitle = FileTitle(*chosen);
        formats::Error problem;
        switch (formats::CheckHeader(*chosen, &problem)) {
            case formats::HeaderCheck::kCannotOpen:
                ctx.host.MessageBox(
                    base::ErrorBox("Can not open selected file!\n" + problem.Message()));
                ++result.filesRefused;
                continue;
            case formats::HeaderCheck::kNotSRecord:
                ctx.host.MessageBox(
                    base::WarningBox("Selected file is not mot file.\n" + problem.Message()));
                ++result.filesRefused;
                continue;
            case formats::HeaderCheck::kOpened:
                break;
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

    if (ctx.stopRequested && ctx.stopRequested()) {
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(ctx.link, handle, true);
        result.outcome = ProgramOutcome::NoFileChosen;
        return result;
    }
    // From 'P' on the target is written: every ending is recorded.
    journal::Entry entry = BeginRecord(ctx.console, "program", ctx.host.clock());
    entry.record.product = TrimProduct(ctx.link.state.SelectedProduct);
    entry.record.image = ImageOf(ctx.console.motFilePath, *prepared);
    const auto record = [&](int code, std::string text) {
        result.journalFailed = !FinishRecord(ctx.host, entry, code, std::move(text), "The program");
    };
    if (!plink::SendProgramCommand(ctx.link, handle)) {
        record(1, "The program command could not be sent");
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(ctx.link, handle, true);
        result.outcome = ProgramOutcome::CommandFailed;
        return result;
    }
    CFileDataDlg loading(ctx.host, ctx.link, ctx.console);
    loading.headerRetryLimit = ctx.headerRetryLimit;
    loading.UsePrepared(std::move(*prepared));
    const int ended = loading.DoModal();
    result.ending = loading.ending();
    if (ended == ui::kIdOk) {
        result.outcome = ProgramOutcome::Programmed;
        ctx.host.MessageBox(base::InfoBox("Selected file is loaded to the programmer."));
        const OperationLogEntry logEntry{"On-line Program",      ctx.console.CurrentProgrammerSn,
                                         ctx.productText,        ctx.console.motFileTitle,
                                         "Program successfully", ctx.console.loadedIdText};
        result.logFailed = !LogOperation(ctx.host, ctx.console, logEntry, ctx.logHeaderWritten,
                                         ctx.localTime, "The program");
        record(0, "Program successfully");
    } else if (loading.ending() == CFileDataDlg::Ending::Removed) {
        result.outcome = ProgramOutcome::TransferFailed;
        record(1, EndingText(loading.ending()));
        return result;  // already told; nothing more can reach it
    } else {
        result.outcome = ProgramOutcome::TransferFailed;
        record(1, EndingText(loading.ending()));
        ctx.host.MessageBox(base::InfoBox("Programming is canceled."));
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(ctx.link, handle, true);
    return result;
}

}  // namespace operations
