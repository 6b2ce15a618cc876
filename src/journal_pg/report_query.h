#pragma once
// The production report from the plant's database: every station's runs summed up
// by the server (GROUP BY), so that the program holds only the sums, whatever the
// table's length.
#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "journal/report.h"

namespace journal_pg {

// What is counted; an empty one counts everything. Values go to the server as
// parameters, never as text of the query.
struct ReportFilter {
    std::optional<std::string> since, until;  // UTC times, [since, until)
    std::optional<std::string> station, job, product;
    std::optional<std::string> serial;  // the programmer by its USB serial number
    std::optional<int> line;            // ... or by its line number
};

// Fills `data` from the table of the database `conninfo` names, within `timeLimit`
// (connecting included); an Error with the server's words (the password blotted
// out) when it could not. The figures come from one snapshot of the table.
base::Status ReadReport(const std::string& conninfo, const ReportFilter& filter,
                        std::chrono::seconds timeLimit, journal::ReportData& data);

}  // namespace journal_pg
