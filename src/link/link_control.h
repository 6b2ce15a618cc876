#pragma once
// The link functions every operation uses: handshake wait, reset, error fetch,
// connect with ID check, and the information read. Each returns true or false and
// shows its own messages to the operator; the caller only stops on false.
#include <array>
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "link/bridge.h"
#include "link/programmer_info.h"

namespace base {
class Operator;
}

namespace plink {

// One pause between status polls, and the reset pulse of 100 pauses. A status
// poll over USB takes a control transfer of about a millisecond, so a 1 ms pause
// gives the poll counts their intended reach: 500 polls (reset) about 1 s,
// 5000 (connect) about 10 s, 20 ('I') some 40 ms. The 100 ms reset pulse is well
// above what the programmer's controller needs to see a reset.
inline constexpr base::Duration kPause = std::chrono::milliseconds(1);
inline constexpr base::Duration kResetPulse = 100 * kPause;

// Poll counts.
inline constexpr int kResetPolls = 500;
inline constexpr int kConnectPolls = 5000;
inline constexpr int kIdCheckPolls = 2000;
inline constexpr int kInfoPolls = 20;
inline constexpr int kErrorCheckPolls = 2;

// The state the link functions read and write, shared with the console.
struct LinkState {
    std::string SelectedProduct;  // blank padded to 12; "Not select" means none
    char ProductTypeCode = '0';
    uint8_t PowerSetting = 0x00;
    std::array<uint8_t, 7> IdCode{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool TargetConnected = false;
    InfoRecord ProgrammerInfo;
};

// What a link function needs to do its work.
struct Link {
    Bridge& bridge;
    base::Clock& clock;
    base::Operator& op;
    LinkState& state;

    void Pause() { clock.Sleep(kPause); }
    void ShowError(const std::string& text);
    void ShowWarning(const std::string& text);
};

bool WaitModemStatus(Link& link, BridgeHandle handle, uint8_t mask, int tries);
bool ResetProgrammer(Link& link, BridgeHandle handle, bool takeLink);
bool FetchProgrammerError(Link& link, BridgeHandle handle);
bool ConnectTarget(Link& link, BridgeHandle handle);
// On failure the handle is closed and set to no handle, so that the caller's
// table neither uses nor closes it again.
bool ReadProgrammerInfo(Link& link, BridgeHandle& handle);

// The message of a programmer error code.
const char* ErrorCodeMessage(int code);

}  // namespace plink
