#include "selftest/report_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace selftest {

namespace {

// How many bytes at `from` make the character that would not convert: its lead
// byte and the continuation bytes that follow it, as far as it claims any.
size_t BadCharacterLength(const char* from, size_t left) {
    const auto lead = static_cast<unsigned char>(from[0]);
    const size_t claimed = lead >= 0xF0 && lead < 0xF8   ? 4
                           : lead >= 0xE0 && lead < 0xF0 ? 3
                           : lead >= 0xC0 && lead < 0xE0 ? 2
                                                         : 1;
    size_t n = 1;
    while (n < claimed && n < left && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) ++n;
    return n;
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

    // Converts all of `in`; a sequence that can not be converted becomes
    // `replacement` when one is given, and fails the conversion otherwise.
    bool Convert(const std::string& in, std::string& out, const char* replacement) {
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
            if (r != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            if (!replacement) return false;
            // EILSEQ or EINVAL: skip the character that would not go.
            const size_t skip = BadCharacterLength(from, left);
            from += skip;
            left -= skip;
            out += replacement;
        }
        return true;
    }

private:
    iconv_t cd_;
};

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string EncodeReport(const std::vector<std::string>& lines, ReportEncoding encoding) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    if (encoding == ReportEncoding::Utf8) return text;
    std::string gbk;
    Converter converter("GBK", "UTF-8");
    converter.Convert(text, gbk, "?");
    return gbk;
}

bool GbkToUtf8(const std::string& gbk, std::string& utf8) {
    utf8.clear();
    Converter converter("UTF-8", "GBK");
    return converter.Convert(gbk, utf8, nullptr);
}

bool WriteReportFile(const std::string& path, const std::vector<std::string>& lines,
                     ReportEncoding encoding, std::string& error) {
    const std::string content = EncodeReport(lines, encoding);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(attempt);
        // A new name of our own: never a file or link that someone put there.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int failure = 0;
    if (!WriteAll(fd, content)) failure = errno ? errno : EIO;
    if (!failure && exists && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
        failure = errno;
    if (!failure && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        error = std::strerror(failure);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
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
