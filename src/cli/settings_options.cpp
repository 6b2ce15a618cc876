/*
 * Takes the settings options out of a command's arguments and turns them into checked values.
 * TakeSettingsOptions drives the work: it collects the product, the ID code through TakeIdOption,
 * the power and the file, refuses what is left over, and only then judges the ID code. The code
 * may come from the argument itself, a private file or standard input, and the last two share
 * ReadIdSource for limits and trimming. FindNamedProduct is a separate step that looks a product
 * name up in the product list.
 */
#include "cli/settings_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

#include "base/operator.h"
#include "cli/options.h"
#include "formats/mcu_file.h"

namespace cli {

namespace {

// More than any ID code, with room for blanks and line ends around it.
constexpr size_t kIdSourceLimit = 4096;

// The ID code in `source` without the line end and blanks around it; false after
// saying why not.
bool ReadIdSource(std::istream& source, const std::string& who, const std::string& from,
                  bool asString, std::ostream& err, std::string& text) {
    // One byte more than the limit is asked for, so that too much can be told from just enough:
    // 4096 bytes pass, 4097 are refused.
    std::string all(kIdSourceLimit + 1, '\0');
    source.read(all.data(), static_cast<std::streamsize>(all.size()));
    all.resize(static_cast<size_t>(source.gcount()));
    if (all.size() > kIdSourceLimit) {
        err << who << ": " << from << " holds more than an ID code\n";
        return false;
    }
    // Blanks may belong to an ID string; only its line end is dropped.
    const char* around = asString ? "\r\n" : " \t\r\n";
    // An ID string starts at the first byte whatever it is. From " AB " and a line end, a string
    // keeps both blanks, while hex digits become "AB". A source of nothing but line ends has no
    // last character and is refused in both cases.
    const size_t first = asString ? 0 : all.find_first_not_of(around);
    const size_t last = all.find_last_not_of(around);
    if (first == std::string::npos || last == std::string::npos) {
        err << who << ": " << from << " holds no ID code\n";
        return false;
    }
    text = all.substr(first, last - first + 1);
    return CheckText(err, who, from, text);
}

// The file of --id-file: a regular file of the user's that nobody else may read
// or write, not reached through a symbolic link.
bool ReadIdFile(const std::string& path, const std::string& who, std::ostream& err,
                std::string& text) {
    const std::string from = "--id-file " + path;
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link, and
    // O_NONBLOCK keeps a named pipe without a writer from holding up the command before its type
    // is checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err << who << ": can not read " << from << ": "
            << (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)) << "\n";
        return false;
    }
    struct stat st {};
    std::string why;
    // The open descriptor is examined, not the path, so the checks hold for the very file that is
    // read below even if the name is moved to another one meanwhile.
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "it belongs to another user";
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Any group or other bit refuses the file, execute bits included: 0640 leaves 040 and is
        // refused, 0600 and 0400 leave nothing and pass. Four octal digits and the terminator fit
        // the buffer.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("others may read or write it (mode ") + mode + "); 'chmod 600 " + path +
              "' makes it yours alone";
    }
    // An empty `why` means that every check passed; nothing is read from a refused file.
    if (!why.empty()) {
        ::close(fd);
        err << who << ": refused " << from << ": " << why << "\n";
        return false;
    }
    std::string all;
    char buffer[512];
    ssize_t n = 0;
    // Stops soon after the limit is passed: eight full reads make 4096 bytes, which still allows a
    // ninth, and its bytes push the text over the limit for ReadIdSource to refuse.
    while (all.size() <= kIdSourceLimit && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, static_cast<size_t>(n));
    // Kept before the close, which may change errno.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0) {
        err << who << ": can not read " << from << ": " << std::strerror(readError) << "\n";
        return false;
    }
    std::istringstream source(all);
    return ReadIdSource(source, who, from, false, err, text);
}

}  // namespace

