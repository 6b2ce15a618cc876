#include "selftest/report_file.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "base/safe_file.h"

namespace selftest {

namespace {

// The character at `at` that would not convert, as "U+XXXX" when it is a
// whole UTF-8 sequence, else its first byte as "0xFF".
std::string NameOfCharacter(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    const size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                                                        : 0;
    char name[16];
    bool whole = length != 0 && at + length <= text.size();
    unsigned code = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
    for (size_t i = 1; whole && i < length; ++i) {
        whole = (byte(at + i) & 0xC0) == 0x80;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (whole)
        std::snprintf(name, sizeof name, "U+%04X", code);
    else
        std::snprintf(name, sizeof name, "0x%02X", lead);
    return name;
}

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`, or fails with `failedAt` at the first byte of the
    // sequence that does not convert.
    bool Convert(const std::string& in, std::string& out, size_t& failedAt) {
        failedAt = 0;
        if (!ok()) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* from = const_cast<char*>(in.data());
        size_t left = in.size();
        char buffer[256];
        while (left > 0) {
            char* to = buffer;
            size_t room = sizeof buffer;
            const size_t r = iconv(cd_, &from, &left, &to, &room);
            out.append(buffer, static_cast<size_t>(to - buffer));
            if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
            // EILSEQ or EINVAL: a character the other side lacks, or a broken one.
            failedAt = static_cast<size_t>(from - in.data());
            return false;
        }
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

bool EncodeReport(const std::vector<std::string>& lines, ReportEncoding encoding,
                  std::string& bytes, ReportError* error) {
    bytes.clear();
    if (error) *error = {};
    // UTF-8 to UTF-8 still refuses bytes that are not UTF-8.
    const char* to = encoding == ReportEncoding::Gbk ? "GBK" : "UTF-8";
    Converter converter(to, "UTF-8");
    if (!converter.ok()) {
        if (error) error->reason = std::string("this system can not convert text to ") + to;
        return false;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t failedAt = 0;
        if (!converter.Convert(lines[i] + "\r\n", bytes, failedAt)) {
            if (error) error->unencodable = EncodingFault{i, NameOfCharacter(lines[i], failedAt)};
            bytes.clear();
            return false;
        }
    }
    return true;
}

bool GbkToUtf8(const std::string& gbk, std::string& utf8) {
    utf8.clear();
    Converter converter("UTF-8", "GBK");
    size_t failedAt = 0;
    return converter.Convert(gbk, utf8, failedAt);
}

bool WriteReportFile(const std::string& path, const std::vector<std::string>& lines,
                     ReportEncoding encoding, ReportError& error) {
    std::string content;
    if (!EncodeReport(lines, encoding, content, &error)) return false;
    // A new report is created as any text file is (the umask decides who may
    // read it); a report written over keeps the mode it had.
    base::ReplaceOptions options;
    options.mode = 0666;
    options.umasked = true;
    options.keepMode = true;
    return base::ReplaceFileContent(path, content, options, &error.reason);
}

std::string ReportFileName(const std::string& chosen) {
    const size_t n = chosen.size();
    if (n >= 4 && chosen[n - 4] == '.' && (chosen[n - 3] | 0x20) == 't' &&
        (chosen[n - 2] | 0x20) == 'x' && (chosen[n - 1] | 0x20) == 't') {
        return chosen;
    }
    return chosen + ".txt";
}

}  // namespace selftest
