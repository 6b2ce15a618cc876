#pragma once
// The report file: the list's lines in order, each followed by CR LF, in GBK
// (code page 936) as the tool's texts are, or in UTF-8 when asked.
#include <string>
#include <vector>

namespace selftest {

enum class ReportEncoding { Gbk, Utf8 };

// The file's bytes. A character that GBK lacks (or a byte that is not UTF-8)
// becomes '?'.
std::string EncodeReport(const std::vector<std::string>& lines, ReportEncoding encoding);

// GBK bytes to UTF-8; false when they are not GBK.
bool GbkToUtf8(const std::string& gbk, std::string& utf8);

// Writes the report through a new temporary beside `path` and a rename, so a
// failed write leaves whatever was there before. An existing file keeps its
// mode. False with the reason when nothing was written.
bool WriteReportFile(const std::string& path, const std::vector<std::string>& lines,
                     ReportEncoding encoding, std::string& error);

// The name a chosen path is saved under: ".txt" is appended unless the name
// ends in it already (in any case).
std::string ReportFileName(const std::string& chosen);

}  // namespace selftest
