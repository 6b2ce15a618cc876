#pragma once
// The programmer's error codes, fetched after its error bit went low (or sent
// as the code of an E.P.V run), and every text the programs show or log for them.
#include <cstdint>
#include <string>

namespace plink {

enum class ProgrammerError : uint8_t {
    None = 0x00,  // an E.P.V that ended well; fetched after an error, it explains nothing
    CommunicationCrc = 0x12,
    ProgramVerify = 0x13,
    StoreErase = 0x22,
    StoreWrite = 0x23,
    NoTarget = 0x32,
    TargetNotPowered = 0x33,
    PowerMismatch = 0x34,
    TargetBaudRate = 0x35,
    IdMismatch = 0x40,
    TargetErase = 0x50,
    TargetProgram = 0x60,
    TargetLost = 0x70,
    ShortCircuit = 0x80,
    // 'S' to a programmer that stores no image. The console has no texts of its
    // own for it: it reads as any code it does not know.
    NothingStored = 0x90,
};

constexpr uint8_t CodeOf(ProgrammerError error) {
    return static_cast<uint8_t>(error);
}
// A code or protocol byte as the texts write it: "0x32".
std::string CodeText(uint8_t code);

struct ProgrammerErrorTexts {
    const char* message;  // the error box of a single operation
    const char* status;   // the E.P.V result line's status column
    const char* result;   // the E.P.V result line's information column
    const char* log;      // the history log's entry of an E.P.V run
};

// The texts of `code`; a code not in the table gets the texts of an unknown
// code ("Unknown error!", and the run reads as cancelled).
const ProgrammerErrorTexts& TextsOf(uint8_t code);
inline const ProgrammerErrorTexts& TextsOf(ProgrammerError error) {
    return TextsOf(CodeOf(error));
}

}  // namespace plink
