#pragma once
// When the programs send the journal to the plant's database: kvz right after an
// operation that added records, the console from a thread of its own whenever the
// journal grows and, while records wait, again now and then. Neither ever fails
// or holds up an operation: the send after an operation takes 5 s at most, and what
// could not be sent waits in the journal for the next try or `kvz journal --sync`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"

namespace journal_pg {

// The connect time-out of a send after an operation (per host).
inline constexpr int kQuickConnectSeconds = 3;
// The whole send after an operation, connecting included, ends within this.
inline constexpr std::chrono::milliseconds kQuickSendLimit{4500};

// The journal's size now; 0 when it is missing.
std::uintmax_t JournalSize(const std::filesystem::path& journal);

struct SendReport {
    std::string note;          // for the operator, prefixed with the program; "" when all went
    bool recordsWait = false;  // some were not sent: try again later
};
// Sends what waits in `journal` when the settings or the environment name a
// database.
SendReport SendWaiting(const std::filesystem::path& journal,
                       const std::filesystem::path& settingsFile, const std::string& program,
                       base::Clock& clock);

// The console's sender: a thread that looks at the journal every `poll`, sends
// when it grew, and retries every `retry` while records wait. Each message is
// handed to `note` once until it changes (called on the sender's thread).
class BackgroundSender {
public:
    BackgroundSender(std::filesystem::path journal, std::filesystem::path settingsFile,
                     std::string program, std::function<void(const std::string&)> note,
                     std::chrono::milliseconds poll = std::chrono::seconds(1),
                     std::chrono::milliseconds retry = std::chrono::seconds(30));
    BackgroundSender(const BackgroundSender&) = delete;
    BackgroundSender& operator=(const BackgroundSender&) = delete;
    // Stops the thread; a send under way finishes first (its connect is short).
    ~BackgroundSender();

private:
    void Run();

    std::filesystem::path journal_, settings_;
    std::string program_;
    std::function<void(const std::string&)> note_;
    std::chrono::milliseconds poll_, retry_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace journal_pg
