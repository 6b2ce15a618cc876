#include "formats/line_reader.h"

#include <algorithm>
#include <cstring>

namespace formats {

namespace {
constexpr size_t kChunk = 64 * 1024;

std::string_view WithoutLineEnd(const char* text, size_t length) {
    if (length > 0 && text[length - 1] == '\r') --length;
    return {text, length};
}
}  // namespace

LineReader::LineReader(std::FILE* file, size_t maxLine)
    : file_(file), maxLine_(maxLine), buffer_(std::max(kChunk, 2 * (maxLine + 2))) {}

bool LineReader::Fill() {
    if (eof_ || failed_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    if (got != 0 && observer_) observer_(buffer_.data() + end_, got);
    end_ += got;
    if (got == 0) {
        if (std::ferror(file_)) failed_ = true;
        eof_ = true;
        return false;
    }
    return true;
}

LineReader::Next LineReader::Read(std::string_view& line) {
    // The line limit counts the characters before "\r\n".
    const size_t limit = maxLine_ + 1;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const size_t available = end_ - begin_;
        const size_t scan = std::min(available, limit + 1);
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', scan));
        if (newline != nullptr) {
            const auto length = static_cast<size_t>(newline - start);
            ++lineNumber_;
            begin_ += length + 1;
            line = WithoutLineEnd(start, length);
            if (line.size() > maxLine_) {
                line = line.substr(0, maxLine_);
                return Next::kTooLong;
            }
            return Next::kLine;
        }
        if (available > limit) break;  // a line beyond the limit
        if (!Fill()) {
            if (failed_) return Next::kReadFailed;
            if (begin_ == end_) return Next::kEnd;
            ++lineNumber_;  // a last line without a line end
            line = WithoutLineEnd(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            return line.size() > maxLine_ ? Next::kTooLong : Next::kLine;
        }
    }

    // The head of the overlong line is kept for the caller; the rest of it is
    // read and dropped up to its line end.
    ++lineNumber_;
    head_.assign(buffer_.data() + begin_, maxLine_);
    begin_ += maxLine_;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (newline != nullptr) {
            begin_ = static_cast<size_t>(newline - buffer_.data()) + 1;
            break;
        }
        begin_ = end_;
        if (!Fill()) break;
    }
    if (failed_) return Next::kReadFailed;
    line = head_;
    return Next::kTooLong;
}

}  // namespace formats
