#pragma once
// The checks made on an S-record file before it is used, and its source
// identity (the key of the page image cache).
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/result.h"

namespace formats {

enum class HeaderCheck { kOpened, kNotSRecord, kCannotOpen };

// Accepts a regular file whose first line starts with "S0". `problem` says what is
// wrong otherwise, with the file's name: the system's reason it cannot be opened,
// what it is instead of a regular file, or that it is empty or not S-records.
HeaderCheck CheckHeader(const std::string& path, Error* problem = nullptr);
// The same on `file`, opened by the caller, from where it stands.
HeaderCheck CheckHeaderOf(std::FILE* file, const std::string& path, Error* problem = nullptr);

// Characters 4 to 9 of the second line, as a hexadecimal address, whatever the
// record type of that line. An error when the file cannot be opened or has no
// second line.
Result<uint32_t> FirstDataAddress(const std::string& path);
// The same on `file`, opened by the caller, from where it stands.
Result<uint32_t> FirstDataAddressOf(std::FILE* file, const std::string& path);

struct SourceIdentity {
    std::string timeStamp;  // 12 digits: local modification time as yyMMddhhmmss
    uint32_t size = 0;      // file size in bytes

    bool operator==(const SourceIdentity&) const = default;
};

Result<SourceIdentity> ReadSourceIdentity(const std::string& path);
// The identity of the file open as `file` (named `path`).
Result<SourceIdentity> SourceIdentityOf(std::FILE* file, const std::string& path);

// The 12-digit stamp of a time (seconds since the epoch) in local time.
std::string LocalTimeStamp(int64_t secondsSinceEpoch);

}  // namespace formats
