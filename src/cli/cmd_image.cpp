// kvz image: converts an S-record file into the page image, or checks it.
#include <cstdio>
#include <memory>
#include <ostream>

#include "base/safe_file.h"
#include "cli/command.h"
#include "cli/json.h"
#include "cli/options.h"
#include "formats/page_conversion.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"

namespace cli {
namespace {

// The header check's refusal, with the messages the console gives.
void ShowRefusal(Context& ctx, formats::HeaderCheck check, const formats::Error& problem) {
    // The two refusals have their own wording, and any other value, kOpened among them, prints
    // nothing. Callers therefore hand over whatever the check returned and choose the exit code
    // themselves.
    if (check == formats::HeaderCheck::kCannotOpen)
        ctx.err << "Can not open selected file! (" << problem.Message() << ")\n";
    else if (check == formats::HeaderCheck::kNotSRecord)
        ctx.err << "Selected file is not mot file. (" << problem.Message() << ")\n";
}

// The header checked and the file converted through one open.
int RunCheck(Context& ctx, const std::string& path) {
    std::string why;
    // The pointer closes the file on every return below. A null pointer means that the open was
    // refused, with the reason in why, and fclose is then not called.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(base::OpenRegularFile(path, &why),
                                                            &std::fclose);
    if (!file) {
        ShowRefusal(ctx, formats::HeaderCheck::kCannotOpen,
                    formats::Error{formats::ErrorKind::kCannotOpen, path, 0, why});
        return kFailed;
    }
    formats::Error problem;
    // This reads from the same stream that is converted further down, so the name is not looked up
    // a second time and the file can not be exchanged between the check and the conversion.
    if (const auto check = formats::CheckHeaderOf(file.get(), path, &problem);
        check != formats::HeaderCheck::kOpened) {
        ShowRefusal(ctx, check, problem);
        return kFailed;
    }
    // The conversion needs somewhere to put its pages. This sink takes the place of the image
    // file, so a check leaves an existing image as it is.
    formats::CountingSink sink;
    // The header check has moved the read position, and the conversion must see the file from its
    // first byte. A seek that fails is turned into an error of the same Result type, so it leaves
    // through the same branch as a conversion that fails.
    auto pages = std::fseek(file.get(), 0, SEEK_SET) == 0
                     ? formats::ConvertSRecordStream(file.get(), path, sink)
                     : formats::Result<uint16_t>(formats::Error{
                           formats::ErrorKind::kReadFailed, path, 0, "the file cannot be read"});
    // Assigning an Error turns the successful count of 0 into a failure, and the test below then
    // reports it like any other problem.
    if (pages && *pages == 0) {
        // Load and program refuse such a file: "no problem" would promise a run.
        pages = formats::Error{formats::ErrorKind::kBadContent, path, 0,
                               "the file has no data record (S1, S2 or S3), so there is no page "
                               "to send; a load or a program refuses it"};
    }
    if (!pages) {
        // The message goes to standard error in both modes; with --json an object with ok false
        // follows on standard output.
        ctx.err << pages.error().Message() << "\n";
        if (ctx.json)
            ctx.out << Dump({{"ok", false}, {"error", Text(pages.error().Message())}}) << "\n";
        return kFailed;
    }
    if (ctx.json) {
        ctx.out << Dump({{"ok", true}, {"page_count", *pages}}) << "\n";
    } else {
        ctx.out << path << ": no problem found, " << *pages << " pages\n";
    }
    return kOk;
}

int RunImage(Context& ctx) {
    // The flag has to leave the arguments first, so that what remains is the file name and
    // whatever RefuseRest then rejects.
    const bool check = TakeFlag(ctx.args, "check");
    std::string path;
    if (const int r = TakeFileArgument(ctx.args, ctx.err, "image", path); r != kOk) return r;
    if (const int r = RefuseRest(ctx.args, ctx.err, "image"); r != kOk) return r;
    if (check) return RunCheck(ctx, path);

    // Checked, identified, digested and converted (or its image reused) through
    // one open of the file, as a load prepares it.
    formats::SourceFacts facts;
    // The two strings are joined as they stand, with no separator put between them.
    auto prepared =
        formats::PrepareSourceImage(path, ctx.programFolder + formats::kPageImageFileName, facts);
    // The header is looked at before the result, because a file refused there gets the console's
    // wording from ShowRefusal and not the general message.
    if (facts.header != formats::HeaderCheck::kOpened) {
        ShowRefusal(ctx, facts.header, facts.problem);
        return kFailed;
    }
    if (!prepared) {
        ctx.err << prepared.error().Message() << "\n";
        return kFailed;
    }
    // This points into prepared and copies nothing, so prepared must outlive each use of it.
    const formats::LoadHeader* header = &prepared->contents.header;  // as read back
    const bool reused = prepared->reused;
    if (ctx.json) {
        ctx.out << Dump({{"time_stamp", Text(header->timeStamp())},
                         {"file_size", header->fileSize()},
                         {"page_count", header->pageCount()},
                         {"reused", reused}})
                << "\n";
    } else {
        ctx.out << "time stamp " << header->timeStamp() << ", size " << header->fileSize() << ", "
                << header->pageCount() << " pages, " << (reused ? "reused" : "converted") << "\n";
    }
    return kOk;
}

// Built during static initialisation, this ties the word "image" to its summary, its usage text
// and RunImage. The text describes exit codes, the lock and the reuse rule, so it has to change
// together with them.
const Registrar registrar({
    "image",
    "convert an S-record file into the page image, or check it",
    "usage: kvz image [--check] FILE.mot [--json]\n\n"
    "Converts FILE.mot into the page image \"Orva Family Brisko.kvz\" in the program\n"
    "folder, as a load does, or reuses the image when it was made from this very\n"
    "file: the same modification time and size, and the same content, whose SHA-256\n"
    "is computed again and compared with the one kept in the image; an image that\n"
    "does not read back whole or does not match its own digest is converted anew.\n"
    "Prints the load header (time stamp, size, page count) and whether the image\n"
    "was reused.\n"
    "With --check, reads the whole file and reports its first problem (file, line,\n"
    "what) without writing anything; a file that gives no page is a problem, since a\n"
    "load or a program refuses it.\n\n"
    "Lines may end in CR, LF or CR LF, mixed. A line longer than 1024 characters is\n"
    "an error at its line (no S-record is that long), the first line included.\n\n"
    "The image is locked (\"Orva Family Brisko.kvz.lock\") while it is converted,\n"
    "and while a load or a program run sends it: a second program is refused at\n"
    "once, naming the file. A conversion ended by Ctrl-C or SIGTERM leaves no\n"
    "temporary; one left by a harder end is removed by the next command.\n\n"
    "Exit codes: 0 done; 1 the file cannot be used or is in use; 2 wrong arguments.\n",
    RunImage,
});

}  // namespace
}  // namespace cli
