#include "operations/offline_load.h"

#include <cstdio>

#include "base/operator.h"
#include "formats/mcu_file.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
#include "operations/journal_entry.h"
#include "operations/operation_log.h"

namespace operations {

namespace {

constexpr const char* kSameFileQuestion =
    "The selected file has already existed in the programmer.\nReload anyway?\n\n"
    "* Click \"Yes\" to reload.\n\n* Click \"No\" to reload file name only.\n\n"
    "* Click \"Cancel\" to re-setting load information. ";

enum class FileCheck { Passed, Refused };

constexpr const char* kOutOfMap = "Selected file is out of MCU memory map!";

FileCheck CheckChosenFile(OfflineLoadContext& ctx, const std::string& path,
                          std::optional<formats::PreparedImage>& prepared) {
    formats::Error problem;
    switch (formats::CheckHeader(path, &problem)) {
        case formats::HeaderCheck::kCannotOpen:
            ctx.host.MessageBox(
                base::ErrorBox("Can not open selected file!\n" + problem.Message()));
            return FileCheck::Refused;
        case formats::HeaderCheck::kNotSRecord:
            ctx.host.MessageBox(
                base::WarningBox("Selected file is not mot file.\n" + problem.Message()));
            return FileCheck::Refused;
        case formats::HeaderCheck::kOpened:
            break;
    }
    const formats::MemoryMap map = OfflineMemoryMap(ctx.console, ctx.link.state.ProgrammerInfo);
    return CheckLoadData(ctx.host, ctx.console, map, prepared) ? FileCheck::Passed
                                                               : FileCheck::Refused;
}

}  // namespace

bool PrepareLoadData(ui::Host& host, const console::ConsoleState& console,
                     std::optional<formats::PreparedImage>& prepared) {
    prepared.reset();
    auto made =
        formats::PreparePageImage(console.motFilePath, console.PathOf(console::kPageImageFile));
    if (!made) {
        host.MessageBox(base::ErrorBox(made.error().Message()));
        return false;
    }
    prepared.emplace(std::move(*made));
    return true;
}

bool CheckLoadData(ui::Host& host, const console::ConsoleState& console,
                   const formats::MemoryMap& map, std::optional<formats::PreparedImage>& prepared) {
    const std::string& path = console.motFilePath;
    if (!PrepareLoadData(host, console, prepared)) return false;
    // A header of 0 pages is taken by the programmer and ends with status 0: the
    // run would pass with nothing written.
    if (prepared->contents.pageNumbers.empty()) {
        const formats::Error empty{formats::ErrorKind::kBadContent, path, 0,
                                   "the file has no data record (S1, S2 or S3), so there is no "
                                   "page to send"};
        host.MessageBox(base::WarningBox("Selected file holds no data.\n" + empty.Message()));
        prepared.reset();
        return false;
    }
    // A file without a second line has no data address: it reads as 0.
    auto first = formats::FirstDataAddress(path);
    const uint32_t a = first ? *first : 0;
    if (!((map.dataFlashStart != 0 && a >= map.dataFlashStart) || a >= map.userRomStart)) {
        host.MessageBox(base::ErrorBox(kOutOfMap));
        prepared.reset();
        return false;
    }
    // Every page, not only the first record: data past the product's memory would
    // be programmed into whatever answers at that address.
    if (auto outside = formats::FirstAddressOutside(prepared->contents.pageNumbers, map)) {
        char where[160];
        std::snprintf(where, sizeof where,
                      "\nThe data at 0x%06X lie outside the product's data flash and user ROM.",
                      *outside);
        host.MessageBox(base::ErrorBox(kOutOfMap + std::string(where)));
        prepared.reset();
        return false;
    }
    return true;
}

std::string FileTitle(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

formats::MemoryMap OfflineMemoryMap(const console::ConsoleState& console,
                                    const plink::InfoRecord& record) {
    return ProductMemoryMap(
        console, std::string(record.bytes.begin() + plink::InfoRecord::kProductNumber,
                             record.bytes.begin() + plink::InfoRecord::kProductNumber + 12));
}

formats::MemoryMap ProductMemoryMap(const console::ConsoleState& console, const std::string& name) {
    formats::MemoryMap map{console.dataFlashStart, console.dataFlashEnd, console.userRomStart,
                           console.userRomEnd};
    auto product = formats::FindProduct(console.SharePathOf(formats::kMcuFileName), name);
    if (product && *product) map = formats::ComputeMemoryMap(**product, console.userRomStart);
    return map;
}

LoadResult LoadFile(OfflineLoadContext& ctx) {
    auto& info = ctx.link.state.ProgrammerInfo;
    const plink::BridgeHandle handle = ctx.console.CurrentProgrammer;
    LoadResult result;
    if (info.bytes[plink::InfoRecord::kProductNumber] == 0xFF) {
        ctx.host.MessageBox(base::WarningBox("No product is selected."));
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(ctx.link, handle, true);
        result.outcome = LoadOutcome::NoProduct;
        return result;
    }

    formats::SourceIdentity identity;
    std::optional<formats::PreparedImage> prepared;
    for (;;) {
        auto chosen =
            ctx.host.ChooseFileToOpen({"Select load file", "Motorola Format(*.mot)|*.mot", "", ""});
        if (!chosen) return result;  // NoFileChosen; the programmer stays as it is
        ctx.console.motFilePath = *chosen;
        ctx.console.motFileTitle = FileTitle(*chosen);
        if (CheckChosenFile(ctx, *chosen, prepared) != FileCheck::Passed) continue;
        identity = prepared->identity;
        break;
    }
    ctx.paddedFileName = formats::PadNameField(ctx.console.motFileTitle, 16);

    base::Answer answer = base::Answer::Yes;
    if (identity.timeStamp == info.ModifyTime() && identity.size == info.FileSize()) {
        answer = ctx.host.MessageBox(
            {"INFO", kSameFileQuestion, base::Icon::Question, base::Buttons::YesNoCancel});
    }
    if (answer != base::Answer::Cancel && ctx.stopRequested && ctx.stopRequested())
        return result;  // NoFileChosen; nothing has reached the programmer
    if (answer == base::Answer::Cancel) {
        result.outcome = LoadOutcome::KeptAsIs;
    } else {
        std::copy(ctx.paddedFileName.begin(), ctx.paddedFileName.end(),
                  info.bytes.begin() + plink::InfoRecord::kFileName);
        // From here on the programmer's store is written: every ending is recorded.
        journal::Entry entry = BeginRecord(ctx.console, "load", ctx.host.clock());
        entry.record.product = TrimProduct(ctx.productText);
        entry.record.image = ImageOf(ctx.console.motFilePath, *prepared);
        const auto record = [&](int code, std::string text) {
            result.journalFailed =
                !FinishRecord(ctx.host, entry, code, std::move(text), "The load");
        };
        if (answer == base::Answer::No) {
            result.outcome =
                ctx.sendSettings(false) ? LoadOutcome::NameReloaded : LoadOutcome::SettingsFailed;
            if (result.outcome == LoadOutcome::NameReloaded) {
                ctx.host.MessageBox(base::InfoBox("File name reload is completed."));
                record(0, "File name reload is completed.");
            } else {
                record(1, "The settings could not be sent");
            }
        } else if (!ctx.sendSettings(true)) {
            result.outcome = LoadOutcome::SettingsFailed;
            record(1, "The settings could not be sent");
        } else {
            CFileDataDlg loading(ctx.host, ctx.link, ctx.console);
            loading.headerRetryLimit = ctx.headerRetryLimit;
            loading.UsePrepared(std::move(*prepared));
            const int ended = loading.DoModal();
            result.ending = loading.ending();
            if (ended == ui::kIdOk) {
                result.outcome = LoadOutcome::Loaded;
                ctx.host.MessageBox(base::InfoBox("Selected file is loaded to the programmer."));
                const OperationLogEntry logEntry{
                    "Off-line Load",     ctx.console.CurrentProgrammerSn,
                    ctx.productText,     ctx.paddedFileName,
                    "Load successfully", ctx.console.loadedIdText};
                result.logFailed = !LogOperation(ctx.host, ctx.console, logEntry,
                                                 ctx.logHeaderWritten, ctx.localTime, "The load");
                record(0, "Load successfully");
            } else if (loading.ending() == CFileDataDlg::Ending::Removed) {
                result.outcome = LoadOutcome::TransferFailed;
                record(1, EndingText(loading.ending()));
                return result;  // already told; nothing more can reach it
            } else {
                result.outcome = LoadOutcome::TransferFailed;
                record(1, EndingText(loading.ending()));
                ctx.host.MessageBox(base::WarningBox(
                    "File loading is canceled. The data store in the programmer is damaged.\n"
                    "Please reload again before use."));
                ctx.sendSettings(true);
            }
        }
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(ctx.link, handle, true);
    return result;
}

}  // namespace operations
