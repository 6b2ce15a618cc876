#pragma once
// The programmer's command bytes and the small exchanges every command is made of.
#include <cstdint>
#include <initializer_list>

#include "link/link_control.h"

namespace plink {

enum Command : uint8_t {
    kCmdLink = 'L',        // take (0x02) or release (0x00)
    kCmdConnect = 'C',     // connect to the target
    kCmdIdCheck = 'U',     // check the target's ID code
    kCmdInfo = 'I',        // read the information record
    kCmdStore = 'B',       // store the settings part
    kCmdStoreData = 'D',   // store the settings part, data follow
    kCmdProgram = 'P',     // program the target from the data that follow
    kCmdEndOfData = 'H',   // end of data
    kCmdErase = 'E',       // erase one target block
    kCmdReadPage = 'R',    // read one page of the target
    kCmdStartEpv = 'S',    // start Erase-Program-Verify from the programmer's image
};

inline constexpr uint8_t kLinkTake = 0x02;
inline constexpr uint8_t kLinkRelease = 0x00;

// Settings exchange ('B' / 'D') poll counts.
inline constexpr int kStoreFirstPolls = 1000;
inline constexpr int kStoreBlockPolls = 200;

// One BridgeWrite of all the bytes; true when every byte went out.
bool WriteBytes(Link& link, BridgeHandle handle, const uint8_t* bytes, uint32_t count);
bool WriteBytes(Link& link, BridgeHandle handle, std::initializer_list<uint8_t> bytes);

// 'L' with a mode in one write of two bytes; the result is not looked at by callers
// that only release.
bool WriteLinkMode(Link& link, BridgeHandle handle, uint8_t mode);

// Ready (n): true when the busy bit clears within n polls; otherwise shows
// "Time out error!" and returns false.
bool Ready(Link& link, BridgeHandle handle, int polls);

// Error check: true when an error code is pending (error bit low).
bool ErrorPending(Link& link, BridgeHandle handle);

enum class StatusResult { Accepted, ReadFailed, Refused };
// Reads the one status byte that answers a command. A read that fails or brings no
// byte is ReadFailed (silent); a byte other than 0 is Refused (not yet shown).
StatusResult ReadStatusByte(Link& link, BridgeHandle handle, uint8_t& status);

// The wire part of sending the settings part (bytes 0-70 of ProgrammerInfo) with
// 'B' or 'D': command, first status, CRC word and block, final status. Shows the
// failure messages; true when the programmer accepted the block.
bool SendSettingsBlock(Link& link, BridgeHandle handle, uint8_t command);

}  // namespace plink
