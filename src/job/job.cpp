/*
 * Makes, writes, opens and checks job files: JSON that carries an S-record image with its product,
 * ID code, power output and board rule, sealed by a SHA-256 over its content. MakeJob fills a Job
 * from a request, WriteJob stores it, and OpenJob goes the other way through the file checks and
 * ParseJob. MakeJob and OpenJob both end in CheckJob, so a new job meets the same rules as one
 * read back. ToJson is the common base of the digest and the file text; a change to it changes the
 * digest of existing jobs.
 */
#include "job/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <vector>

#include "base/ini_file.h"
#include "base/ownership.h"
#include "base/safe_file.h"
#include "base/utf8_text.h"
#include "formats/mcu_file.h"
#include "formats/page_conversion.h"
#include "formats/page_image.h"
#include "formats/sha256.h"
#include "formats/srecord_reader.h"
#include "operations/offline_load.h"
#include "operations/settings.h"

namespace job {

namespace {

using Json = nlohmann::ordered_json;

base::Error Refused(const std::string& path, std::string what) {
    return base::Error{base::ErrorKind::kRefused, path, 0, std::move(what)};
}

// The mask drops the file type and leaves the permission and set-ID bits, so a regular file with
// mode 0640 reads "0640".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Collects the page numbers as the conversion gives them.
class PageList : public formats::PageSink {
public:
    // Only the numbers are kept; the page contents are dropped, as the memory map check needs none
    // of them.
    void BeginPage(uint16_t pageNumber) override { pages.push_back(pageNumber); }
    void Append(std::string_view) override {}
    std::vector<uint16_t> pages;
};

struct MemoryFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, MemoryFile>;

// The S-record text as a stream the readers take.
FilePtr OpenText(const std::string& text) {
    // Empty text gives a null stream, which callers must test for. The stream reads straight from
    // text, so text must outlive it and stay unchanged; opened with "r" it does not write, which
    // makes the const_cast below acceptable.
    if (text.empty()) return nullptr;
    return FilePtr(::fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
}

// The image converted as kvz load converts a file, checked against the product's
// memory map as kvz load checks it. `pages` receives the page count.
base::Status CheckImage(const std::string& text, const std::string& imageName,
                        const formats::ProductLine& product, const std::string& path,
                        uint32_t& pages) {
    FilePtr stream = OpenText(text);
    if (!stream) return Refused(path, "the image " + imageName + " is empty");
    PageList list;
    // Runs through the whole text, so page numbers and page count come from one conversion.
    auto converted = formats::ConvertSRecordStream(stream.get(), imageName, list);
    if (!converted) return Refused(path, "the image is refused: " + converted.error().Message());
    pages = converted.value();

    formats::PreparedImage image;
    image.contents.pageNumbers = list.pages;
    // Opened anew because the conversion has moved the first stream on, and FirstDataAddressOf
    // counts its lines from where the stream stands.
    stream = OpenText(text);
    if (!stream) return Refused(path, "the image " + imageName + " can not be read");
    // A failure here is not reported; firstDataAddress then keeps the value image was created
    // with.
    if (auto first = formats::FirstDataAddressOf(stream.get(), imageName))
        image.firstDataAddress = *first;
    const formats::MemoryMap map = formats::ComputeMemoryMap(product, 0);
    if (auto problem = operations::CheckImageAgainst(imageName, image, map)) {
        std::string why = problem->text;
        // The text may run over several lines, while an error message is to stay on one.
        for (char& c : why) {
            if (c == '\n') c = ' ';
        }
        return Refused(path, "the image does not fit product " +
                                 std::string(product.productName()) + ": " + why);
    }
    return base::Ok();
}

// 64 digits for the 32 bytes of a SHA-256. Upper case is refused, so a digest has one spelling and
// can be compared as text.
bool IsHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

base::Status CheckText(const std::string& text, const char* what, const std::string& path) {
    if (text.empty()) return Refused(path, std::string("the job has no ") + what);
    if (text.size() > kMaxTextLength)
        return Refused(path, std::string("its ") + what + " is longer than " +
                                 std::to_string(kMaxTextLength) + " characters");
    if (base::ValidUtf8(text) != text)
        return Refused(path, std::string("its ") + what + " is not UTF-8 text");
    // The loop variable must be unsigned: with a signed char the bytes of a UTF-8 letter would be
    // negative and count as control characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return Refused(path, std::string("its ") + what + " holds a control character");
    }
    return base::Ok();
}

// The order and spelling of these keys go into the digest, so a renamed or moved key would make
// CheckJob refuse jobs already made. The job's own digest is left out, as it can not cover itself;
// JobFileText adds it.
Json ToJson(const Job& job) {
    Json out;
    out["format"] = kJobFormat;
    out["name"] = job.name;
    out["revision"] = job.revision;
    out["product"] = job.product;
    out["power"] = operations::PowerIniText(job.power);
    out["id_code"] = job.idCode;
    out["image"] = Json{{"file", job.image.file},
                        {"sha256", job.image.sha256},
                        {"size", job.image.size},
                        {"pages", job.image.pages},
                        {"text", job.image.text}};
    if (job.board) {
        out["board_id"] = Json{{"required", job.board->required}, {"pattern", job.board->pattern}};
    } else {
        // Written as null and not left out, because ParseJob demands that the key is there.
        out["board_id"] = nullptr;
    }
    out["made"] = Json{{"user", job.user}, {"time", job.time}, {"version", job.version}};
    return out;
}

// The keys of an object read strictly: each known key once, nothing else.
class Fields {
public:
    // Object and path are held by reference and must outlive this; where is copied and names the
    // object in messages.
    Fields(const Json& object, std::string where, const std::string& path)
        : object_(object), where_(std::move(where)), path_(path) {}

