#pragma once
// The report file: the list's lines in order, each followed by CR LF, in GBK
// (code page 936) as the tool's texts are, or in UTF-8 when asked.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace selftest {

enum class ReportEncoding { Gbk, Utf8 };

// The first character of a report that its encoding can not hold: its line
// (0-based) and the character as "U+1F600", or as its bytes ("0xFF") when they
// are not UTF-8.
struct EncodingFault {
    size_t line = 0;
    std::string character;
};

// GBK bytes to UTF-8; false when they are not GBK.
bool GbkToUtf8(const std::string& gbk, std::string& utf8);

// Why a report was not saved: a character its encoding lacks, or the system's
// reason the write failed.
struct ReportError {
    std::optional<EncodingFault> unencodable;
    std::string reason;  // the system's words, when the write failed
};

// The file's bytes, when every character of every line converts; otherwise
// false, and `error` names the first character that does not. A report is
// never saved with characters dropped or replaced.
bool EncodeReport(const std::vector<std::string>& lines, ReportEncoding encoding,
                  std::string& bytes, ReportError* error = nullptr);

// Writes the report through a new temporary beside `path`, synced, and a
// rename, so a failed write leaves whatever was there before. An existing file
// keeps its mode; a path that is not a regular file (a link, a FIFO, a device,
// a folder) is refused, and `error.reason` says what it is. False with the
// reason when the whole report was not written; nothing is written when any
// character does not convert.
bool WriteReportFile(const std::string& path, const std::vector<std::string>& lines,
                     ReportEncoding encoding, ReportError& error);

// The name a chosen path is saved under: ".txt" is appended unless the name
// ends in it already (in any case).
std::string ReportFileName(const std::string& chosen);

}  // namespace selftest
