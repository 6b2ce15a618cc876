#include "journal/journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/clock.h"
#include "base/file_lock.h"
#include "base/ini_file.h"

namespace journal {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// A line longer than this is no record of ours; it is skipped without being held whole.
constexpr std::size_t kLongestLine = 64 * 1024;
// How long an append waits for another program's append.
constexpr base::Duration kLockPatience = std::chrono::seconds(10);

// The length of the UTF-8 character at text[i], or 0 when the bytes there are not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A JSON string. UTF-8 passes as it is; a byte that is not part of a UTF-8 character
// (a garbled serial number) is written as the character of its value, so that the
// line stays valid UTF-8 for every reader.
void AppendString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
        } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
        }
    }
    out += '"';
}

void AppendField(std::string& out, const char* name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
}

bool IsLowerHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A strict reader of one line: the JSON that ToJson writes, and any other key with
// any value beside it (skipped), so that a later program's records still read.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool Fail(std::string why) {
        if (error_.empty()) error_ = std::move(why) + " at column " + std::to_string(pos_ + 1);
        return false;
    }
    const std::string& Error() const { return error_; }

    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\n')) {
            ++pos_;
        }
    }
    bool AtEnd() {
        SkipBlanks();
        return pos_ == text_.size();
    }
    bool Take(char c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Expect(char c) { return Take(c) || Fail(std::string("expected '") + c + "'"); }
    bool TakeWord(std::string_view word) {
        SkipBlanks();
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    bool String(std::string* out) {
        if (!Expect('"')) return false;
        out->clear();
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                const std::size_t length = Utf8Length(text_, pos_);
                if (length == 0) return Fail("not UTF-8");
                out->append(text_.substr(pos_, length));
                pos_ += length;
                continue;
            }
            if (++pos_ >= text_.size()) break;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    *out += '"';
                    break;
                case '\\':
                    *out += '\\';
                    break;
                case '/':
                    *out += '/';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'u': {
                    std::uint32_t code;
                    if (!Hex4(&code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        std::uint32_t low;
                        if (!TakeWord("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                            return Fail("lone surrogate");
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return Fail("lone surrogate");
                    }
                    AppendUtf8(*out, code);
                    break;
                }
                default:
                    return Fail("bad escape");
            }
        }
        return Fail("string not closed");
    }

    // An integer without fraction or exponent, within [low, high].
    bool Integer(std::int64_t low, std::uint64_t high, std::int64_t* as_signed,
                 std::uint64_t* as_unsigned) {
        SkipBlanks();
        const bool negative = pos_ < text_.size() && text_[pos_] == '-';
        if (negative) ++pos_;
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return Fail("number out of range");
            value = value * 10 + digit;
            ++pos_;
        }
        if (pos_ == start) return Fail("expected a number");
        if (text_[start] == '0' && pos_ - start > 1) return Fail("leading zero");
        if (pos_ < text_.size() &&
            (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
            return Fail("expected a whole number");
        }
        if (negative) {
            if (value == 0 || low >= 0 || value > static_cast<std::uint64_t>(-(low + 1)) + 1) {
                return value == 0 ? Fail("negative zero") : Fail("number out of range");
            }
            if (as_signed) *as_signed = static_cast<std::int64_t>(0 - value);
            return true;
        }
        if (value > high) return Fail("number out of range");
        if (as_signed) *as_signed = static_cast<std::int64_t>(value);
        if (as_unsigned) *as_unsigned = value;
        return true;
    }
    bool Int(int* out) {
        std::int64_t value = 0;
        if (!Integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &value,
                     nullptr))
            return false;
        *out = static_cast<int>(value);
        return true;
    }
    bool Int64(std::int64_t* out) {
        return Integer(std::numeric_limits<std::int64_t>::min(),
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), out,
                       nullptr);
    }
    bool UInt(std::uint64_t high, std::uint64_t* out) { return Integer(0, high, nullptr, out); }

    // Any value, for a key this program does not know.
    bool Skip(int depth = 0) {
        if (depth > 16) return Fail("nested too deep");
        SkipBlanks();
        if (pos_ >= text_.size()) return Fail("value missing");
        const char c = text_[pos_];
        if (c == '"') {
            std::string ignored;
            return String(&ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            if (Take(close)) return true;
            do {
                if (c == '{') {
                    std::string key;
                    if (!String(&key) || !Expect(':')) return false;
                }
                if (!Skip(depth + 1)) return false;
            } while (Take(','));
            return Expect(close);
        }
        if (TakeWord("null") || TakeWord("true") || TakeWord("false")) return true;
        if (c == '-' || (c >= '0' && c <= '9')) {
            // Numbers of unknown keys: digits, sign, fraction and exponent.
            while (pos_ < text_.size() && std::strchr("+-.eE0123456789", text_[pos_]) != nullptr)
                ++pos_;
            return true;
        }
        return Fail("expected a value");
    }

private:
    bool Hex4(std::uint32_t* code) {
        if (pos_ + 4 > text_.size()) return Fail("short \\u escape");
        *code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[pos_++];
            std::uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return Fail("bad \\u escape");
            }
            *code = (*code << 4) | digit;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

bool ParseImage(Parser& p, Image* image) {
    if (!p.Expect('{')) return false;
    if (p.Take('}')) return true;
    do {
        std::string key;
        if (!p.String(&key) || !p.Expect(':')) return false;
        bool ok;
        if (key == "name") {
            ok = p.String(&image->name);
        } else if (key == "sha256") {
            ok = p.String(&image->sha256) &&
                 (image->sha256.empty() || IsLowerHex(image->sha256, 64) ||
                  p.Fail("sha256 not 64 hex digits"));
        } else if (key == "size") {
            ok = p.UInt(std::numeric_limits<std::uint64_t>::max(), &image->size);
        } else if (key == "pages") {
            std::uint64_t pages = 0;
            ok = p.UInt(std::numeric_limits<std::uint32_t>::max(), &pages);
            image->pages = static_cast<std::uint32_t>(pages);
        } else if (key == "stamp") {
            ok = p.String(&image->stamp);
        } else {
            ok = p.Skip();
        }
        if (!ok) return false;
    } while (p.Take(','));
    return p.Expect('}');
}

bool IsRecordTime(std::string_view time) {
    // "2026-12-16T06:01:02.345Z"
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (time.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] == 'd' ? !(time[i] >= '0' && time[i] <= '9') : time[i] != kShape[i])
            return false;
    }
    return ParseTime(time).has_value();
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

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
    if ((st.st_mode & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be read or written by others (mode ") + mode + ")";
    }
    return {};
}

}  // namespace