    // Must pass before String, Number or Bool is called for a key: they use at(), which throws on
    // a missing key or on a value that is no object.
    std::optional<base::Error> Check(std::initializer_list<const char*> keys) const {
        if (!object_.is_object()) return Refused(path_, where_ + " is not an object");
        std::set<std::string> known(keys.begin(), keys.end());
        for (auto it = object_.begin(); it != object_.end(); ++it) {
            if (!known.count(it.key()))
                return Refused(path_, "unknown key \"" + it.key() + "\" in " + where_);
        }
        // With the loop above this makes the two sets of keys equal: nothing unknown, nothing
        // missing.
        for (const char* key : keys) {
            if (!object_.contains(key))
                return Refused(path_,
                               "the key \"" + std::string(key) + "\" is missing in " + where_);
        }
        return std::nullopt;
    }

    std::optional<base::Error> String(const char* key, std::string& value) const {
        const Json& v = object_.at(key);
        if (!v.is_string()) return Wrong(key, "a text");
        value = v.get<std::string>();
        return std::nullopt;
    }
    // The parser keeps whole numbers without a sign as unsigned, so -1 and 1.0 are refused. max
    // itself is allowed: with 0xFFFF, 65535 passes and 65536 does not.
    std::optional<base::Error> Number(const char* key, uint64_t max, uint64_t& value) const {
        const Json& v = object_.at(key);
        if (!v.is_number_unsigned() || v.get<uint64_t>() > max) return Wrong(key, "a count");
        value = v.get<uint64_t>();
        return std::nullopt;
    }
    std::optional<base::Error> Bool(const char* key, bool& value) const {
        const Json& v = object_.at(key);
        if (!v.is_boolean()) return Wrong(key, "true or false");
        value = v.get<bool>();
        return std::nullopt;
    }

private:
    base::Error Wrong(const char* key, const char* what) const {
        return Refused(path_, "\"" + std::string(key) + "\" in " + where_ + " is not " + what);
    }
    const Json& object_;
    std::string where_;
    const std::string& path_;
};

// The 0 returned for an unknown text is no answer; the caller has to look at known first.
uint8_t PowerFromText(const std::string& text, bool& known) {
    known = true;
    if (text == "00") return operations::kPowerNone;
    if (text == "30") return operations::kPower3V;
    if (text == "50") return operations::kPower5V;
    known = false;
    return 0;
}

// The checks of the file itself before it is read: what it is, who may read it.
std::optional<std::string> FileProblem(const struct stat& st, bool inJobFolder,
                                       const std::string& path) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // Refuses by the size the system gives, before anything is read. OpenJob checks the length
    // again while reading, as the file may grow in between.
    if (static_cast<uint64_t>(st.st_size) > kMaxJobFileSize)
        return "it is larger than any job (" + std::to_string(st.st_size) + " bytes)";
    // Outside a job folder the file must belong to the user and be closed to the rest: 0600
    // passes, 0640 is refused for the group's read bit.
    if (!inJobFolder) {
        if (st.st_uid != ::geteuid()) return "another user owns it";
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            return "group or others may read or write it (mode " + ModeText(st.st_mode) +
                   "); it holds the ID code: 'chmod 600 " + path + "' makes it yours alone";
        return std::nullopt;
    }
    // In the job folder the job is the engineer's; the station reads it through
    // its group, and may not change it.
    if (st.st_uid == ::geteuid())
        return "the user running the station owns it, so it was not approved by being put "
               "in the job folder";
    // Group reading is allowed here: 0640 passes, 0660 is refused for the group's write bit and
    // 0644 for the others' read bit.
    if ((st.st_mode & S_IRWXO) != 0 || (st.st_mode & S_IWGRP) != 0)
        return "others may read or write it (mode " + ModeText(st.st_mode) +
               "); it holds the ID code";
    return std::nullopt;
}

}  // namespace

