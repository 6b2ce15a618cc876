/*
 * Takes a chosen S-record file through its checks and loads it into the programmer. LoadFile asks
 * for a file until one passes, then hands the prepared image to RunOfflineLoad, which sends the
 * settings, runs the transfer and records the result in the log and the journal. The image travels
 * in an optional that is filled only by a successful preparation and emptied again on refusal. The
 * checks work on console.motFilePath, so that has to be set before they run.
 */
#include "operations/offline_load.h"

#include <cstdio>

#include "base/operator.h"
#include "formats/mcu_file.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
#include "operations/history_log.h"
#include "operations/journal_entry.h"
#include "operations/operation_log.h"

namespace operations {

namespace {

enum class FileCheck { Passed, Refused };

constexpr const char* kOutOfMap = "Selected file is out of MCU memory map!";

// The header is looked at first, so a file of the wrong kind is refused before any conversion. The
// header check uses `path` while the data check reads console.motFilePath, so the caller must have
// set both to the same file. Every refusal has already been shown when this returns.
FileCheck CheckChosenFile(OfflineLoadContext& ctx, const std::string& path,
                          std::optional<formats::PreparedImage>& prepared) {
    if (auto problem = CheckFileHeader(path)) {
        ctx.host.MessageBox(*problem);
        return FileCheck::Refused;
    }
    const formats::MemoryMap map = OfflineMemoryMap(ctx.console, ctx.link.state.ProgrammerInfo);
    return CheckLoadData(ctx.host, ctx.console, map, prepared) ? FileCheck::Passed
                                                               : FileCheck::Refused;
}

}  // namespace

bool PrepareLoadData(ui::Host& host, const ConsoleState& console,
                     std::optional<formats::PreparedImage>& prepared) {
    // Emptied first, so that a failure can not leave the image of an earlier file behind.
    prepared.reset();
    // A console that supplies a shared page image is asked for it; otherwise the file is converted
    // into the console's own page image file.
    auto made = console.sharedPageImage ? console.sharedPageImage()
                                        : formats::PreparePageImage(console.motFilePath,
                                                                    console.PathOf(kPageImageFile));
    if (!made) {
        host.MessageBox(base::ErrorBox(made.error().Message()));
        return false;
    }
    prepared.emplace(std::move(*made));
    return true;
}

// Returns the refusal instead of showing it, so the caller decides where it appears; nullopt means
// the file may go on to conversion.
std::optional<base::Message> CheckFileHeader(const std::string& path) {
    formats::Error problem;
    switch (formats::CheckHeader(path, &problem)) {
        case formats::HeaderCheck::kCannotOpen:
            return base::ErrorBox("Can not open selected file!\n" + problem.Message());
        case formats::HeaderCheck::kNotSRecord:
            return base::WarningBox("Selected file is not mot file.\n" + problem.Message());
        case formats::HeaderCheck::kOpened:
            break;
    }
    return std::nullopt;
}

std::optional<base::Message> PrepareFileOnce(const std::string& path, const std::string& imagePath,
                                             std::optional<formats::PreparedImage>& image) {
    image.reset();
    formats::SourceFacts facts;
    auto made = formats::PrepareSourceImage(path, imagePath, facts);
    // The header verdict is judged before `made`: a file that can not be opened or is no S-record
    // file gets that message, not the general conversion error. Only with a good header does a
    // failed conversion report its own reason.
    switch (facts.header) {
        case formats::HeaderCheck::kCannotOpen:
            return base::ErrorBox("Can not open selected file!\n" + facts.problem.Message());
        case formats::HeaderCheck::kNotSRecord:
            return base::WarningBox("Selected file is not mot file.\n" + facts.problem.Message());
        case formats::HeaderCheck::kOpened:
            break;
    }
    if (!made) return base::ErrorBox(made.error().Message());
    image.emplace(std::move(*made));
    return std::nullopt;
}

// The order of the tests decides which message appears: no data at all, then the first data
// address, then every page. The first two need no page list walk, and the last one names the
// offending address.
std::optional<base::Message> CheckImageAgainst(const std::string& path,
                                               const formats::PreparedImage& image,
                                               const formats::MemoryMap& map) {
    // A header of 0 pages is taken by the programmer and ends with status 0: the
    // run would pass with nothing written.
    if (image.contents.pageNumbers.empty()) {
        const formats::Error empty{formats::ErrorKind::kBadContent, path, 0,
                                   "the file has no data record (S1, S2 or S3), so there is no "
                                   "page to send"};
        return base::WarningBox("Selected file holds no data.\n" + empty.Message());
    }
    // A file without a second line has no data address: it reads as 0.
    uint32_t a = 0;
    // The address found during preparation is preferred; the file is read again only when the
    // image carries none.
    if (image.firstDataAddress) {
        a = *image.firstDataAddress;
    } else if (auto first = formats::FirstDataAddress(path)) {
        a = *first;
    }
    // Only lower bounds are tested here. A dataFlashStart of 0 turns the data flash test off,
    // since every address would pass it. With user ROM from 0x8000 and no data flash, 0x3400 is
    // refused; with data flash from 0x3000 it passes and the page check below decides about the
    // upper ends.
    if (!((map.dataFlashStart != 0 && a >= map.dataFlashStart) || a >= map.userRomStart))
        return base::ErrorBox(kOutOfMap);
    // Every page, not only the first record: data past the product's memory would
    // be programmed into whatever answers at that address.
    if (auto outside = formats::FirstAddressOutside(image.contents.pageNumbers, map)) {
        char where[160];
        std::snprintf(where, sizeof where,
                      "\nThe data at 0x%06X lie outside the product's data flash and user ROM.",
                      *outside);
        return base::ErrorBox(kOutOfMap + std::string(where));
    }
    return std::nullopt;
}

// On success `prepared` holds an image that fits `map`. On failure it is empty, whether the
// preparation failed or the finished image was refused, so a caller can not send a refused image
// by mistake.
bool CheckLoadData(ui::Host& host, const ConsoleState& console, const formats::MemoryMap& map,
                   std::optional<formats::PreparedImage>& prepared) {
    if (!PrepareLoadData(host, console, prepared)) return false;
    if (auto problem = CheckImageAgainst(console.motFilePath, *prepared, map)) {
        host.MessageBox(*problem);
        prepared.reset();
        return false;
    }
    return true;
}

std::string FileTitle(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: a.b.mot gives a.b. A dot in first place is kept, as cutting
    // there would leave an empty title.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

// Takes the 12 bytes of the product number field as they are, padding included, as the lookup
// expects a padded name.
formats::MemoryMap OfflineMemoryMap(const ConsoleState& console, const plink::InfoRecord& record) {
    return ProductMemoryMap(
        console, std::string(record.bytes.begin() + plink::InfoRecord::kProductNumber,
                             record.bytes.begin() + plink::InfoRecord::kProductNumber + 12));
}

// Starts from the console's own map and replaces it only when the lookup succeeds and yields a
// product, so an unknown name still gets a map to check against. The console's user ROM start goes
// into the computed map as well.
formats::MemoryMap ProductMemoryMap(const ConsoleState& console, const std::string& name) {
    formats::MemoryMap map{console.dataFlashStart, console.dataFlashEnd, console.userRomStart,
                           console.userRomEnd};
    auto product = console.FindProduct(name);
    if (product && *product) map = formats::ComputeMemoryMap(**product, console.userRomStart);
    return map;
}

// Nothing is sent for the load itself until a file has passed its checks and the operator has
// answered. Cancelling the file dialog, or a stop request, returns the default NoFileChosen
// without a reset, whereas a missing product or a Cancel to the question resets the programmer.
LoadResult LoadFile(OfflineLoadContext& ctx) {
    auto& info = ctx.link.state.ProgrammerInfo;
    const plink::BridgeHandle handle = ctx.console.CurrentProgrammer;
    LoadResult result;
    // A first product byte of 0xFF marks a record without a product, so there is no memory map to
    // check a file against.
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
        auto chosen = ctx.host.ChooseFileToOpen(
            {"Select load file", "Motorola Format(*.mot)|*.mot", "", "", std::nullopt});
        if (!chosen) return result;  // NoFileChosen; the programmer stays as it is
        // Set before the checks, because the data check converts motFilePath and not the path it
        // is handed.
        ctx.console.motFilePath = *chosen;
        ctx.console.motFileTitle = FileTitle(*chosen);
        // The reason has been shown, so a refused file simply brings the file dialog up again.
        if (CheckChosenFile(ctx, *chosen, prepared) != FileCheck::Passed) continue;
        identity = prepared->identity;
        break;
    }
    ctx.paddedFileName = formats::PadNameField(ctx.console.motFileTitle, 16);

    base::Answer answer = base::Answer::Yes;
    // Both values must match before the question is asked. The same time stamp with a size of 4096
    // against 4100 counts as a different file and is loaded in full, as the answer starts out as
    // Yes.
    if (identity.timeStamp == info.ModifyTime() && identity.size == info.FileSize()) {
        answer = ctx.host.MessageBox(
            {"INFO", kSameFileQuestion, base::Icon::Question, base::Buttons::YesNoCancel});
    }
    // Asked after the question, so a stop during the conversion or while the question was open
    // still ends the load before the settings go out. A Cancel skips this test and takes its own
    // path below.
    if (answer != base::Answer::Cancel && ctx.stopRequested && ctx.stopRequested())
        return result;  // NoFileChosen; nothing has reached the programmer
    if (answer == base::Answer::Cancel) {
        result.outcome = LoadOutcome::KeptAsIs;
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(ctx.link, handle, true);
        return result;
    }
    // The image is moved into the request, so `prepared` must not be used after this. The request
    // also holds references into ctx and has to be finished before ctx goes away. Only the answer
    // No makes it a name-only load.
    OfflineLoadRequest request{
        ctx.link,
        ctx.console,
        std::move(*prepared),
        ctx.productText,
        answer == base::Answer::No,
        ctx.sendSettings,
        LoadingDialogRunner(ctx.host, ctx.link, ctx.console, ctx.headerRetryLimit),
        ctx.logHeaderWritten,
        ctx.localTime,
        [&ctx](const base::Message& m) { ctx.host.MessageBox(m); }};
    const OfflineLoadDone done = RunOfflineLoad(request);
    result.outcome = done.kind;
    result.ending = done.ending;
    result.logFailed = !done.logFailure.empty();
    result.journalFailed = !done.journalFailure.empty();
    return result;
}

// The returned runner holds host, link and console by reference, so it must not outlive them; the
// retry limit is copied. Each call makes a new dialog, gives it the image before DoModal, and
// reads the ending and outcome once the dialog has closed.
TransferRunner LoadingDialogRunner(ui::Host& host, plink::Link& link, ConsoleState& console,
                                   int headerRetryLimit) {
    return [&host, &link, &console, headerRetryLimit](formats::PreparedImage image) {
        CFileDataDlg loading(host, link, console);
        loading.headerRetryLimit = headerRetryLimit;
        loading.UsePrepared(std::move(image));
        loading.DoModal();
        return TransferDone{loading.ending(), loading.outcome()};
    };
}

// Has three paths: the name only, settings that fail, and settings followed by the transfer. Each
// of them finishes the journal entry exactly once, and all but a removed programmer end with the
// reset. A lost log or journal entry is reported in its own field and leaves `kind` as the load
// set it.
OfflineLoadDone RunOfflineLoad(OfflineLoadRequest& request) {
    plink::Link& link = request.link;
    ConsoleState& console = request.console;
    const plink::BridgeHandle handle = console.CurrentProgrammer;
    auto& info = link.state.ProgrammerInfo;
    // `show` may be empty, and calling an empty std::function throws, so messages go through this
    // test.
    const auto show = [&request](const base::Message& message) {
        if (request.show) request.show(message);
    };
    OfflineLoadDone done;
    const std::string paddedFileName = formats::PadNameField(console.motFileTitle, 16);
    // The new name goes into the information record before either settings call. The field takes
    // the title padded to 16 characters, the same text the log entry uses later.
    std::copy(paddedFileName.begin(), paddedFileName.end(),
              info.bytes.begin() + plink::InfoRecord::kFileName);
    // From here on the programmer's store is written: every ending is recorded.
    journal::Entry entry = BeginRecord(console, "load", link.clock);
    entry.record.product = TrimProduct(request.productText);
    // Has to come before the transfer, which moves request.image away.
    entry.record.image = ImageOf(console.motFilePath, request.image);
    // Finishes the journal entry and keeps the reason when that fails, so a caller without a
    // `show` still learns of it from the result.
    const auto record = [&](int code, std::string text) {
        std::string why;
        if (entry.Finish(code, std::move(text), &why)) return;
        done.journalFailure = JournalFailureText("The load", why);
        show(base::ErrorBox(done.journalFailure));
    };
    // Fills only the outcome; `kind` is set separately at each call.
    const auto fail = [&](Ending ending, std::string reason) {
        done.outcome.ending = ending;
        done.outcome.reason = std::move(reason);
    };
    if (request.nameOnly) {
        // Marked as written before the call, so a settings part that fails midway still counts as
        // having touched the store.
        done.outcome.wrote = true;
        if (request.sendSettings(false)) {
            done.kind = LoadOutcome::NameReloaded;
            done.outcome.ending = Ending::Succeeded;
            show(base::InfoBox("File name reload is completed."));
            record(0, "File name reload is completed.");
        } else {
            done.kind = LoadOutcome::SettingsFailed;
            fail(Ending::Failed, "The settings could not be sent");
            record(1, "The settings could not be sent");
        }
    } else if (!request.sendSettings(true)) {
        done.kind = LoadOutcome::SettingsFailed;
        done.outcome.wrote = true;
        fail(Ending::Failed, "The settings could not be sent");
        record(1, "The settings could not be sent");
    } else {
        // Reached only after the settings with 'D' were accepted, which tell the programmer to
        // expect the data.
        const TransferDone transfer = request.transfer(std::move(request.image));
        done.ending = transfer.ending;
        done.outcome = transfer.outcome;
        // Set after the assignment above, which replaces the whole outcome and would otherwise
        // overwrite the flag.
        done.outcome.wrote = true;
        if (transfer.ending == TransferEnding::Loaded) {
            done.kind = LoadOutcome::Loaded;
            show(base::InfoBox("Selected file is loaded to the programmer."));
            const OperationLogEntry logEntry{"Off-line Load",     console.CurrentProgrammerSn,
                                             request.productText, paddedFileName,
                                             "Load successfully", console.loadedIdText};
            std::string why;
            // Only Failed is a lost entry; the other results need no message. The load stays
            // Loaded, as the data are in the programmer whatever happens to the log.
            if (WriteOperationLog(console, logEntry, request.logHeaderWritten,
                                  request.localTime ? request.localTime() : LocalTimeNow(), &why,
                                  &link.clock) == LogWrite::Failed) {
                done.logFailure =
                    HistoryLogFailureText(console.PathOf(kHistoryLogFile), why, "The load");
                show(base::ErrorBox(done.logFailure));
            }
            record(0, "Load successfully");
        } else if (transfer.ending == TransferEnding::Removed) {
            done.kind = LoadOutcome::TransferFailed;
            record(1, EndingText(transfer.ending));
            // Leaves before the reset and the repeated settings, since the programmer is gone.
            return done;  // already told; nothing more can reach it
        } else {
            done.kind = LoadOutcome::TransferFailed;
            // The journal entry is finished before the warning is shown, so it does not wait for
            // the operator to close the box.
            record(1, EndingText(transfer.ending));
            show(base::WarningBox(kStoreDamagedText));
            // The result is not looked at: the load has failed already, and the reset below
            // follows either way.
            request.sendSettings(true);
        }
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link, handle, true);
    return done;
}

}  // namespace operations
