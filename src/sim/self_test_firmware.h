#pragma once
// The self-test mode of a virtual programmer's firmware, entered with 'T' and
// left at the next reset. 'P' steps the power output through 3 V, 5 V and no
// output and answers the voltage it measures; the first 'F' erases the whole
// on-board flash and each further 'F' scans the next 64 KB range, answering 0
// when it passed; 'L' and 'S' step the lamps and the display. The station's
// NN.prog chooses the measured voltages and the failures (keys selftest_...).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace sim {

inline constexpr int kSelfTestRanges = 16;  // 64 KB each, 0x00000 to 0xFFFFF
// Replies of one sequence, in order: three voltages, the erase, the sixteen scans.
inline constexpr int kSelfTestReplies = 3 + 1 + kSelfTestRanges;

struct SelfTestSettings {
    std::array<uint8_t, 3> volts{0x9E, 0xFF, 0x00};  // measured at 3 V, at 5 V, without output
    bool eraseFails = false;
    int scanFailsAt = -1;  // the range (0 to 15) whose scan fails; -1: none
    int noReplyAt = 0;     // the reply (1 to 20) that never comes; 0: every one comes

    bool operator==(const SelfTestSettings&) const = default;
};

// Applies one "selftest_..." key; an error for a bad value or key.
base::Status ApplySelfTestSetting(SelfTestSettings& settings, const std::string& key,
                                  const std::string& value);
// The keys whose values differ from the defaults, one "key=value\n" line each.
std::string FormatSelfTestSettings(const SelfTestSettings& settings);
// The keys for `kvz help sim`.
const char* SelfTestSettingsHelp();

// How long the firmware is busy with each command. Every reply is ready well
// before the self-test tool reads it (500 ms after a 'P' or the erase, 2 s after
// a scan), as on a sound programmer.
struct SelfTestTiming {
    base::Duration measure = std::chrono::milliseconds(40);
    base::Duration fullErase = std::chrono::milliseconds(350);
    base::Duration scanRange = std::chrono::milliseconds(1200);
    base::Duration pattern = std::chrono::milliseconds(1);
};

class SelfTestFirmware {
public:
    struct Step {
        bool answers = false;
        uint8_t reply = 0;
        base::Duration busy{0};
        bool erasedFlash = false;  // the on-board flash, and with it the store, is blank now
    };

    // 'T': a new sequence from its first state.
    void Begin();
    // One command byte of the sequence, with the settings in force now.
    Step Command(uint8_t command, const SelfTestSettings& settings,
                 const SelfTestTiming& timing = {});

    // What the programmer did since 'T', one line per command ("P 3V -> 9E",
    // "F 00000-0FFFF -> 00", "L POWER", "S welcome", "P 5V -> none" when the
    // reply was held back), for the station's NN.selftest.
    const std::vector<std::string>& log() const { return log_; }

private:
    int powerStates_ = 0;
    int flashCommands_ = 0;
    int lampPatterns_ = 0;
    int displayPatterns_ = 0;
    int replies_ = 0;
    std::vector<std::string> log_;
};

}  // namespace sim