// The digest is taken over this compact form, without blanks or line ends. The strict handler
// throws on text that is not UTF-8, so MakeJob checks the texts and the image before it comes
// here.
std::string CanonicalText(const Job& job) {
    return ToJson(job).dump(-1, ' ', false, Json::error_handler_t::strict);
}

// The indented form is for the file only. ParseJob reads it into a Job and CheckJob builds the
// compact text from that, so other blanks or another order of keys in the file leave the digest
// valid.
std::string JobFileText(const Job& job) {
    Json out = ToJson(job);
    out["sha256"] = job.sha256;
    return out.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
}

base::Status CheckBoardPattern(const std::string& pattern, const std::string& path) {
    if (pattern.empty()) return Refused(path, "the board-ID pattern is empty");
    if (pattern.size() > kMaxPatternLength)
        return Refused(path, "the board-ID pattern is longer than " +
                                 std::to_string(kMaxPatternLength) + " characters");
    // Compiled just to see whether it can be; the result is thrown away. The grammar must stay the
    // one WhyBoardIdRefused matches with, or a pattern accepted here could fail there.
    try {
        std::regex compiled(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        return Refused(path, "the board-ID pattern \"" + pattern + "\" is not a valid pattern (" +
                                 e.what() + ")");
    }
    return base::Ok();
}

// Checks the digest first, so that a changed file is reported as changed and not by whatever the
// change broke. After that come the texts, the image, the product, the pages, the ID code, the
// power output and the board rule, and the first fault found is returned.
base::Status CheckJob(const Job& job, const std::string& path, formats::ProductCatalog& products) {
    if (!IsHexDigest(job.sha256) ||
        job.sha256 != formats::DigestText(formats::Sha256Of(CanonicalText(job))))
        return Refused(path,
                       "its SHA-256 does not match its content: it was changed after it was made");
    for (auto [text, what] : {std::pair{&job.name, "name"}, std::pair{&job.revision, "revision"}}) {
        if (auto s = CheckText(*text, what, path); !s) return s;
    }
    // The image is described three times over, by size, digest and page count. Each is worked out
    // again from the text, as later steps rely on the numbers in the job.
    if (job.image.size != job.image.text.size())
        return Refused(path, "its image has " + std::to_string(job.image.text.size()) +
                                 " bytes, not the " + std::to_string(job.image.size) + " it names");
    if (job.image.sha256 != formats::DigestText(formats::Sha256Of(job.image.text)))
        return Refused(path, "its image's SHA-256 does not match the image");

    // The catalog is searched by the padded name, while the test below uses the name as given, so
    // an empty or overlong one is refused whatever the search returned.
    auto found = products.Find(formats::PadField(job.product, formats::kProductNameWidth));
    if (!found) return Refused(path, "the products can not be read: " + found.error().Message());
    if (!*found || job.product.empty() || job.product.size() > formats::kProductNameWidth)
        return Refused(path, "its product \"" + job.product + "\" is not in " + products.path() +
                                 ": this station does not have it");
    uint32_t pages = 0;
    // Needs the product found above, because the image is checked against that product's memory
    // map.
    if (auto s = CheckImage(job.image.text, job.image.file, **found, path, pages); !s) return s;
    if (pages != job.image.pages)
        return Refused(path, "its image gives " + std::to_string(pages) + " pages, not the " +
                                 std::to_string(job.image.pages) + " it names");

    // The text that comes back must equal the job's, so besides being complete the ID code must be
    // in the very spelling ParseIdInput gives it.
    const operations::IdInput id = operations::ParseIdInput(job.idCode, false);
    if (id.verdict != operations::IdVerdict::Complete || id.text != job.idCode)
        return Refused(path, "its ID code is not 14 hexadecimal digits");
    if (job.power != operations::kPowerNone && job.power != operations::kPower3V &&
        job.power != operations::kPower5V)
        return Refused(path, "its power output is not 00, 30 or 50");
    if (job.board) {
        if (auto s = CheckBoardPattern(job.board->pattern, path); !s) return s;
    }
    return base::Ok();
}

// Judges the form only: whole JSON, the exact keys, the right kinds of value and a known power
// output. Digest, image and product are not looked at, so the result must go through CheckJob
// before use.
base::Result<Job> ParseJob(std::string_view text, const std::string& path) {
    // The parser takes the last of a key written twice: such a job is refused.
    struct Twice {
        std::string key;
    };
    std::vector<std::set<std::string>> keys;  // of each open object
    // Keeps one set of keys per open object, pushed at its start and popped at its end. "sha256"
    // may thus stand both in the job and in its image, but not twice in either.
    const Json::parser_callback_t watch = [&keys](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            keys.pop_back();
        } else if (event == Json::parse_event_t::key) {
            const std::string& key = parsed.get_ref<const std::string&>();
            // The exception is the way out of the parser from inside its callback; it is caught
            // just below.
            if (!keys.back().insert(key).second) throw Twice{key};
        }
        return true;
    };
    Json in;
    try {
        in = Json::parse(text.begin(), text.end(), watch);
    } catch (const Twice& twice) {
        return Refused(path, "the key \"" + twice.key + "\" is given twice");
    } catch (const Json::exception& e) {
        std::string what = e.what();
        // The library puts its own tag in square brackets before the message; only the words after
        // it are shown.
        if (const size_t at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
        return Refused(path, "it is not a whole job: " + what);
    }
    Job job;
    Fields top(in, "the job", path);
    // Runs before the values are read, so the at() calls further down find their keys. It also
    // refuses a text that is whole JSON but no object, such as a list.
    if (auto e = top.Check({"format", "name", "revision", "product", "power", "id_code", "image",
                            "board_id", "made", "sha256"}))
        return *e;
    std::string format, power;
    if (auto e = top.String("format", format)) return *e;
    if (format != kJobFormat)
        return Refused(path, "its format \"" + format + "\" is not \"" + kJobFormat + "\"");
    // The power goes into a local text first, as the job keeps it as a code.
    for (auto [key, value] :
         {std::pair{"name", &job.name}, std::pair{"revision", &job.revision},
          std::pair{"product", &job.product}, std::pair{"power", &power},
          std::pair{"id_code", &job.idCode}, std::pair{"sha256", &job.sha256}}) {
        if (auto e = top.String(key, *value)) return *e;
    }
    bool known = false;
    job.power = PowerFromText(power, known);
    if (!known) return Refused(path, "its power output \"" + power + "\" is not 00, 30 or 50");

    Fields image(in.at("image"), "its image", path);
    if (auto e = image.Check({"file", "sha256", "size", "pages", "text"})) return *e;
    // Read at 64 bits and narrowed below; the limit of 0xFFFF makes that lossless.
    uint64_t pages = 0;
    if (auto e = image.String("file", job.image.file)) return *e;
    if (auto e = image.String("sha256", job.image.sha256)) return *e;
    if (auto e = image.Number("size", kMaxJobFileSize, job.image.size)) return *e;
    if (auto e = image.Number("pages", 0xFFFF, pages)) return *e;
    if (auto e = image.String("text", job.image.text)) return *e;
    job.image.pages = static_cast<uint32_t>(pages);

    // null means the job has no board rule, and job.board stays empty, which ToJson writes as null
    // again.
    if (!in.at("board_id").is_null()) {
        Fields board(in.at("board_id"), "its board-ID rule", path);
        if (auto e = board.Check({"required", "pattern"})) return *e;
        BoardRule rule;
        if (auto e = board.Bool("required", rule.required)) return *e;
        if (auto e = board.String("pattern", rule.pattern)) return *e;
        job.board = rule;
    }
    Fields made(in.at("made"), "who made it", path);
    if (auto e = made.Check({"user", "time", "version"})) return *e;
    if (auto e = made.String("user", job.user)) return *e;
    if (auto e = made.String("time", job.time)) return *e;
    if (auto e = made.String("version", job.version)) return *e;
    return job;
}

// Reads the image, copies the request, counts the pages, and only then takes the digest and runs
// the checks. The order matters: the digest covers the page count and the image's own digest, so
// every field must be final by then.
base::Result<Job> MakeJob(const JobRequest& request, formats::ProductCatalog& products) {
    const std::string& from = request.imagePath;
    std::string why;
    std::FILE* opened = base::OpenRegularFile(from, &why);
    if (!opened) return base::Error{base::ErrorKind::kCannotOpen, from, 0, why};
    FilePtr file(opened);
    std::string text;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, n);
        // Half the limit leaves room for the JSON around the image and for its line ends, which
        // double when escaped: a line feed becomes the two characters \n. The test stands inside
        // the loop so that a huge file is not read to its end.
        if (text.size() > kMaxJobFileSize / 2)
            return Refused(from, "it is larger than any image a job holds");
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get()))
        return base::Error{base::ErrorKind::kReadFailed, from, 0, "the file cannot be read"};

    // Every text of a job is UTF-8, as the JSON it is kept in; a file name or a
    // pattern given in another encoding is refused here, not mangled.
    for (auto [given, what] :
         {std::pair{&request.name, "name"}, std::pair{&request.revision, "revision"},
          std::pair{&request.imagePath, "image file's name"},
          std::pair{&request.user, "user's name"}, std::pair{&request.version, "version"}}) {
        if (base::ValidUtf8(*given) != *given)
            return Refused(from, std::string("the job's ") + what + " is not UTF-8 text");
    }
    if (request.board && base::ValidUtf8(request.board->pattern) != request.board->pattern)
        return Refused(from, "the board-ID pattern is not UTF-8 text");

    Job job;
    job.name = request.name;
    job.revision = request.revision;
    job.product = request.product;
    job.power = request.power;
    job.idCode = request.idCode;
    // Only the last part of the path goes into the job: "out/blinky.mot" is kept as "blinky.mot".
    // ImageFile::Write refuses a name with a slash.
    job.image.file = std::filesystem::path(from).filename().string();
    // Size and digest are taken before the text is moved into the job, as text may be empty
    // afterwards.
    job.image.size = text.size();
    job.image.sha256 = formats::DigestText(formats::Sha256Of(text));
    job.image.text = std::move(text);
    job.board = request.board;
    job.user = request.user;
    job.time = request.time;
    job.version = request.version;

    // The pages as the conversion counts them; its faults name the image file.
    FilePtr stream = OpenText(job.image.text);
    if (!stream) return Refused(from, "the file is empty");
    formats::CountingSink counting;
    // Given the path of the image, so that a bad line is reported against the file the user named.
    auto converted = formats::ConvertSRecordStream(stream.get(), from, counting);
    if (!converted) return converted.error();
    job.image.pages = converted.value();
    // Has to come before CanonicalText, which throws on such bytes.
    if (base::ValidUtf8(job.image.text) != job.image.text)
        return Refused(from, "it holds bytes that are not text; an S-record file is ASCII");
    job.sha256 = formats::DigestText(formats::Sha256Of(CanonicalText(job)));
    // The same checks as on opening, so a job the products at hand do not allow is refused now and
    // not first at the station.
    if (auto s = CheckJob(job, from, products); !s) return s.error();
    return job;
}

