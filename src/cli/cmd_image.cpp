// kvz image: converts an S-record file into the page image, or checks it.
#include <ostream>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/options.h"
#include "formats/page_conversion.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"

namespace cli {
namespace {

// The header check, with the messages the console gives.
bool CheckFile(Context& ctx, const std::string& path) {
    formats::Error problem;
    switch (formats::CheckHeader(path, &problem)) {
        case formats::HeaderCheck::kOpened:
            return true;
        case formats::HeaderCheck::kCannotOpen:
            ctx.err << "Can not open selected file! (" << problem.Message() << ")\n";
            return false;
        case formats::HeaderCheck::kNotSRecord:
            ctx.err << "Selected file is not mot file. (" << problem.Message() << ")\n";
            return false;
    }
    return false;
}

int RunCheck(Context& ctx, const std::string& path) {
    if (!CheckFile(ctx, path)) return kFailed;
    formats::CountingSink sink;
    auto pages = formats::ConvertSRecordFile(path, sink);
    if (pages && *pages == 0) {
        // Load and program refuse such a file: "no problem" would promise a run.
        pages = formats::Error{formats::ErrorKind::kBadContent, path, 0,
                               "the file has no data record (S1, S2 or S3), so there is no page "
                               "to send; a load or a program refuses it"};
    }
    if (!pages) {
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
    const bool check = TakeFlag(ctx.args, "check");
    std::string path;
    if (const int r = TakeFileArgument(ctx.args, ctx.err, "image", path); r != kOk) return r;
    if (const int r = RefuseRest(ctx.args, ctx.err, "image"); r != kOk) return r;
    if (check) return RunCheck(ctx, path);
    if (!CheckFile(ctx, path)) return kFailed;

    const std::string imagePath = ctx.programFolder + formats::kPageImageFileName;
    // Held until the header has been read back: no other program replaces the image
    // in between.
    auto lock = formats::LockPageImage(imagePath);
    if (!lock) {
        ctx.err << lock.error().Message() << "\n";
        return kFailed;
    }
    auto decision = formats::OpenPageImage(path, imagePath);
    if (!decision) {
        ctx.err << decision.error().Message() << "\n";
        return kFailed;
    }
    if (!decision->reuse) {
        ctx.err << "Converting " << path << "...\n";
        auto pages = formats::BuildPageImage(path, imagePath, decision->identity);
        if (!pages) {
            ctx.err << pages.error().Message() << "\n";
            return kFailed;
        }
    }
    formats::PageImageReader reader;
    auto opened = reader.Open(imagePath);
    auto header =
        opened ? reader.ReadHeader() : formats::Result<formats::LoadHeader>(opened.error());
    if (!header) {
        ctx.err << header.error().Message() << "\n";
        return kFailed;
    }
    if (ctx.json) {
        ctx.out << Dump({{"time_stamp", Text(header->timeStamp())},
                         {"file_size", header->fileSize()},
                         {"page_count", header->pageCount()},
                         {"reused", decision->reuse}})
                << "\n";
    } else {
        ctx.out << "time stamp " << header->timeStamp() << ", size " << header->fileSize() << ", "
                << header->pageCount() << " pages, " << (decision->reuse ? "reused" : "converted")
                << "\n";
    }
    return kOk;
}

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
