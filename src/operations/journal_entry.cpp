/*
 * Builds the journal record of an operation and closes it with a result code and text. BeginRecord
 * fills in who and where from the console, the caller adds product and image, and FinishRecord
 * writes the result or shows the operator why it was lost. The remaining functions turn paths,
 * padded names and transfer endings into the texts such a record holds.
 */
#include "operations/journal_entry.h"

#include "base/operator.h"

namespace operations {

journal::Entry BeginRecord(const ConsoleState& console, const char* operation, base::Clock& clock) {
    journal::Entry entry(console.JournalOrigin(), operation, clock);
    entry.record.line = console.CurrentProgrammerLine;
    entry.record.serial = console.CurrentProgrammerSerial;
    entry.record.port_path = console.CurrentProgrammerPort;
    entry.record.job = console.Job;
    entry.record.board = console.BoardId;
    return entry;
}

journal::Image ImageOf(const std::string& path, const formats::PreparedImage& prepared) {
    // Only the part after the last slash is recorded: /data/a.mot becomes a.mot, and a path
    // without a slash stays whole.
    const size_t slash = path.find_last_of('/');
    const auto pages = static_cast<std::uint32_t>(prepared.contents.pageNumbers.size());
    // The modify time as the load header carries it: 12 bytes, cut or padded with zeros
    // as the header is made, so that it reads as the store will later report it.
    const std::string stamp =
        formats::LoadHeader::Make(prepared.identity, static_cast<uint16_t>(pages)).timeStamp();
    return {slash == std::string::npos ? path : path.substr(slash + 1),
            formats::DigestText(prepared.contents.sourceDigest), prepared.identity.size, pages,
            journal::StampText(stamp)};
}

std::string TrimProduct(const std::string& name) {
    // The explicit length 3 makes the NUL one of the characters to strip; without it the set would
    // end before the NUL. Blanks at the front or inside the name stay, and a name of padding alone
    // gives an empty string.
    const size_t end = name.find_last_not_of(" \t\0", std::string::npos, 3);
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

const char* EndingText(CFileDataDlg::Ending ending) {
    using E = TransferEnding;
    switch (ending) {
        case E::Loaded:
            return "Loaded";
        case E::Cancelled:
            return "Cancelled";
        case E::TimeOut:
            return "No answer from the programmer";
        case E::StatusError:
            return "Refused by the programmer";
        case E::ProgrammerError:
            return "Programmer error";
        case E::FileError:
            return "Page image could not be read";
        case E::Removed:
            return "Programmer removed";
        // None names no ending, so it gets the general text after the switch.
        case E::None:
            break;
    }
    return "Failed";
}

std::string JournalFailureText(const std::string& what, const std::string& why) {
    return what + " is done, but its record could not be written to the production journal:\n" +
           why;
}

bool FinishRecord(ui::Host& host, journal::Entry& entry, int code, std::string text,
                  const char* what) {
    std::string why;
    if (entry.Finish(code, std::move(text), &why)) return true;
    // The message tells only of the lost record; the false returned here does not mean that the
    // operation failed.
    host.MessageBox(base::ErrorBox(JournalFailureText(what, why)));
    return false;
}

}  // namespace operations
