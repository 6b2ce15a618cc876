#pragma once
// The link functions every operation uses: handshake wait, reset, error fetch,
// connect with ID check, and the information read. Each returns true or false and
// shows its own messages to the operator; the caller only stops on false.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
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
    // How messages name the programmer behind an open handle (by handle id):
    // its list line once it has one.
    std::map<int, std::string> programmerNames;
    // The bridge device of a handle opened before it has a name there: a
    // message names it by line, USB serial number and port, read only then.
    std::map<int, uint32_t> unnamedDevices;
    // What the link functions last reported as a failure, as they worded it:
    // the reason an operation's outcome gives, without asking the operator.
    std::string LastProblem;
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
    // The programmer behind `handle` as a message names it.
    std::string NameOf(BridgeHandle handle);
};

// How device `device` is named before it has a list line: "No.04 (USB serial
// number VB000004, port 1-1.4)", what of it is known.
std::string DeviceName(Bridge& bridge, uint32_t device);

// True as soon as a status poll shows every bit of `mask` low, pausing between
// polls; false after `tries` polls. A status read that fails (a programmer pulled
// out, a closed handle) counts as every bit low: it reads as "not busy" and, for
// the error bit, as an error code pending, at the first poll. Callers that must
// tell an unplug apart look at the bridge result themselves.
[[nodiscard]] bool WaitModemStatus(Link& link, BridgeHandle handle, uint8_t mask, int tries);

// Raises the reset line / releases every line; the bridge result. A programmer
// held in reset takes nothing and stays busy until released.
int HoldInReset(Bridge& bridge, BridgeHandle handle);
int ReleaseLines(Bridge& bridge, BridgeHandle handle);

// The pending error code as it is fetched: both buffers flushed, the error
// request line set (its result not looked at), one byte read. Nothing when the
// read failed or brought no byte.
[[nodiscard]] std::optional<uint8_t> ReadPendingError(Bridge& bridge, BridgeHandle handle);

// How a reset went: its lines refused (the programmer is gone, or its handle
// closed), busy after the pulse, or no command taken after it.
enum class ResetFailure { None, LinesRefused, StayedBusy, NoCommand };
// The reset of ResetProgrammer, the same calls, without a word to the operator.
[[nodiscard]] ResetFailure TryResetProgrammer(Link& link, BridgeHandle handle, bool takeLink);
// What ResetProgrammer shows for `failure`.
std::string ResetFailureText(Link& link, BridgeHandle handle, ResetFailure failure);
[[nodiscard]] bool ResetProgrammer(Link& link, BridgeHandle handle, bool takeLink);
// ResetProgrammer in steps, for programmers reset side by side: HoldInReset on
// each, one pulse for all, ReleaseLines on each that was held, then this on
// each with what those two returned (`released` only looked at when `held`).
// The same exchange with each programmer, and the same messages, as
// ResetProgrammer: only the pulse and the boot time are shared.
[[nodiscard]] bool FinishReset(Link& link, BridgeHandle handle, bool held, bool released,
                               bool takeLink);
// Shows the pending error code's message ("Unknown error!" when none came) and
// resets the programmer without taking it; true when the reset went well (a
// failed one shows its own message).
[[nodiscard]] bool FetchProgrammerError(Link& link, BridgeHandle handle,
                                        std::optional<uint8_t>* code = nullptr);
[[nodiscard]] bool ConnectTarget(Link& link, BridgeHandle handle);
// 'I': the whole information record, or nothing. On failure the handle is
// closed and set to no handle, so that the caller's table neither uses nor
// closes it again.
[[nodiscard]] std::optional<InfoRecord> ReadProgrammerInfo(Link& link, BridgeHandle& handle);
// ReadProgrammerInfo, the record then kept as the shared ProgrammerInfo that the
// list line and the single operations show and edit; on failure that is kept.
[[nodiscard]] bool ReadSharedProgrammerInfo(Link& link, BridgeHandle& handle);

}  // namespace plink
