#pragma once
// The programmer's command bytes and the small exchanges every command is made of.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "link/link_control.h"

namespace plink {

enum Command : uint8_t {
    kCmdLink = 'L',       // take (0x02) or release (0x00)
    kCmdConnect = 'C',    // connect to the target
    kCmdIdCheck = 'U',    // check the target's ID code
    kCmdInfo = 'I',       // read the information record
    kCmdStore = 'B',      // store the settings part
    kCmdStoreData = 'D',  // store the settings part, data follow
    kCmdProgram = 'P',    // program the target from the data that follow
    kCmdEndOfData = 'H',  // end of data
    kCmdErase = 'E',      // erase one target block
    kCmdReadPage = 'R',   // read one page of the target
    kCmdStartEpv = 'S',   // start Erase-Program-Verify from the programmer's image
};

inline constexpr uint8_t kLinkTake = 0x02;
inline constexpr uint8_t kLinkRelease = 0x00;

// Settings exchange ('B' / 'D') poll counts.
inline constexpr int kStoreFirstPolls = 1000;
inline constexpr int kStoreBlockPolls = 200;

// One BridgeWrite of all the bytes; true when every byte went out.
[[nodiscard]] bool WriteBytes(Link& link, BridgeHandle handle, const uint8_t* bytes,
                              uint32_t count);
[[nodiscard]] bool WriteBytes(Link& link, BridgeHandle handle,
                              std::initializer_list<uint8_t> bytes);

// 'L' with a mode in one write of two bytes; true when it went out.
[[nodiscard]] bool WriteLinkMode(Link& link, BridgeHandle handle, uint8_t mode);

// Ready (n): true when the busy bit clears within n polls; otherwise shows
// "Time out error!" and returns false.
[[nodiscard]] bool Ready(Link& link, BridgeHandle handle, int polls);

// Error check: true when an error code is pending (error bit low).
[[nodiscard]] bool ErrorPending(Link& link, BridgeHandle handle);

enum class StatusResult { Accepted, ReadFailed, Refused };
// Reads the one status byte that answers a command. A read that fails or brings no
// byte is ReadFailed (silent); a byte other than 0 is Refused (not yet shown).
[[nodiscard]] StatusResult ReadStatusByte(Link& link, BridgeHandle handle, uint8_t& status);

// The wire part of sending the settings part (bytes 0-70 of ProgrammerInfo) with
// 'B' or 'D': command, first status, CRC word and block, final status. Shows the
// failure messages; true when the programmer accepted the block.
[[nodiscard]] bool SendSettingsBlock(Link& link, BridgeHandle handle, uint8_t command);

// Sizes on the wire. Every block the PC sends is led by the CRC-16 word of
// the bytes that follow it, low byte first.
inline constexpr size_t kCrcWordSize = 2;
inline constexpr size_t kPageNumberSize = 2;
inline constexpr uint32_t kPageBytes = 256;
// Page packet: CRC word of bytes 2-259, page number, 256 data bytes.
inline constexpr size_t kPagePacketSize = kCrcWordSize + kPageNumberSize + kPageBytes;
// The settings part after 'B' / 'D', and the load header that follows 'D' or 'P'.
inline constexpr size_t kSettingsBlockSize = kCrcWordSize + InfoRecord::kSettingsSize;
inline constexpr size_t kLoadHeaderBlockSize = kCrcWordSize + InfoRecord::kLoadHeaderSize;

// A page number on the wire: low byte first.
inline std::array<uint8_t, kPageNumberSize> PageNumberBytes(uint16_t page) {
    return {static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8)};
}
inline uint16_t PageNumberOf(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// What a running E.P.V sends besides a percentage below 100.
inline constexpr uint8_t kEpvErasing = 0x65;
inline constexpr uint8_t kEpvDone = 100;

// 'P': program the target from the load transfer that follows. One byte, sent
// after a successful ConnectTarget, without a flush and without an answer; true
// when the write went out.
[[nodiscard]] bool SendProgramCommand(Link& link, BridgeHandle handle);

// 'E' and, in a write of its own, the block's start page. True when both writes
// went out; nothing is read (the answer comes on later timer ticks).
[[nodiscard]] bool SendEraseCommand(Link& link, BridgeHandle handle, uint16_t page);

// Polls for ready after each erase tick.
inline constexpr int kEraseReadyPolls = 2;

// One look for the answer to 'E': ready (2 polls, no message), error check,
// status byte. Nothing is shown; the caller reports.
enum class EraseAnswer {
    Busy,          // not ready yet: look again on the next tick
    ErrorPending,  // the programmer holds an error code (not fetched yet)
    ReadFailed,    // ready, but no status byte came: look again
    Erased,        // status 0
    Refused,       // status other than 0, in `status`
};
[[nodiscard]] EraseAnswer PollEraseAnswer(Link& link, BridgeHandle handle, uint8_t& status);

}  // namespace plink
