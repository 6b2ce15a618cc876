#pragma once
// Writes read target memory as a Motorola S-record file: the header record,
// one S2 record per hex view line and an S8 end record without a line end.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/result.h"

namespace formats {

// An S0 record whose data are the product abbreviation "KVZ".
inline constexpr std::string_view kSRecordHeaderLine = "S00600004B565AFE";

// The S2 record for line `index` of the `lineCount` lines of a hex view showing
// the range readStart to readEnd. The first line starts at readStart and the
// last one ends at readEnd; a last line that does not reach readEnd's line (a
// read that stopped early) is written whole. Fails on a line that is not a
// well-formed hex view line or whose checksum does not match its bytes.
Result<std::string> DataRecordFromHexViewLine(std::string_view line, size_t index, size_t lineCount,
                                              uint32_t readStart, uint32_t readEnd);

// "S804", readStart as 6 digits, checksum.
std::string EndRecord(uint32_t readStart);

// Writes the whole file through a new temporary beside it (0600, or the mode of
// the file it replaces), renamed over path only when every record has been
// written and synced; on any failure the old file stays as it was. A path that
// is not a regular file (a link, a FIFO, a device, a folder) is refused. The
// error says what the path is, or the system's reason.
Status WriteSRecordFile(const std::string& path, std::span<const std::string> hexViewLines,
                        uint32_t readStart, uint32_t readEnd);

}  // namespace formats
