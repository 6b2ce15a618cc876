#include "operations/online_program.h"

#include <cstdio>

#include "base/operator.h"
#include "console/history_log.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
#include "operations/offline_load.h"
#include "operations/operation_log.h"

namespace operations {

formats::Status PreparePageImage(const std::string& motPath, const std::string& imagePath) {
    auto decision = formats::OpenPageImage(motPath, imagePath);
    if (!decision) return decision.error();
    if (!decision->reuse) {
        auto pages = formats::BuildPageImage(motPath, imagePath, decision->identity);
        if (!pages) return pages.error();
        // A file rewritten while it was read gives pages of neither version.
        auto after = formats::ReadSourceIdentity(motPath);
        if (!after || *after != decision->identity) {
            if (std::FILE* image = std::fopen(imagePath.c_str(), "wb")) std::fclose(image);
            return formats::Error{formats::ErrorKind::kBadContent, motPath, 0,
                                  "the file changed while it was being converted"};
        }
    }
    formats::PageImageReader reader;
    if (auto opened = reader.Open(imagePath); !opened) return opened.error();
    auto header = reader.ReadHeader();
    if (!header) return header.error();
    for (uint32_t i = 0; i < header->pageCount(); ++i) {
        if (auto page = reader.ReadNextPage(); !page) return page.error();
    }
    return formats::Ok();
}

ProgramResult ProgramTarget(OnlineProgramContext& ctx) {
    ProgramResult result;
    const plink::BridgeHandle handle = ctx.console.CurrentProgrammer;
    if (!plink::ConnectTarget(ctx.link, handle)) {
        plink::ResetProgrammer(ctx.link, handle, true);
        result.outcome = ProgramOutcome::ConnectFailed;
        return result;
    }

    const std::string imagePath = ctx.console.PathOf(console::kPageImageFile);
    for (;;) {
        auto chosen = ctx.host.ChooseFileToOpen(
            {"Select program file", "Motorola Format(*.mot)|*.mot", "", ""});
        if (!chosen) {
            plink::ResetProgrammer(ctx.link, handle, true);
            result.outcome = ProgramOutcome::NoFileChosen;
            return result;
        }
        ctx.console.motFilePath = *chosen;
        ctx.console.motFileTitle = FileTitle(*chosen);
        switch (formats::CheckHeader(*chosen)) {
            case formats::HeaderCheck::kCannotOpen:
                ctx.host.MessageBox(base::ErrorBox("Can not open selected file!"));
                ++result.filesRefused;
                continue;
            case formats::HeaderCheck::kNotSRecord:
                ctx.host.MessageBox(base::WarningBox("Selected file is not mot file."));
                ++result.filesRefused;
                continue;
            case formats::HeaderCheck::kOpened:
                break;
        }
        // Once 'P' is out the target takes whatever comes: a file that can not be
        // converted whole is refused now, not half way through the target.
        if (auto ready = PreparePageImage(*chosen, imagePath); !ready) {
            ctx.host.MessageBox(base::ErrorBox(ready.error().Message()));
            ++result.filesRefused;
            continue;
        }
        break;
    }

    if (!plink::SendProgramCommand(ctx.link, handle)) {
        plink::ResetProgrammer(ctx.link, handle, true);
        result.outcome = ProgramOutcome::CommandFailed;
        return result;
    }
    CFileDataDlg loading(ctx.host, ctx.link, ctx.console);
    loading.headerRetryLimit = ctx.headerRetryLimit;
    const int ended = loading.DoModal();
    result.ending = loading.ending();
    if (ended == ui::kIdOk) {
        result.outcome = ProgramOutcome::Programmed;
        ctx.host.MessageBox(base::InfoBox("Selected file is loaded to the programmer."));
        const OperationLogEntry entry{"On-line Program",      ctx.console.CurrentProgrammerSn,
                                      ctx.productText,        ctx.console.motFileTitle,
                                      "Program successfully", ctx.console.loadedIdText};
        WriteOperationLog(ctx.console, entry, ctx.logHeaderWritten,
                          ctx.localTime ? ctx.localTime() : console::LocalTimeNow());
    } else {
        result.outcome = ProgramOutcome::TransferFailed;
        ctx.host.MessageBox(base::InfoBox("Programming is canceled."));
    }
    plink::ResetProgrammer(ctx.link, handle, true);
    return result;
}

}  // namespace operations
