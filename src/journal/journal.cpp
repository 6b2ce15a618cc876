/*
 * Appends one record per finished operation to a JSON Lines file and reads such files back from a
 * given byte offset. Entry fills a Record when an operation starts; Finish adds the duration and
 * result and hands it to Append, which takes the file lock, writes one ToJson line and syncs it.
 * Read walks the file in blocks, passes each line to FromJson, whose RecordReader checks it during
 * parsing, and gives the sink each good record with the offset where its line ends. ToJson and
 * RecordReader must agree on keys and value forms, or written lines come back as skipped ones. The
 * only changeable state shared between calls is the sync function.
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/file_lock.h"
#include "base/ini_file.h"
#include "base/ownership.h"
#include "base/utf8_text.h"

namespace journal {
namespace {

// Lower case matters: NewRecordId builds ids from these digits, and the reader refuses an id with
// upper-case ones.
constexpr char kHex[] = "0123456789abcdef";
// A line longer than this is no record of ours; it is skipped without being held whole.
constexpr std::size_t kLongestLine = 64 * 1024;
// How long an append waits for another program's append.
constexpr base::Duration kLockPatience = std::chrono::seconds(10);

// Atomic because ReplaceSync may swap the function while an append on another thread loads it.
std::atomic<SyncFunction> syncFile{&::fsync};

// The length must match exactly and upper case is refused, so one digest or id has only one
// accepted spelling.
bool IsLowerHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The seconds since 1970 and the milliseconds a time text names, whatever the
// year; nothing when it names no time.
std::optional<std::pair<std::int64_t, int>> TimeFields(std::string_view text);

// Stricter than ParseTime, which also takes shorter forms: the fixed shape is compared first, then
// TimeFields checks the ranges. "2026-13-16T06:01:02.345Z" fits the shape but fails on month 13.
bool IsRecordTime(std::string_view time) {
    // "2026-12-16T06:01:02.345Z"
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (time.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        // A 'd' in the shape stands for one digit; each other character must match itself.
        if (kShape[i] == 'd' ? !(time[i] >= '0' && time[i] <= '9') : time[i] != kShape[i])
            return false;
    }
    // A year the system clock can not hold (0000) is still a record's time: the
    // reader keeps the record; the database sender sets it aside.
    return TimeFields(time).has_value();
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// A single write may take only part of the bytes, so the loop goes on with the rest. On false,
// errno is still that of the failed write, and Append builds its message from it.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file's kind and owner as a journal must be; empty when it is fine.
std::string JournalFileProblem(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != ::geteuid()) return "belongs to another user";
    // Any permission bit for group or others counts: 0600 & 077 is 0 and passes, while 0640 & 077
    // is 040 and is refused with "(mode 0640)" in the text.
    if ((st.st_mode & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be read or written by others (mode ") + mode + ")";
    }
    return {};
}

using Json = nlohmann::ordered_json;

// Every text of a record by the one rule (base/utf8_text.h): a line is valid UTF-8.
Json Text(std::string_view text) {
    // The strict dumps below throw on invalid UTF-8, so text from outside goes through here before
    // it enters a JSON value.
    return base::ValidUtf8(text);
}

}  // namespace

// Gives the bytes that ToJson writes for a text field: key "operation" and value "read" yield
// "operation":"read" with quotes and no blank after the colon. Only the value goes through Text;
// the key must be valid UTF-8 already.
std::string JsonPair(std::string_view key, std::string_view value) {
    return Json(std::string(key)).dump() + ":" +
           Text(value).dump(-1, ' ', false, Json::error_handler_t::strict);
}

// One byte outside 0x20 to 0x7E turns the whole stamp into hexadecimal, not just that byte: 0x41
// 0x42 gives "AB", but 0x41 0x00 gives "0x4100". Empty input gives an empty text.
std::string StampText(std::string_view bytes) {
    bool printable = true;
    for (const char c : bytes) printable = printable && c >= 0x20 && c <= 0x7E;
    if (printable) return std::string(bytes);
    std::string text = "0x";
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up would be negative where char is signed, and the
        // shift would give a negative index into kHex.
        const auto b = static_cast<unsigned char>(c);
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

// The ordered JSON type keeps the order of these assignments, so that is the key order on the
// line. The dump has no indentation and escapes control characters: a line end inside result_text
// becomes \n in two characters, which keeps a record on one physical line. Values are not checked
// here; FromJson would refuse, for example, a record with an empty operation.
std::string ToJson(const Record& r) {
    Json j;
    j["id"] = Text(r.id);
    j["time"] = Text(r.time);
    j["duration_ms"] = r.duration_ms;
    j["station"] = Text(r.station);
    j["user"] = Text(r.user);
    j["program"] = Text(r.program);
    j["version"] = Text(r.version);
    j["line"] = r.line;
    j["port_path"] = Text(r.port_path);
    j["serial"] = Text(r.serial);
    j["product"] = Text(r.product);
    j["operation"] = Text(r.operation);
    if (r.image) {
        Json image;
        image["name"] = Text(r.image->name);
        image["sha256"] = Text(r.image->sha256);
        image["size"] = r.image->size;
        image["pages"] = r.image->pages;
        image["stamp"] = Text(r.image->stamp);
        j["image"] = std::move(image);
    } else {
        // A missing image is written as null, while a missing job or an empty board leaves its key
        // out altogether. RecordReader takes a null and an absent key alike for all three.
        j["image"] = nullptr;
    }
    j["result_code"] = r.result_code;
    j["result_text"] = Text(r.result_text);
    if (r.job) {
        Json job;
        job["name"] = Text(r.job->name);
        job["revision"] = Text(r.job->revision);
        job["sha256"] = Text(r.job->sha256);
        j["job"] = std::move(job);
    }
    if (!r.board.empty()) j["board"] = Text(r.board);
    return j.dump(-1, ' ', false, Json::error_handler_t::strict);
}

namespace {

using namespace std::string_view_literals;

// A line read as its parser walks it, into the record: no tree of the line is
// built, which is most of a journal's reading time. A key written twice in any
// object refuses the line (a tree would keep the last); a key of a later program
// is passed over with whatever value it has.
class RecordReader final : public nlohmann::json_sax<Json> {
public:
    // Filled while parsing goes on, so after a refusal it holds a partial record; FromJson hands
    // it out only once every check has passed.
    Record record;
    // Just these three keys are required. Another field that is absent keeps the value Record
    // gives it by default.
    bool has_id = false, has_time = false, has_operation = false;
    std::string error;  // why the line is not a record; empty while it may be one

    bool null() override { return Scalar(Value{Kind::Null}); }
    bool boolean(bool) override { return Scalar(Value{Kind::Other}); }
    bool number_integer(number_integer_t v) override {
        Value value{Kind::Integer};
        value.negative = v < 0;
        // The magnitude is taken in unsigned arithmetic because negating the smallest 64-bit
        // integer would overflow. For -5 the cast gives 2^64 - 5, and 0 minus that wraps to 5.
        value.magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        return Scalar(value);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value value{Kind::Integer};
        value.magnitude = v;
        return Scalar(value);
    }
    // Numbers with a fraction or exponent land here, and so do integers too large for 64 bits.
    // They become Kind::Other, so an integer field refuses 5.0 as well as 18446744073709551616.
    bool number_float(number_float_t, const string_t&) override {
        return Scalar(Value{Kind::Other});
    }
    bool string(string_t& text) override {
        Value value{Kind::Text};
        // The pointer is good only during this callback; TakeText copies the text before it
        // returns.
        value.text = &text;
        return Scalar(value);
    }
    bool binary(binary_t&) override { return Scalar(Value{Kind::Other}); }
    bool start_object(std::size_t) override {
        // Place must be asked before the new frame is pushed: it judges by the enclosing object
        // and its latest key.
        const Where place = Place();
        if (place == Where::Scalar) return Refuse(ScalarRefusal());
        if (place == Where::Image) record.image.emplace();
        if (place == Where::Job) {
            record.job.emplace();
            job_named_ = job_sha_ = false;
        }
        // With no frame open this object is the record itself. Otherwise the frame takes over the
        // place found above, so everything inside an ignored object is ignored too.
        frames_.push_back(Frame{place == Where::Nothing ? Where::Record : place});
        return true;
    }
    bool key(string_t& key) override {
        Frame& frame = frames_.back();
        // Keys are remembered in ignored objects as well, so a repeated key there also refuses the
        // line. The newest key stays last in the list, where Place and the refusal texts look for
        // it.
        for (const auto& seen : frame.keys) {
            if (seen == key) return Refuse("key \"" + key + "\" twice");
        }
        frame.keys.push_back(key);
        return true;
    }
    bool end_object() override {
        const Where place = frames_.back().place;
        frames_.pop_back();
        // Checked at the closing brace because the keys may come in any order. A job's revision
        // may be missing, and an image has no required keys.
        if (place == Where::Job && (!job_named_ || !job_sha_))
            return Refuse(!job_named_ ? "job without a name" : "job without sha256");
        return true;
    }
    bool start_array(std::size_t) override {
        // No known field holds an array: in place of the record, an image, a job or a scalar it is
        // refused, and only an unknown key or an ignored parent lets it through.
        switch (Place()) {
            case Where::Nothing:
                return Refuse("not an object");
            case Where::Scalar:
                return Refuse(ScalarRefusal());
            case Where::Image:
            case Where::Job:
                return Refuse(frames_.back().keys.back() + " neither an object nor null");
            default:
                break;
        }
        // An array's frame gets no keys, and being Ignored it makes Place pass over all its
        // elements, nested objects included.
        frames_.push_back(Frame{Where::Ignored});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
        std::string what = e.what();
        // Drops the library's bracketed prefix, so the warning that quotes this text begins with
        // the plain message.
        if (const std::size_t text = what.find("] "); text != std::string::npos)
            what.erase(0, text + 2);
        // One line is parsed: its column is what tells.
        if (const std::size_t at = what.find("at line 1, column "); at != std::string::npos)
            what.erase(at + 3, 8);
        // A reason already set by Refuse is the more exact one and is kept.
        if (error.empty()) error = what;
        return false;
    }

private:
    // What an object or array is, or what the value beginning now must be.
    enum class Where {
        Nothing,  // no object open yet: the record begins
        Record,   // the record
        Image,    // its image
        Job,      // its job
        Scalar,   // a value of one of the fields above
        Ignored,  // a later program's, with all inside it
    };
    enum class Kind { Null, Integer, Text, Other };
    struct Value {
        Kind kind;
        bool negative = false;
        std::uint64_t magnitude = 0;
        const string_t* text = nullptr;
    };
    struct Frame {
        Where place;
        std::vector<std::string> keys{};
    };

    static bool OneOf(const std::string& key, std::initializer_list<std::string_view> keys) {
        for (const std::string_view k : keys) {
            if (key == k) return true;
        }
        return false;
    }
    // What the value beginning now is: by the open object and the key before it.
    Where Place() const {
        // An empty stack means the outermost value is just beginning; only an object is accepted
        // there.
        if (frames_.empty()) return Where::Nothing;
        const Frame& frame = frames_.back();
        if (frame.place == Where::Ignored || frame.keys.empty()) return Where::Ignored;
        const std::string& key = frame.keys.back();
        switch (frame.place) {
            case Where::Record:
                if (key == "image"sv) return Where::Image;
                if (key == "job"sv) return Where::Job;
                // This list and RecordValue must change together. A key listed here without its
                // own branch there would fall through to the last line and be stored as the board;
                // a key handled there but not listed here would be ignored.
                return OneOf(key, {"id", "time", "duration_ms", "station", "user", "program",
                                   "version", "line", "port_path", "serial", "product", "operation",
                                   "result_code", "result_text", "board"})
                           ? Where::Scalar
                           : Where::Ignored;
            case Where::Image:
                // The same holds for ImageValue, whose last line takes every remaining listed key
                // as the stamp, and for JobValue, whose last line takes it as the revision.
                return OneOf(key, {"name", "sha256", "size", "pages", "stamp"}) ? Where::Scalar
                                                                                : Where::Ignored;
            case Where::Job:
                return OneOf(key, {"name", "revision", "sha256"}) ? Where::Scalar : Where::Ignored;
            default:
                return Where::Ignored;
        }
    }
    // Why the field now being read does not take an object or an array.
    std::string ScalarRefusal() const {
        // Call this only when Place gave Scalar: it relies on an open frame with at least one key.
        // An array given for the image's size yields "size not a whole number of its range", an
        // object for the job's name "job name not a text".
        const Frame& frame = frames_.back();
        const std::string& key = frame.keys.back();
        const bool integer = frame.place == Where::Record
                                 ? OneOf(key, {"duration_ms", "line", "result_code"})
                                 : frame.place == Where::Image && OneOf(key, {"size", "pages"});
        if (integer) return key + " not a whole number of its range";
        return (frame.place == Where::Job ? "job " : "") + key + " not a text";
    }

    // Returns false so that a callback can return it directly, which makes the parser stop. Only
    // the first reason is kept.
    bool Refuse(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    bool Check(bool ok, const std::string& why) { return ok || Refuse(why); }

    template <typename Int>
    bool TakeInteger(const Value& v, const std::string& key, Int* out) {
        // Range is checked on the magnitude before any cast. For a 32-bit signed field, 2147483647
        // is the largest positive value taken, and the + 1 in the negative case lets -2147483648
        // through. An unsigned field refuses every negative number.
        bool fits = v.kind == Kind::Integer;
        if (fits && v.negative) {
            fits = std::numeric_limits<Int>::min() < 0 &&
                   v.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + 1;
        } else if (fits) {
            fits = v.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
        }
        // After this check the casts keep the value: for -5, 0 minus magnitude 5 wraps to 2^64 -
        // 5, which narrows to -5 in a signed type.
        if (!fits) return Refuse(key + " not a whole number of its range");
        *out = v.negative ? static_cast<Int>(0 - v.magnitude) : static_cast<Int>(v.magnitude);
        return true;
    }
    bool TakeText(const Value& v, const std::string& name, std::string* out) {
        if (v.kind != Kind::Text) return Refuse(name + " not a text");
        *out = *v.text;
        return true;
    }

    bool Scalar(const Value& v) {
        // Every null, boolean, number and string ends up here. A line that is only 5 is refused as
        // not an object; for image and job null is the one scalar allowed, and it leaves the
        // optional empty.
        switch (Place()) {
            case Where::Nothing:
                return Refuse("not an object");
            case Where::Image:
                return Check(v.kind == Kind::Null, "image neither an object nor null");
            case Where::Job:
                return Check(v.kind == Kind::Null, "job neither an object nor null");
            case Where::Scalar:
                break;
            default:
                return true;  // a later program's value
        }
        const Frame& frame = frames_.back();
        const std::string& key = frame.keys.back();
        if (frame.place == Where::Image) return ImageValue(key, v);
        if (frame.place == Where::Job) return JobValue(key, v);
        return RecordValue(key, v);
    }

    bool RecordValue(const std::string& key, const Value& v) {
        Record& r = record;
        if (key == "id"sv) {
            if (!TakeText(v, "id", &r.id)) return false;
            // Set before the form check, so that a malformed id is reported as such and not as
            // missing.
            has_id = true;
            return Check(IsLowerHex(r.id, 32), "id not 32 hex digits");
        }
        if (key == "time"sv) {
            if (!TakeText(v, "time", &r.time)) return false;
            has_time = true;
            return Check(IsRecordTime(r.time), "time not a UTC time");
        }
        if (key == "duration_ms"sv) return TakeInteger(v, key, &r.duration_ms);
        if (key == "station"sv) return TakeText(v, key, &r.station);
        if (key == "user"sv) return TakeText(v, key, &r.user);
        if (key == "program"sv) return TakeText(v, key, &r.program);
        if (key == "version"sv) return TakeText(v, key, &r.version);
        if (key == "line"sv) return TakeInteger(v, key, &r.line);
        if (key == "port_path"sv) return TakeText(v, key, &r.port_path);
        if (key == "serial"sv) return TakeText(v, key, &r.serial);
        if (key == "product"sv) return TakeText(v, key, &r.product);
        if (key == "operation"sv) {
            if (!TakeText(v, key, &r.operation)) return false;
            has_operation = true;
            return Check(!r.operation.empty(), "operation empty");
        }
        if (key == "result_code"sv) return TakeInteger(v, key, &r.result_code);
        if (key == "result_text"sv) return TakeText(v, key, &r.result_text);
        // Null counts as no board and leaves the text empty, which is also how ToJson treats an
        // empty board.
        return v.kind == Kind::Null || TakeText(v, key, &r.board);  // "board"
    }

    bool ImageValue(const std::string& key, const Value& v) {
        Image& image = *record.image;
        if (key == "name"sv) return TakeText(v, "name", &image.name);
        if (key == "sha256"sv) {
            if (!TakeText(v, "sha256", &image.sha256)) return false;
            // An image may have an empty digest, while a job's digest must have its 64 digits.
            return Check(image.sha256.empty() || IsLowerHex(image.sha256, 64),
                         "sha256 not 64 hex digits");
        }
        if (key == "size"sv) return TakeInteger(v, "size", &image.size);
        if (key == "pages"sv) return TakeInteger(v, "pages", &image.pages);
        return TakeText(v, "stamp", &image.stamp);
    }

    bool JobValue(const std::string& key, const Value& v) {
        JobRef& job = *record.job;
        if (key == "name"sv) {
            if (!TakeText(v, "job name", &job.name)) return false;
            // An empty name is no error at this point; it leaves the flag false, and end_object
            // then refuses the job as having no name.
            job_named_ = !job.name.empty();
            return true;
        }
        if (key == "sha256"sv) {
            if (!TakeText(v, "job sha256", &job.sha256)) return false;
            job_sha_ = true;
            return Check(IsLowerHex(job.sha256, 64), "job sha256 not 64 hex digits");
        }
        return TakeText(v, "job revision", &job.revision);
    }

    std::vector<Frame> frames_;
    bool job_named_ = false, job_sha_ = false;
};

}  // namespace

base::Result<Record> FromJson(std::string_view line) {
    RecordReader reader;
    // The last argument makes the parse strict: text after the closing brace is an error, so two
    // records run together on one line are refused instead of losing the second.
    const bool parsed =
        Json::sax_parse(line, &reader, nlohmann::detail::input_format_t::json, true);
    if (!parsed || !reader.error.empty()) {
        return base::Error{base::ErrorKind::kBadContent,
                           {},
                           0,
                           reader.error.empty() ? "not a record" : reader.error};
    }
    // Can be checked only after the whole line is read. When several are missing, the first in the
    // order id, time, operation is named.
    if (!reader.has_id || !reader.has_time || !reader.has_operation)
        return base::Error{base::ErrorKind::kBadContent,
                           {},
                           0,
                           !reader.has_id     ? "no id"
                           : !reader.has_time ? "no time"
                                              : "no operation"};
    // A member of a local object is not moved on return by itself; without std::move the record
    // would be copied.
    return std::move(reader.record);
}

// Returns the function that was in use, so that a caller can put it back. The replacement serves
// both the journal file and the folder sync, and must follow fsync: 0 for success, else errno set.
SyncFunction ReplaceSync(SyncFunction sync) {
    return syncFile.exchange(sync);
}

std::filesystem::path JournalPath(const std::filesystem::path& data_folder) {
    return data_folder / "Orva Family Brisko Journal.jsonl";
}

// Adds the record as one whole line or reports why not. The error kinds differ: kCannotOpen when
// the lock or the file could not be had, kRefused for a link or a file of the wrong kind, owner or
// mode, kWriteFailed for the rest.
base::Status Append(const std::filesystem::path& journal, const Record& record) {
    const auto fail = [&](const std::string& why,
                          base::ErrorKind kind = base::ErrorKind::kWriteFailed) {
        return base::Status(base::Error{kind, journal.string(), 0, why});
    };
    std::string line = ToJson(record);
    line += '\n';

    base::SteadyClock clock;
    base::FileLock lock;
    std::string why;
    // The lock comes before the open and the size check. Among programs that take the same lock,
    // the size read below stays the end of the file until this record is written, which both the
    // last-byte check and the cutting back rely on.
    if (!lock.Lock(journal.string(), clock, kLockPatience, &why))
        return base::Error{base::ErrorKind::kCannotOpen, {}, 0, why};
    // O_NONBLOCK: a FIFO in the journal's place must not hold the program.
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    bool created = true;
    // Trying to create exclusively first tells whether the file is new, which decides about the
    // folder sync below. A symbolic link also gives EEXIST here, and the second open then fails
    // with ELOOP because of O_NOFOLLOW.
    int fd = ::open(journal.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(journal.c_str(), kFlags);
    }
    if (fd < 0) {
        const int e = errno;
        return e == ELOOP ? fail("is a symbolic link; refused", base::ErrorKind::kRefused)
                          : fail("cannot open: " + ErrnoText(e), base::ErrorKind::kCannotOpen);
    }
    // Closes the file on every return below. Declared after the lock, it is destroyed first, so
    // the file is closed before the lock object goes.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The status is read from the open descriptor, not from the path, so the file that is checked
    // is the file that is written.
    if (::fstat(fd, &st) != 0) return fail("cannot read its status: " + ErrnoText(errno));
    if (const std::string problem = JournalFileProblem(st); !problem.empty())
        return fail(problem + "; refused", base::ErrorKind::kRefused);

    // A last line cut short (a power loss mid-write) gets its line end first, so that
    // it does not run into this record.
    if (st.st_size > 0) {
        // This read is why the journal is opened for reading too. Since pread takes its own
        // offset, it does not disturb the appending.
        char last = 0;
        ssize_t got;
        do {
            got = ::pread(fd, &last, 1, st.st_size - 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) return fail("cannot read its last byte: " + ErrnoText(got < 0 ? errno : EIO));
        // The line end is put into the same buffer, so the cut back to the old size after a failed
        // write removes it together with the partial record.
        if (last != '\n') line.insert(line.begin(), '\n');
    }
    // With O_APPEND the bytes go to the end of the file wherever the descriptor's offset stands.
    if (!WriteAll(fd, line)) {
        // Part of a line (a full disk, the file size limit) would be a record cut short.
        const int e = errno;
        (void)::ftruncate(fd, st.st_size);
        return fail("cannot write: " + ErrnoText(e));
    }
    if (syncFile.load()(fd) != 0) return fail("cannot sync: " + ErrnoText(errno));
    if (created) {
        // The new file's name must survive a power loss as well as its line.
        const std::filesystem::path parent =
            journal.has_parent_path() ? journal.parent_path() : ".";
        // Done only for a new file, and best effort: if the folder cannot be opened or synced, the
        // append still succeeds.
        const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)syncFile.load()(
                dir);  // the line itself is synced; a folder that cannot be synced keeps it
            ::close(dir);
        }
    }
    return base::Ok();
}

ReadResult Read(const std::filesystem::path& journal, std::uint64_t from_offset,
                std::size_t max_records) {
    ReadResult result;
    // Gathers what the other overload streams. With no warning function, skipped lines go into the
    // returned warnings; with no filter, each line that is neither blank nor overlong is parsed.
    // Entry i of end_offsets belongs to entry i of records.
    const RecordSink collect{[&result](Record&& record, std::uint64_t end) {
                                 result.records.push_back(std::move(record));
                                 result.end_offsets.push_back(end);
                             },
                             {},
                             {}};
    ReadResult read = Read(journal, from_offset, collect, max_records);
    result.warnings = std::move(read.warnings);
    result.unreadable = read.unreadable;
    return result;
}

// Takes no lock, so it can run while another program appends. Lines that are no records do not end
// the reading: each is skipped with a warning. `unreadable` is set only when the file itself could
// not be opened, accepted or read on.
ReadResult Read(const std::filesystem::path& journal, std::uint64_t from_offset,
                const RecordSink& sink, std::size_t max_records) {
    ReadResult result;
    std::size_t taken = 0;
    const std::string name = journal.filename().string();
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing journal is simply one without records: no warning, and it does not count as
        // unreadable.
        if (errno != ENOENT) {
            result.warnings.push_back(journal.string() + ": " +
                                      (errno == ELOOP ? "is a symbolic link; not read"
                                                      : "cannot open: " + ErrnoText(errno)));
            result.unreadable = true;
        }
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // O_NONBLOCK lets the open of a FIFO return at once, so that it can be turned away here
    // instead of blocking.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.warnings.push_back(journal.string() + ": is not a regular file; not read");
        result.unreadable = true;
        return result;
    }
    // Records another user could have written or changed are no record of this station.
    if (const std::string problem = base::PrivateProblem(st); !problem.empty()) {
        result.warnings.push_back(journal.string() + ": refused, " + problem + "; not read");
        result.unreadable = true;
        return result;
    }
    // An offset equal to the size is fine and gives no records. One beyond it means the file is
    // not the one the offset was taken from, or has been cut; that gives a warning but leaves
    // `unreadable` false.
    if (from_offset > static_cast<std::uint64_t>(st.st_size)) {
        result.warnings.push_back(journal.string() + ": shorter than byte " +
                                  std::to_string(from_offset) + " where reading was to start");
        return result;
    }

    // Lines are counted from the starting offset, not from the top of the file, so with an offset
    // the text says where the count began.
    const auto where = [&](std::uint64_t line_number) {
        std::string text = name + " line " + std::to_string(line_number);
        if (from_offset > 0) text += " counted from byte " + std::to_string(from_offset);
        return text;
    };
    std::uint64_t line_number = 0;
    const auto skipped = [&](std::string warning) {
        if (sink.warning)
            sink.warning(std::move(warning));
        else
            result.warnings.push_back(std::move(warning));
    };
    const auto take_line = [&](std::string_view text, std::uint64_t end, bool overlong) {
        // Counted before any early return, so blank, overlong and filtered lines keep the numbers
        // in the warnings right.
        ++line_number;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (overlong) {
            skipped(where(line_number) + ": skipped, longer than any record");
            return;
        }
        // Blank lines are passed over silently. Append can leave one for a reader that resumes: if
        // the last record ended at byte 500 without a line end, reading on from 500 begins with
        // the line end Append put there.
        if (text.find_first_not_of(" \t") == std::string_view::npos) return;
        // The filter sees the raw text before parsing, so an unwanted line costs no parse, gives
        // no warning even when broken, and does not count towards max_records.
        if (sink.wanted && !sink.wanted(text)) return;
        if (auto record = FromJson(text)) {
            // `end` is the offset just past the line and its line end: passing it as from_offset
            // later goes on with the next line.
            sink.record(std::move(*record), end);
            ++taken;
        } else {
            skipped(where(line_number) + ": skipped, not a whole record (" + record.error().what +
                    ")");
        }
    };

    std::string pending;
    bool overlong = false;
    std::uint64_t offset = from_offset;  // of the first byte not yet in `pending` or taken
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            result.warnings.push_back(journal.string() + ": cannot read on from byte " +
                                      std::to_string(offset) + ": " + ErrnoText(errno));
            result.unreadable = true;
            return result;
        }
        if (got == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        // From here `offset` is the end of this block and chunk_start its beginning. For a file
        // "ab\ncd\n" read at 0, offset is 6 and chunk_start 0; the first line end, at index 2,
        // gives end offset 3, and the second gives 3 + 2 + 1 = 6.
        offset += static_cast<std::uint64_t>(got);
        std::uint64_t chunk_start = offset - chunk.size();
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            if (end == std::string_view::npos) {
                // A line may span several blocks, so its parts gather in `pending`. Once it is
                // over the limit, the rest of it is dropped unread until its line end, which
                // bounds the memory by the limit plus one block.
                if (!overlong) pending.append(chunk);
                if (pending.size() > kLongestLine) {
                    overlong = true;
                    pending.clear();
                }
                break;
            }
            if (!overlong) pending.append(chunk.substr(0, end));
            // The size is tested again because the last part, just added, may be what takes the
            // line over the limit.
            take_line(pending, chunk_start + end + 1, overlong || pending.size() > kLongestLine);
            // Stops right after the line that filled the quota; the end offset given with that
            // record is where a later call goes on.
            if (taken >= max_records) return result;
            pending.clear();
            overlong = false;
            chunk.remove_prefix(end + 1);
            chunk_start += end + 1;
        }
    }
    // A last line without its line end: a record when it is whole (the next append
    // ends it), else a line cut short.
    if (overlong || !pending.empty()) take_line(pending, offset, overlong);
    return result;
}

// 16 random bytes become the 32 digits the reader demands. getrandom may deliver fewer bytes than
// asked, hence the loop. An empty result means it failed, and Finish then refuses to write the
// record.
std::string NewRecordId() {
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        have += static_cast<std::size_t>(got);
    }
    std::string id;
    for (const unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 0xF];
    }
    return id;
}

std::string FormatTime(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count();
    // Division truncates towards zero, so times before 1970 need the - 999 to round down and keep
    // the milliseconds from 0 to 999. For ms = -1, (-1 - 999) / 1000 is -1 and the milliseconds
    // are 999: 1969-12-31T23:59:59.999Z.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const auto millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

namespace {
// Accepts a date alone, or a date with hours and minutes after 'T' or a blank, then optional
// seconds, optional three-digit milliseconds and an optional 'Z'. Parts left out are 0, so
// "2026-12-16 06:01" means 06:01:00.000, and the text is taken as UTC with or without the 'Z'.
std::optional<std::pair<std::int64_t, int>> TimeFields(std::string_view text) {
    std::size_t pos = 0;
    const auto number = [&](std::size_t digits, int* out) {
        // On failure neither the position nor the output changes; a missing digit is not made up
        // for, so "6:01" fails where two digits are due.
        if (pos + digits > text.size()) return false;
        int value = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            const char c = text[pos + k];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos += digits;
        *out = value;
        return true;
    };
    const auto take = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    int year, month, day, hour = 0, minute = 0, second = 0, millis = 0;
    if (!number(4, &year) || !take('-') || !number(2, &month) || !take('-') || !number(2, &day))
        return std::nullopt;
    if (take('T') || take(' ')) {
        if (!number(2, &hour) || !take(':') || !number(2, &minute)) return std::nullopt;
        if (take(':')) {
            if (!number(2, &second)) return std::nullopt;
            if (take('.') && !number(3, &millis)) return std::nullopt;
        }
    }
    take('Z');
    // Whatever is left over makes the text no time, for example a fourth digit of milliseconds or
    // an offset such as +02:00.
    if (pos != text.size()) return std::nullopt;
    // Seconds stop at 59, so a leap second written as 60 is refused. The day's upper limit depends
    // on the month and is left to the comparison after timegm.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t seconds = ::timegm(&tm);
    // timegm moves 31 February on to March: such a date is no date.
    if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
    return std::pair<std::int64_t, int>{static_cast<std::int64_t>(seconds), millis};
}
}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text) {
    const auto fields = TimeFields(text);
    if (!fields) return std::nullopt;
    // The clock counts in fine steps over a few centuries around 1970: a time
    // outside them (the year 0000) is no time it can hold.
    using Clock = std::chrono::system_clock;
    constexpr std::int64_t kFirst =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count() + 1;
    constexpr std::int64_t kLast =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
    // The bounds lie one second inside the clock's range because up to 999 milliseconds are added
    // below. With a nanosecond clock the last second accepted is 9223372035, and the sum still
    // fits in 64 bits.
    if (fields->first < kFirst || fields->first > kLast) return std::nullopt;
    return Clock::time_point(std::chrono::seconds(fields->first)) +
           std::chrono::milliseconds(fields->second);
}

// Names the real user, while the ownership check in Append uses the effective one. getpwuid_r may
// return 0 and still find no entry, so `found` is tested as well; the fallback reads like "uid
// 1000".
std::string LoginName() {
    const uid_t uid = ::getuid();
    char buffer[4096];
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

std::string HostName() {
    // Zeroed and passed with one byte less than its size, so the name is terminated even if
    // gethostname cuts it off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string ProgramVersion() {
    return KVZ_VERSION;
}

std::string StationName(const std::filesystem::path& folder) {
    // The console's settings file, beside the journal.
    std::string name =
        base::GetProfileString(folder / "Orva Family Brisko.ini", kStationSection, kStationKey);
    // An empty setting counts as not set. The result can still be empty when the host name cannot
    // be read either.
    return name.empty() ? HostName() : name;
}

// Two clocks are at work: `clock` measures the duration, while the record's time comes from the
// system clock. The id is made here, but a failure to get one shows only in Finish.
Entry::Entry(Origin origin, std::string operation, base::Clock& clock)
    : origin_(std::move(origin)), clock_(clock), start_(clock.Now()) {
    record.id = NewRecordId();
    record.time = FormatTime(std::chrono::system_clock::now());
    record.station = origin_.folder.empty() ? HostName() : StationName(origin_.folder);
    record.user = LoginName();
    record.program = origin_.program;
    record.version = ProgramVersion();
    record.operation = std::move(operation);
}

// Call it once per entry: with a folder set, each call appends a line with the same id. `error`
// may be null; it is set only when false is returned.
bool Entry::Finish(int code, std::string text, std::string* error) {
    record.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start_).count();
    record.result_code = code;
    record.result_text = std::move(text);
    // Without a folder no journal is kept, and that counts as success. The record is filled in by
    // then, so the caller can still use it.
    if (origin_.folder.empty()) return true;
    if (record.id.empty()) {
        if (error) *error = "the system gave no random number for the record's id";
        return false;
    }
    const base::Status appended = Append(JournalPath(origin_.folder), record);
    if (!appended && error) *error = appended.error().Message();
    return appended.ok();
}

}  // namespace journal