// `id` is written only when an option was given and its code was read; otherwise it keeps the
// caller's value.
int TakeIdOption(Context& ctx, const char* command, std::optional<IdOption>& id) {
    const std::string who = std::string("kvz ") + command;
    std::optional<std::string> hex, file, text;
    if (const int r = TakeText(ctx.args, ctx.err, who, "id", hex); r != kOk) return r;
    if (const int r = TakeName(ctx.args, ctx.err, who, "id-file", file); r != kOk) return r;
    if (const int r = TakeText(ctx.args, ctx.err, who, "id-string", text); r != kOk) return r;
    // Counts the options present, whatever their values: --id with --id-string makes 2 and is
    // refused before any file or standard input is read.
    if (int(hex.has_value()) + int(file.has_value()) + int(text.has_value()) > 1) {
        ctx.err << who << ": give one of --id, --id-file and --id-string, not both\n";
        return kUsage;
    }
    IdOption option;
    option.asString = text.has_value();
    // The conditional makes a temporary string, which the const reference keeps alive to the end
    // of the function. It is empty when only a file, or nothing, was given.
    const std::string& given = hex ? *hex : text ? *text : std::string();
    if (file) {
        if (!ReadIdFile(*file, who, ctx.err, option.text)) return kUsage;
    } else if (given == "-") {
        const std::string from = option.asString ? "--id-string -" : "--id -";
        // The input may be absent: side by side runs give their slots none.
        if (!ctx.in) {
            ctx.err << who << ": " << from << ": there is no standard input\n";
            return kUsage;
        }
        if (!ReadIdSource(*ctx.in, who, from + " (standard input)", option.asString, ctx.err,
                          option.text))
            return kUsage;
    } else if (hex || text) {
        option.text = given;
    } else {
        return kOk;
    }
    id = option;
    return kOk;
}

int TakeSettingsOptions(Context& ctx, const char* command, SettingsOptions& options,
                        std::string* file) {
    const std::string who = std::string("kvz ") + command;
    if (const int r = TakeText(ctx.args, ctx.err, who, "product", options.product); r != kOk)
        return r;
    std::optional<IdOption> given;
    if (const int r = TakeIdOption(ctx, command, given); r != kOk) return r;
    if (const int r = TakePower(ctx.args, ctx.err, who, options.power); r != kOk) return r;
    if (file) {
        if (const int r = TakeFileArgument(ctx.args, ctx.err, command, *file); r != kOk) return r;
    }
    // Must come after every option and the file have been taken, since it refuses whatever
    // remains. It also comes before the ID verdict, so the operator is not asked about a short
    // code on a command line that is wrong anyway.
    if (const int r = RefuseRest(ctx.args, ctx.err, command); r != kOk) return r;
    if (!given) return kOk;

    const operations::IdInput id = operations::ParseIdInput(given->text, given->asString);
    switch (id.verdict) {
        case operations::IdVerdict::Empty:
            ctx.op->MessageBox(base::WarningBox("You haven't input ID yet!"));
            return kUsage;
        case operations::IdVerdict::NotHex:
            ctx.op->MessageBox(base::ErrorBox("Please input with HEX format!"));
            return kUsage;
        case operations::IdVerdict::OddDigits:
            ctx.op->MessageBox(base::ErrorBox("Please input with completed byte!"));
            return kUsage;
        case operations::IdVerdict::TooLong:
            ctx.op->MessageBox(base::WarningBox(operations::kIdTooLong));
            return kUsage;
        case operations::IdVerdict::Short:
            // A short code is the one verdict the operator may overrule. Declining returns
            // kFailed, not kUsage, because the command line itself was acceptable.
            if (ctx.op->MessageBox({"WARNING", operations::kShortIdQuestion, base::Icon::Warning,
                                    base::Buttons::YesNo}) != base::Answer::Yes) {
                ctx.err << "kvz " << command << ": nothing changed\n";
                return kFailed;
            }
            break;
        case operations::IdVerdict::Complete:
            break;
    }
    // Reached only for a complete code or a confirmed short one. The product and power are already
    // in `options` by then, so after an error the caller must not use them.
    options.id = id;
    return kOk;
}

std::optional<formats::ProductLine> FindNamedProduct(Context& ctx, const char* command,
                                                     const std::string& name, int* exit) {
    const std::string path = ctx.McuFilePath();
    auto found = ctx.Products()->Find(formats::PadField(name, formats::kProductNameWidth));
    // Two levels of failure: an error means the list could not be used, an empty result means the
    // name is not in it.
    if (!found) {
        operations::ShowMcuError(*ctx.op, found.error());
        if (exit) *exit = kFailed;
        return std::nullopt;
    }
    // A name longer than the field counts as not listed, whatever the lookup returned for its
    // padded form.
    if (!*found || name.size() > formats::kProductNameWidth) {
        if (exit) *exit = kUsage;
        ctx.err << "kvz " << command << ": no product \"" << name << "\" in " << path
                << "; 'kvz products' lists them\n";
        return std::nullopt;
    }
    return **found;
}

}  // namespace cli
