/*
 * Two ways through the same update: `RunFirmwareUpdate` asks and reports with message boxes and
 * lets the dialog's timer drive the steps, while `UpdateFirmware` takes a path and drives
 * `FirmwareRun` in its own loop. Both first open the programmer in boot mode and stop there unless
 * it is ready. Once a file has passed its checks, both write a journal record through
 * `FinishRecord`, whatever the result, and then close the handle and reset it to `kNoHandle`.
 */
#include "update/update_entry.h"

#include <filesystem>

#include "base/operator.h"
#include "link/numbered_transport.h"
#include "update/update_dlg.h"

namespace update {

namespace {

// The record of an update that got as far as a file: the programmer as the only
// attached device, the file by name, digest and size.
bool FinishRecord(plink::Bridge& bridge, journal::Entry& entry, const std::string& path,
                  const FirmwareFile& file, bool updated, const std::string& text,
                  std::string& why) {
    // The only attached device is the one in boot mode.
    auto& r = entry.record;
    r.line = plink::LineNumberOf(bridge.transport(), 0);
    // A string that can not be read is left empty in the record, and the record is still written.
    if (bridge.BridgeGetProductString(0, r.serial, plink::kSerialNumber) != plink::kBridgeSuccess)
        r.serial.clear();
    if (bridge.BridgeGetProductString(0, r.port_path, plink::kPortPath) != plink::kBridgeSuccess)
        r.port_path.clear();
    journal::Image image;
    image.name = std::filesystem::path(path).filename().string();
    // As the file was read for the update: it is not opened again.
    image.pages = file.pageCount;
    image.sha256 = file.sha256;
    image.size = file.size;
    r.image = image;
    return entry.Finish(updated ? 0 : 1, text, &why);
}

}  // namespace

// The dialog's result id tells only success from the rest, so the details are copied from its
// members after `DoModal` returns: a cancelled choice, a failed step and a stop after the erase
// all come back as not OK.
UpdateOutcome RunFirmwareUpdate(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle& handle,
                                const journal::Origin& origin) {
    UpdateOutcome outcome;
    host.MessageBox({"UPDATE",
                     "Enter update mode...\nPlease insert the programmer and then click OK.",
                     base::Icon::None, base::Buttons::Ok});
    outcome.entry = plink::OpenBootProgrammer(bridge, handle);
    if (const char* message = plink::BootEntryMessage(outcome.entry)) {
        host.MessageBox(base::ErrorBox(message));
    }
    if (outcome.entry != plink::BootEntry::Ready) return outcome;

    CUpdateDlg dlg(host, bridge, handle);
    outcome.dialogRan = true;
    journal::Entry entry(origin, "firmware", host.clock());
    // The dialog ends with `kIdOk` only when the run reports `Updated`.
    outcome.updated = dlg.DoModal() == ui::kIdOk;
    outcome.pageCount = dlg.pageCount;
    outcome.pagesProgrammed = dlg.pagesProgrammed();
    outcome.failure = dlg.failure();
    outcome.refusal = dlg.refusal();
    // Stopping before the first erase leaves this false, since the old firmware has not been
    // touched by then.
    outcome.firmwareIncomplete = !outcome.updated && dlg.eraseStarted();
    host.MessageBox(base::InfoBox(outcome.updated
                                      ? "The programmer is updated.\nDisconnected the USB cable."
                                      : "The updating is canceled.\nDisconnected the USB cable."));
    if (outcome.firmwareIncomplete) host.MessageBox(base::ErrorBox(kFirmwareIncompleteText));
    // `filePath` is set only by a file that passed its checks, so cancelling the choice, even
    // after a refused file, writes no record.
    if (!dlg.filePath.empty()) {
        // The first match wins: a run that failed after the erase records its failure message, and
        // the text about incomplete firmware is left for a stop without one.
        const std::string text = outcome.updated            ? "The programmer is updated."
                                 : !outcome.failure.empty() ? outcome.failure
                                 : outcome.firmwareIncomplete
                                     ? "Cancelled; the firmware is incomplete"
                                     : "The updating is canceled.";
        std::string why;
        if (!FinishRecord(bridge, entry, dlg.filePath, dlg.fileFacts, outcome.updated, text, why)) {
            outcome.journalFailed = true;
            host.MessageBox(base::ErrorBox(
                "The firmware update is done, but its record could not be written to "
                "the production journal:\n" +
                why));
        }
    }
    bridge.BridgeClose(handle);
    // The caller's variable is reset too, so that it does not keep a closed handle.
    handle = plink::kNoHandle;
    return outcome;
}

FirmwareResult UpdateFirmware(plink::Bridge& bridge, plink::BridgeHandle& handle,
                              const std::string& path, const journal::Origin& origin,
                              base::Clock& clock,
                              const std::function<void(const FirmwareRun&)>& progress) {
    using operations::Ending;
    FirmwareResult result;
    operations::Outcome& outcome = result.outcome;
    result.entry = plink::OpenBootProgrammer(bridge, handle);
    if (result.entry != plink::BootEntry::Ready) {
        // Only a missing device counts as `NoProgrammer`; every other entry result that is not
        // ready ends as `Failed`.
        outcome.ending =
            result.entry == plink::BootEntry::NoDevice ? Ending::NoProgrammer : Ending::Failed;
        if (const char* message = plink::BootEntryMessage(result.entry)) outcome.reason = message;
        return result;
    }
    journal::Entry entry(origin, "firmware", clock);
    // The whole file is converted first: one that can not be programmed is
    // refused before the first block is erased.
    auto file = ReadFirmwareFile(path);
    // A refused file returns before a `FirmwareRun` exists and without finishing the journal
    // entry; the handle is closed here because the close at the end is not reached.
    if (!file) {
        result.refusal = file.error().Message();
        outcome.ending = Ending::Refused;
        outcome.reason = result.refusal;
        bridge.BridgeClose(handle);
        handle = plink::kNoHandle;
        return result;
    }
    result.pageCount = file->pageCount;
    // Taken before the file is moved into the run: the record needs page count, digest and size
    // afterwards, but not the page text.
    const FirmwareFile facts{{}, file->pageCount, file->sha256, file->size};
    FirmwareRun run(bridge, handle, std::move(*file));
    FirmwareRun::Next next = FirmwareRun::Next::Same;
    // The Updating dialog's timer: repeating, set anew where a step changes its pace.
    base::TickPacer timer(clock, std::chrono::milliseconds(FirmwareRun::kFrameTickMs));
    for (;;) {
        // Waiting comes before the tick, so the first step runs one frame interval, 20 ms, after
        // the start.
        timer.Wait();
        next = run.Tick();
        // Called after the last tick as well, so the caller also sees the state the run ended in.
        if (progress) progress(run);
        if (next == FirmwareRun::Next::Same) {
            timer.Done();
        } else if (next == FirmwareRun::Next::Rearm) {
            // The new pace holds for the following ticks until another step asks for a change.
            timer.Restart(std::chrono::milliseconds(run.interval()));
        } else {
            break;
        }
    }
    result.pagesProgrammed = run.pagesProgrammed();
    const bool updated = next == FirmwareRun::Next::Updated;
    result.firmwareIncomplete = !updated && run.eraseStarted();
    // The first erase already counts as writing: a run that fails with 0 pages programmed still
    // reports `wrote` as true once that erase went out.
    outcome.wrote = run.eraseStarted();
    outcome.ending = updated                             ? Ending::Succeeded
                     : next == FirmwareRun::Next::Failed ? Ending::Failed
                                                         : Ending::Cancelled;
    outcome.reason = updated                             ? ""
                     : next == FirmwareRun::Next::Failed ? run.failure()
                                                         : "nothing to program";
    const std::string text = updated                     ? "The programmer is updated."
                             : !run.failure().empty()    ? run.failure()
                             : result.firmwareIncomplete ? "Cancelled; the firmware is incomplete"
                                                         : "The updating is canceled.";
    // A lost record is reported on its own and leaves the ending as it is: an update that
    // succeeded stays `Succeeded`.
    if (!FinishRecord(bridge, entry, path, facts, updated, text, result.journalWhy))
        result.journalLost = true;
    bridge.BridgeClose(handle);
    handle = plink::kNoHandle;
    return result;
}

}  // namespace update