base::Status WriteJob(const std::string& path, const Job& job, bool replace) {
    const std::string content = JobFileText(job);
    base::ReplaceOptions options;
    // Owner only, as the job holds the ID code; FileProblem refuses a wider mode for a job outside
    // a job folder.
    options.mode = 0600;
    std::string why;
    bool written = false;
    if (replace) {
        written = base::ReplaceFileContent(path, content, options, &why);
    } else {
        bool given = false;
        // The callback hands over the whole content on its first call and an empty chunk on any
        // later one.
        written = base::WriteFileFrom(
            path,
            [&](std::string& chunk, std::string*) {
                chunk = given ? std::string() : content;
                given = true;
                return true;
            },
            options, true, &why);
    }
    if (!written) return base::Error{base::ErrorKind::kWriteFailed, path, 0, why};
    return base::Ok();
}

// Gives an empty text when the setting is absent, which OpenJob takes as having no job folder.
std::string JobFolderSetting(const std::string& settingsPath) {
    return base::GetProfileString(settingsPath, kProductionSection, kJobFolderKey, "", 4096);
}

base::Status CheckJobFolder(const std::string& folder) {
    struct stat st {};
    // stat follows a link, so the rules below are applied to the folder the link leads to.
    if (::stat(folder.c_str(), &st) != 0)
        return Refused(folder,
                       std::string("the job folder can not be used: ") + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return Refused(folder, "the job folder is not a folder");
    const std::string approval =
        "; jobs are approved by an engineer putting them in a folder the station may only read";
    // Asks the system rather than reading the mode bits, so rights that come through a group count
    // as well.
    if (::access(folder.c_str(), W_OK) == 0)
        return Refused(folder,
                       "the user running the station may write in the job folder" + approval);
    // An owner is refused even without the write bit, because an owner can give it back with
    // chmod.
    if (st.st_uid == ::geteuid())
        return Refused(folder, "the user running the station owns the job folder" + approval);
    if ((st.st_mode & S_IWOTH) != 0)
        return Refused(folder, "anyone may write in the job folder (mode " + ModeText(st.st_mode) +
                                   ")" + approval);
    return base::Ok();
}

// With a job folder, the folder is checked first, then where the file lies, then the file. Without
// one, the file must be the user's own and private. ParseJob and CheckJob see the text only after
// all of that.
base::Result<Job> OpenJob(const std::string& path, formats::ProductCatalog& products,
                          const std::string& jobFolder) {
    std::string where = path;
    const bool inFolder = !jobFolder.empty();
    if (inFolder) {
        if (auto s = CheckJobFolder(jobFolder); !s) return s.error();
        std::error_code error;
        // Both paths are freed of links and ".." before they are compared. If /jobs is a link to
        // /srv/jobs, then /jobs/a.job becomes /srv/jobs/a.job and its parent matches. A file in a
        // folder below the job folder does not match.
        const auto folder = std::filesystem::canonical(jobFolder, error);
        if (error) return Refused(jobFolder, "the job folder can not be used: " + error.message());
        const auto resolved = std::filesystem::canonical(path, error);
        if (error) return base::Error{base::ErrorKind::kCannotOpen, path, 0, error.message()};
        if (resolved.parent_path() != folder)
            return Refused(path, "it is not in the job folder " + folder.string() +
                                     " (it resolves to " + resolved.string() + ")");
        where = resolved.string();
        if (::access(where.c_str(), W_OK) == 0)
            return Refused(path, "the user running the station may write it");
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which
    // FileProblem then refuses. O_NOFOLLOW makes a link as last part of the path fail with ELOOP;
    // in a job folder the path was resolved before.
    const int fd = ::open(where.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return base::Error{base::ErrorKind::kCannotOpen, path, 0,
                           errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)};
    }
    struct stat st {};
    // Looks at the open descriptor, so the file that is checked is the file that is read.
    if (::fstat(fd, &st) != 0) {
        // Saved first, as close may change errno.
        const int code = errno;
        ::close(fd);
        return base::Error{base::ErrorKind::kReadFailed, path, 0, std::strerror(code)};
    }
    if (auto problem = FileProblem(st, inFolder, path)) {
        ::close(fd);
        return Refused(path, *problem);
    }
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    // Ends at the end of the file, on an error, or once the text has passed the limit; n keeps the
    // last result, so a negative value afterwards means the read failed. The text may exceed the
    // limit by up to one buffer, which the size test below catches.
    while (text.size() <= kMaxJobFileSize && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0)
        return base::Error{base::ErrorKind::kReadFailed, path, 0, std::strerror(readError)};
    if (text.size() > kMaxJobFileSize) return Refused(path, "it is larger than any job");
    auto job = ParseJob(text, path);
    // A job that did not parse goes back with its own error, as there is nothing for CheckJob to
    // look at.
    if (!job) return job;
    if (auto s = CheckJob(*job, path, products); !s) return s.error();
    return job;
}

}  // namespace job