std::string StampText(std::string_view bytes) {
    bool printable = true;
    for (const char c : bytes) printable = printable && c >= 0x20 && c <= 0x7E;
    if (printable) return std::string(bytes);
    std::string text = "0x";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

std::string ToJson(const Record& r) {
    std::string out = "{";
    AppendField(out, "id", true);
    AppendString(out, r.id);
    AppendField(out, "time");
    AppendString(out, r.time);
    AppendField(out, "duration_ms");
    out += std::to_string(r.duration_ms);
    AppendField(out, "station");
    AppendString(out, r.station);
    AppendField(out, "user");
    AppendString(out, r.user);
    AppendField(out, "program");
    AppendString(out, r.program);
    AppendField(out, "version");
    AppendString(out, r.version);
    AppendField(out, "line");
    out += std::to_string(r.line);
    AppendField(out, "port_path");
    AppendString(out, r.port_path);
    AppendField(out, "serial");
    AppendString(out, r.serial);
    AppendField(out, "product");
    AppendString(out, r.product);
    AppendField(out, "operation");
    AppendString(out, r.operation);
    AppendField(out, "image");
    if (r.image) {
        out += '{';
        AppendField(out, "name", true);
        AppendString(out, r.image->name);
        AppendField(out, "sha256");
        AppendString(out, r.image->sha256);
        AppendField(out, "size");
        out += std::to_string(r.image->size);
        AppendField(out, "pages");
        out += std::to_string(r.image->pages);
        AppendField(out, "stamp");
        AppendString(out, r.image->stamp);
        out += '}';
    } else {
        out += "null";
    }
    AppendField(out, "result_code");
    out += std::to_string(r.result_code);
    AppendField(out, "result_text");
    AppendString(out, r.result_text);
    out += '}';
    return out;
}

std::optional<Record> FromJson(std::string_view line, std::string* error) {
    Parser p(line);
    Record r;
    bool has_id = false, has_time = false, has_operation = false;
    std::vector<std::string> seen;
    const auto fail = [&]() -> std::optional<Record> {
        if (error) *error = p.Error();
        return std::nullopt;
    };
    if (!p.Expect('{')) return fail();
    if (!p.Take('}')) {
        do {
            std::string key;
            if (!p.String(&key) || !p.Expect(':')) return fail();
            for (const auto& k : seen) {
                if (k == key) {
                    p.Fail("key \"" + key + "\" twice");
                    return fail();
                }
            }
            seen.push_back(key);
            bool ok;
            if (key == "id") {
                ok = p.String(&r.id) && (IsLowerHex(r.id, 32) || p.Fail("id not 32 hex digits"));
                has_id = true;
            } else if (key == "time") {
                ok = p.String(&r.time) && (IsRecordTime(r.time) || p.Fail("time not a UTC time"));
                has_time = true;
            } else if (key == "duration_ms") {
                ok = p.Int64(&r.duration_ms);
            } else if (key == "station") {
                ok = p.String(&r.station);
            } else if (key == "user") {
                ok = p.String(&r.user);
            } else if (key == "program") {
                ok = p.String(&r.program);
            } else if (key == "version") {
                ok = p.String(&r.version);
            } else if (key == "line") {
                ok = p.Int(&r.line);
            } else if (key == "port_path") {
                ok = p.String(&r.port_path);
            } else if (key == "serial") {
                ok = p.String(&r.serial);
            } else if (key == "product") {
                ok = p.String(&r.product);
            } else if (key == "operation") {
                ok = p.String(&r.operation) && (!r.operation.empty() || p.Fail("operation empty"));
                has_operation = true;
            } else if (key == "image") {
                if (p.TakeWord("null")) {
                    ok = true;
                } else {
                    r.image.emplace();
                    ok = ParseImage(p, &*r.image);
                }
            } else if (key == "result_code") {
                ok = p.Int(&r.result_code);
            } else if (key == "result_text") {
                ok = p.String(&r.result_text);
            } else {
                ok = p.Skip();
            }
            if (!ok) return fail();
        } while (p.Take(','));
        if (!p.Expect('}')) return fail();
    }
    if (!p.AtEnd()) {
        p.Fail("text after the record");
        return fail();
    }
    if (!has_id || !has_time || !has_operation) {
        if (error) *error = !has_id ? "no id" : !has_time ? "no time" : "no operation";
        return std::nullopt;
    }
    return r;
}

std::filesystem::path JournalPath(const std::filesystem::path& data_folder) {
    return data_folder / "Orva Family Brisko Journal.jsonl";
}

bool Append(const std::filesystem::path& journal, const Record& record, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = journal.string() + ": " + why;
        return false;
    };
    std::string line = ToJson(record);
    line += '\n';

    base::SteadyClock clock;
    base::FileLock lock;
    std::string why;
    if (!lock.Lock(journal.string(), clock, kLockPatience, &why)) {
        if (error) *error = why;
        return false;
    }
    // O_NONBLOCK: a FIFO in the journal's place must not hold the program.
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    bool created = true;
    int fd = ::open(journal.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(journal.c_str(), kFlags);
    }
    if (fd < 0) {
        const int e = errno;
        return fail(e == ELOOP ? "is a symbolic link; refused" : "cannot open: " + ErrnoText(e));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("cannot read its status: " + ErrnoText(errno));
    if (const std::string problem = JournalFileProblem(st); !problem.empty())
        return fail(problem + "; refused");

    // A last line cut short (a power loss mid-write) gets its line end first, so that
    // it does not run into this record.
    if (st.st_size > 0) {
        char last = 0;
        ssize_t got;
        do {
            got = ::pread(fd, &last, 1, st.st_size - 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) return fail("cannot read its last byte: " + ErrnoText(got < 0 ? errno : EIO));
        if (last != '\n') line.insert(line.begin(), '\n');
    }
    if (!WriteAll(fd, line)) return fail("cannot write: " + ErrnoText(errno));
    if (::fsync(fd) != 0) return fail("cannot sync: " + ErrnoText(errno));
    if (created) {
        // The new file's name must survive a power loss as well as its line.
        const std::filesystem::path parent =
            journal.has_parent_path() ? journal.parent_path() : ".";
        const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(
                dir);  // the line itself is synced; a folder that cannot be synced keeps it
            ::close(dir);
        }
    }
    return true;
}

ReadResult Read(const std::filesystem::path& journal, std::uint64_t from_offset) {
    ReadResult result;
    const std::string name = journal.filename().string();
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            result.warnings.push_back(journal.string() + ": " +
                                      (errno == ELOOP ? "is a symbolic link; not read"
                                                      : "cannot open: " + ErrnoText(errno)));
        }
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.warnings.push_back(journal.string() + ": is not a regular file; not read");
        return result;
    }
    if (from_offset > static_cast<std::uint64_t>(st.st_size)) {
        result.warnings.push_back(journal.string() + ": shorter than byte " +
                                  std::to_string(from_offset) + " where reading was to start");
        return result;
    }

    const auto where = [&](std::uint64_t line_number) {
        std::string text = name + " line " + std::to_string(line_number);
        if (from_offset > 0) text += " counted from byte " + std::to_string(from_offset);
        return text;
    };
    std::uint64_t line_number = 0;
    const auto take_line = [&](std::string_view text, std::uint64_t end, bool overlong) {
        ++line_number;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (overlong) {
            result.warnings.push_back(where(line_number) + ": skipped, longer than any record");
            return;
        }
        if (text.find_first_not_of(" \t") == std::string_view::npos) return;
        std::string error;
        if (auto record = FromJson(text, &error)) {
            result.records.push_back(std::move(*record));
            result.end_offsets.push_back(end);
        } else {
            result.warnings.push_back(where(line_number) + ": skipped, not a whole record (" +
                                      error + ")");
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
            return result;
        }
        if (got == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
        std::uint64_t chunk_start = offset - chunk.size();
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            if (end == std::string_view::npos) {
                if (!overlong) pending.append(chunk);
                if (pending.size() > kLongestLine) {
                    overlong = true;
                    pending.clear();
                }
                break;
            }
            if (!overlong) pending.append(chunk.substr(0, end));
            take_line(pending, chunk_start + end + 1, overlong || pending.size() > kLongestLine);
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
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const auto millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text) {
    std::size_t pos = 0;
    const auto number = [&](std::size_t digits, int* out) {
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
    if (pos != text.size()) return std::nullopt;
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
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
           std::chrono::milliseconds(millis);
}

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
    return name.empty() ? HostName() : name;
}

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

bool Entry::Finish(int code, std::string text, std::string* error) {
    record.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start_).count();
    record.result_code = code;
    record.result_text = std::move(text);
    if (origin_.folder.empty()) return true;
    if (record.id.empty()) {
        if (error) *error = "the system gave no random number for the record's id";
        return false;
    }
    return Append(JournalPath(origin_.folder), record, error);
}

}  // namespace journal
