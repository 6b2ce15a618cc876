#pragma once
// The boot-mode protocol of the programmer's own controller: how the console
// finds a programmer whose boot-mode jumpers are fitted, the frames it sends its
// serial boot loader, and what the replies mean. The programmer command set is
// not spoken here; every function states its result and shows nothing.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/bridge.h"

namespace plink {

// Vendor ID, product ID and description of a programmer's bridge, joined.
inline constexpr char kProgrammerIdentity[] = "5f1e0c31Varnell Brisko";
// Status reads that must all show the busy bit, which the fitted jumpers hold.
inline constexpr int kJumperReads = 100;

// Boot loader commands.
inline constexpr uint8_t kBootSync = 0x00;
inline constexpr uint8_t kBootBaudCommand = 0xB0;  // answered with 0xB0 at 25000 baud
inline constexpr uint8_t kBootIdCheck = 0xF5;
inline constexpr uint8_t kBootStatusRead = 0x70;
inline constexpr uint8_t kBootClearStatus = 0x50;
inline constexpr uint8_t kBootBlockErase = 0x20;
inline constexpr uint8_t kBootEraseConfirm = 0xD0;
inline constexpr uint8_t kBootPageProgram = 0x41;

inline constexpr uint32_t kBootIdAddress = 0x0FFFDF;  // where the ID check points
inline constexpr size_t kIdCheckFrameSize = 12;
inline constexpr size_t kBootPageBytes = 256;
inline constexpr size_t kPageFrameSize = 3 + kBootPageBytes;  // command, page number, data

// The programmer's firmware memory: three blocks, erased in this order by an update.
inline constexpr std::array<uint32_t, 3> kFirmwareBlocks{0x0FF000, 0x0FE000, 0x0FC000};
inline constexpr uint32_t kFirmwareStart = 0x0FC000;
inline constexpr uint32_t kFirmwareEnd = 0x100000;  // first address after it

// The ID code the update sends, whatever the console's settings hold.
inline constexpr std::array<uint8_t, 7> kDefaultBootId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

using BootFrame = std::vector<uint8_t>;

// 0xF5, the address 0x0FFFDF low byte first, 7, then the ID code.
BootFrame IdCheckFrame(const std::array<uint8_t, 7>& id);
// 0x20, address bits 8-15, bits 16-23, 0xD0.
BootFrame BlockEraseFrame(uint32_t address);
// 0x41, page number low byte (address bits 8-15), high byte (bits 16-23), 256 bytes.
BootFrame PageProgramFrame(uint16_t pageNumber, const uint8_t* data);

// Bits of the status read's two bytes.
inline constexpr uint8_t kBootReady = 0x80;         // status 1: not busy
inline constexpr uint8_t kBootEraseError = 0x20;    // status 1
inline constexpr uint8_t kBootProgramError = 0x10;  // status 1
inline constexpr uint8_t kBootIdBits = 0x0C;        // status 2: both set, the ID was accepted
inline constexpr uint8_t kBootIdRefused = 0x04;     // status 2: checked, not accepted

// The two bytes of a status read.
struct BootStatus {
    uint8_t status1 = 0;
    uint8_t status2 = 0;

    bool Ready() const { return (status1 & kBootReady) != 0; }
    bool EraseFailed() const { return (status1 & kBootEraseError) != 0; }
    bool ProgramFailed() const { return (status1 & kBootProgramError) != 0; }
    bool IdAccepted() const { return (status2 & kBootIdBits) == kBootIdBits; }
};

// How the entry to the boot loader went (before the Updating dialog).
enum class BootEntry {
    Ready,             // one programmer, open at 25000 baud, jumpers fitted
    NoDevice,          // "No programmer connected!"
    MoreThanOne,       // "More than 1 programmers are detected!"
    NotProgrammer,     // a product string could not be read or differs: silent
    OpenFailed,        // silent
    SetupFailed,       // baud rate or line control refused: silent, handle closed
    JumpersNotFitted,  // "Error!\nOn-board jumpers may not connect!", handle closed
};

// Counts the devices, checks the identity of device 0, opens it into `handle`,
// sets 500 ms time-outs, 25000 baud and 8N1, and reads the status byte 100 times.
// Only with Ready is `handle` left open; the caller closes it after the update.
[[nodiscard]] BootEntry OpenBootProgrammer(Bridge& bridge, BridgeHandle& handle);
// The message of an entry result; nullptr for the silent ones and Ready.
const char* BootEntryMessage(BootEntry entry);

// One BridgeWrite of the frame; its result is not looked at, as the boot loader
// answers nothing that would tell.
void WriteBootFrame(Bridge& bridge, BridgeHandle handle, const BootFrame& frame);

enum class ReplyRead { Complete, Short, Failed };
// One BridgeRead of exactly `count` bytes within the read time-out.
[[nodiscard]] ReplyRead ReadBootReply(Bridge& bridge, BridgeHandle handle, uint8_t* reply,
                                      uint32_t count);

// What a checked reply means for the update.
enum class BootCheck {
    Ok,
    CanNotConnect,  // "Can not connect!"
    IdNotMatch,     // "ID code not match!"
    TimeOut,        // "Time out!"
    EraseError,     // "Block N erase error!"
    UnknownError,   // "Unknown error!"
    ProgramError,   // "Program error!"
};

// The 0xB0 reply and the status after the ID check (3 bytes). A short reply can
// not be trusted any more than a failed read.
[[nodiscard]] BootCheck CheckConnectReply(ReplyRead read, const uint8_t* reply);
// The status after a block erase (2 bytes).
[[nodiscard]] BootCheck CheckEraseReply(ReplyRead read, const uint8_t* reply);
// The status after a page (2 bytes). A short status leaves the page's result
// unknown, which is no success.
[[nodiscard]] BootCheck CheckPageReply(ReplyRead read, const uint8_t* reply);

// The message of a failed check; `block` (0 to 2) names the block of an erase error.
std::string BootCheckMessage(BootCheck check, int block = 0);

}  // namespace plink
