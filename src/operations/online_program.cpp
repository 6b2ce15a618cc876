#include "operations/online_program.h"

#include <optional>

#include "base/operator.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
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
    if (!plink::SendProgramCommand(ctx.link, handle)) {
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
        const OperationLogEntry entry{"On-line Program",      ctx.console.CurrentProgrammerSn,
                                      ctx.productText,        ctx.console.motFileTitle,
                                      "Program successfully", ctx.console.loadedIdText};
        result.logFailed = !LogOperation(ctx.host, ctx.console, entry, ctx.logHeaderWritten,
                                         ctx.localTime, "The program");
    } else if (loading.ending() == CFileDataDlg::Ending::Removed) {
        result.outcome = ProgramOutcome::TransferFailed;
        return result;  // already told; nothing more can reach it
    } else {
        result.outcome = ProgramOutcome::TransferFailed;
        ctx.host.MessageBox(base::InfoBox("Programming is canceled."));
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(ctx.link, handle, true);
    return result;
}

}  // namespace operations
