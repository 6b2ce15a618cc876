#include "formats/line_reader.h"

#include <algorithm>
#include <cstring>

namespace formats {

namespace {
constexpr size_t kChunk = 64 * 1024;

// The first line end (CR or LF) among `length` characters, or nullptr.
const char* FindLineEnd(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' || text[i] == '\r') return text + i;
    }
    return nullptr;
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

void LineReader::SkipLineFeedAfterCr() {
    if (!afterCr_) return;
    afterCr_ = false;
    // CR LF is one line end, and so is CR CR LF: a stray CR before a line's end
    // is left over by an editor, like a trailing blank. CRs followed by anything
    // else end empty lines. The look-ahead stays within one line's length, so
    // the buffer always has room for the refill.
    size_t run = 0;
    for (;;) {
        while (begin_ + run < end_ && buffer_[begin_ + run] == '\r' && run <= maxLine_) ++run;
        if (begin_ + run < end_ || run > maxLine_ || !Fill()) break;
    }
    if (begin_ + run < end_ && buffer_[begin_ + run] == '\n') begin_ += run + 1;
}

LineReader::Next LineReader::Read(std::string_view& line) {
    // The LF of a CR LF can arrive with the next chunk.
    SkipLineFeedAfterCr();
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const size_t available = end_ - begin_;
        const char* lineEnd = FindLineEnd(start, std::min(available, maxLine_ + 1));
        if (lineEnd != nullptr) {
            const auto length = static_cast<size_t>(lineEnd - start);
            ++lineNumber_;
            begin_ += length + 1;
            afterCr_ = *lineEnd == '\r';
            line = {start, length};
            return Next::kLine;
        }
        if (available > maxLine_) break;  // a line beyond the limit
        if (!Fill()) {
            if (failed_) return Next::kReadFailed;
            if (begin_ == end_) return Next::kEnd;
            ++lineNumber_;  // a last line without a line end
            line = {buffer_.data() + begin_, end_ - begin_};
            begin_ = end_;
            return Next::kLine;
        }
    }

    // The head of the overlong line is kept for the caller; the rest of it is
    // read and dropped up to its line end.
    ++lineNumber_;
    head_.assign(buffer_.data() + begin_, maxLine_);
    begin_ += maxLine_;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const char* lineEnd = FindLineEnd(start, end_ - begin_);
        if (lineEnd != nullptr) {
            afterCr_ = *lineEnd == '\r';
            begin_ = static_cast<size_t>(lineEnd - buffer_.data()) + 1;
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
