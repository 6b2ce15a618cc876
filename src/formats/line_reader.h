#pragma once
// Reads a text file one line at a time through a fixed buffer, so that files of
// any size and lines of any length run in bounded memory.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// A line without the blanks, tabs and carriage returns an editor left at its end.
inline std::string_view TrimTrailingBlanks(std::string_view line) {
    const size_t end = line.find_last_not_of(" \t\r");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

class LineReader {
public:
    enum class Next { kLine, kEnd, kTooLong, kReadFailed };

    // Does not own the file. Lines longer than maxLine characters are reported
    // as kTooLong (with their first maxLine characters) and skipped to their
    // end; a caller never takes such a head for the line.
    LineReader(std::FILE* file, size_t maxLine);

    // The next line without its line end. CR, LF and CR LF each end a line, as
    // the linkers of every platform write them. The text stays valid until the
    // following call.
    Next Read(std::string_view& line);

    // Sees every byte taken from the file, in file order: a digest of exactly
    // what was read.
    void SetObserver(std::function<void(const char*, size_t)> observer) {
        observer_ = std::move(observer);
    }

    // Number of the line returned last, from 1.
    uint64_t lineNumber() const { return lineNumber_; }

private:
    bool Fill();  // false at end of file or on a read error
    void SkipLineFeedAfterCr();

    std::FILE* file_;
    size_t maxLine_;
    std::vector<char> buffer_;
    std::string head_;  // head of an overlong line
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool afterCr_ = false;  // the last line ended with CR: an LF next belongs to it
    uint64_t lineNumber_ = 0;
    std::function<void(const char*, size_t)> observer_;
};

}  // namespace formats
