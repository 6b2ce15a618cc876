// Writes a station journal for the report's tests and pictures:
//   make_journal FILE day        a simulated day of two stations of eight sockets each,
//                                No.03 of line-1 and No.06 of line-2 failing often
//   make_journal FILE hostile    a few runs whose texts are markup, quotes and bytes
//                                control codes
//   make_journal FILE many N     N runs over 30 days, for the scale of the report
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "journal/journal.h"

namespace {

// One sequence feeds the whole program, so the journal depends on the order and number of draws.
// Run takes one for the duration, and the day and many loops take another afterwards for the
// result; a draw added or moved changes the runs that follow.
std::uint64_t state = 12345;
std::uint64_t Next() {  // the same runs on every machine
    // Unsigned overflow wraps modulo 2^64, which the generator relies on. The low bits of such a
    // sequence repeat after short periods, so the shift drops them and leaves 31 bits for the
    // callers' remainders.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
}

std::string Time(int day, std::int64_t secondOfDay) {
    char text[40];
    // The day counts from 0: Time(15, 21847) gives "2026-12-16T06:04:07.000Z". Nothing is
    // range-checked, so callers keep the day within 0 to 30 and the seconds below 86400.
    std::snprintf(text, sizeof text, "2026-12-%02dT%02d:%02d:%02d.000Z", 1 + day,
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

journal::Record Run(std::uint64_t n, const std::string& station, int line,
                    const std::string& time) {
    journal::Record r;
    char id[40];
    std::snprintf(id, sizeof id, "%032llx", static_cast<unsigned long long>(n + 1));
    r.id = id;
    r.time = time;
    // 11000 to 14999 ms, and 2500 more for socket 6 on whichever station it is.
    r.duration_ms = 11000 + static_cast<std::int64_t>(Next() % 4000) + (line == 6 ? 2500 : 0);
    r.station = station;
    r.user = "operator";
    r.program = "KVZ_V_200";
    r.version = "1.0";
    r.line = line;
    r.serial = "VB0000" + std::to_string(10 + line);
    r.product = "OV10A116SP";
    r.operation = "epv";
    // Only the exact name "line-1" gets a job and the image that goes with it. Other stations, the
    // hostile ones included, get the second image and no job.
    const bool jobRun = station == "line-1";
    r.image = journal::Image{jobRun ? "door-ctrl-2.4.mot" : "dash-3.1.mot",
                             jobRun ? std::string(64, 'a') : std::string(64, 'b'), 131072, 256,
                             "261201080000"};
    if (jobRun) r.job = journal::JobRef{"door-ctrl", "2.4", std::string(64, 'c')};
    char board[24];
    std::snprintf(board, sizeof board, "B%07llu", static_cast<unsigned long long>(n + 1));
    r.board = board;
    r.result_text = "OK";
    return r;
}

void Fail(journal::Record& r, int code, const char* text) {
    r.result_code = code;
    r.result_text = text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: make_journal FILE day|hostile|many N\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    const std::string kind = argv[2];
    std::uint64_t n = 0;
    if (kind == "day") {
        // A board every four minutes per socket from 06:00 to 22:00.
        for (std::int64_t at = 6 * 3600; at < 22 * 3600; at += 240) {
            for (const std::string station : {"line-1", "line-2"}) {
                for (int line = 1; line <= 8; ++line) {
                    journal::Record r = Run(n++, station, line, Time(15, at + line * 7));
                    // Drawn for each run, failing or not. The sockets' own rules come first, so a
                    // 0 on No.03 of line-1 is a verify error; elsewhere 0 is the one-in-a-hundred
                    // erase failure. No.06 of line-2 starts failing only after the 14:00 slot.
                    const auto roll = Next() % 100;
                    if (station == "line-1" && line == 3 && roll < 22)
                        Fail(r, 0x13, "Program verify error");
                    else if (station == "line-2" && line == 6 && at > 14 * 3600 && roll < 45)
                        Fail(r, 0x32, "No target detected");
                    else if (roll == 0)
                        Fail(r, 0x50, "Can not erase target");
                    out << journal::ToJson(r) << "\n";
                }
            }
        }
    } else if (kind == "hostile") {
        const char* texts[] = {"<script>alert(1)</script>", "\"quoted\" & 'single'",
                               "\x1b[31mred\xe2\x80\xae", "</script><img src=x onerror=alert(2)>"};
        // The offsets rotate the texts so that each lands in the serial, the board and the image
        // name in turn. For i = 1 these are texts 1, 2 and 3, and the result text is text 0.
        for (int i = 0; i < 8; ++i) {
            journal::Record r = Run(n++, i % 2 ? "<b>st</b>" : "line-\"9\"", 1 + i % 4,
                                    Time(15, 8 * 3600 + i * 60));
            r.serial = texts[i % 4];
            r.board = texts[(i + 1) % 4];
            r.image->name = texts[(i + 2) % 4];
            if (i % 2) Fail(r, 0x13, texts[(i + 3) % 4]);
            out << journal::ToJson(r) << "\n";
        }
    } else if (kind == "many" && argc == 4) {
        const std::uint64_t count = std::stoull(argv[3]);
        for (; n < count;) {
            // n stays below count, so the day ends at 29: with 60 runs, n = 59 gives 59 * 30 / 60
            // = 29. A count of 0 never enters the loop, so nothing is divided by it.
            const int day = static_cast<int>(n * 30 / count);
            const std::int64_t at = static_cast<std::int64_t>(n % 80000);
            const std::string station = "line-" + std::to_string(1 + n % 4);
            // The station changes with each run and the socket after every four, so 32 runs visit
            // each pair once.
            const int line = 1 + static_cast<int>(n / 4 % 8);
            journal::Record r = Run(n++, station, line, Time(day, at));
            if (Next() % 50 == 0) Fail(r, 0x32, "No target detected");
            out << journal::ToJson(r) << "\n";
        }
    } else {
        std::cerr << "make_journal: unknown kind " << kind << "\n";
        return 2;
    }
    // Buffered bytes reach the file only here, so the flush must come before good() for a late
    // write error to show in the exit code. A file that could not be opened also ends as 1.
    out.flush();
    return out.good() ? 0 : 1;
}
