/*
 * Turns an error code into its four display and log texts. TextsOf searches a constant table and
 * falls back to one shared entry, so a lookup cannot fail. The references it returns point at
 * constants that live as long as the program.
 */
#include "link/programmer_errors.h"

#include <cstdio>

namespace plink {

namespace {

struct Row {
    ProgrammerError code;
    ProgrammerErrorTexts texts;
};

// Used by the rows for 0x32 and 0x70, which have the same four texts, so the output does not tell
// these codes apart.
constexpr const char* kNoTargetText = "No target is connected!";

// The strings of a row are positional: message, status, result, log. Swapping two of them still
// compiles.
constexpr Row kRows[] = {
    {ProgrammerError::None,
     {"Unknown error!", "E.P.V is successfully completed.", "Successful end",
      "Successfully completed."}},
    {ProgrammerError::CommunicationCrc,
     {"Verify error of communication between PC and the programmer!", "Break due to communication!",
      "CRC code verify error", "Verify error of communication between PC and the programmer!"}},
    {ProgrammerError::ProgramVerify,
     {"Program the target with verify error!", "Break during programming!", "Program verify error",
      "Program the target with verify error!"}},
    {ProgrammerError::StoreErase,
     {"Can not erase the on-board external flash!", "Break during loading!", "Can not erase flash",
      "Can not erase the on-board external flash!"}},
    {ProgrammerError::StoreWrite,
     {"Can not write to the on-board external flash!", "Break during loading!",
      "Can not write to flash", "Can not write to the on-board external flash!"}},
    {ProgrammerError::NoTarget,
     {kNoTargetText, "Break during connecting!", "No target detected", kNoTargetText}},
    {ProgrammerError::TargetNotPowered,
     {"Target is not powered!", "Break during connecting!", "Target is not powered",
      "Target is not powered!"}},
    {ProgrammerError::PowerMismatch,
     {"Detected power is not match to the setting value!", "Break during connecting!",
      "Power not match", "Detected power is not match to the setting value!"}},
    {ProgrammerError::TargetBaudRate,
     {"Can not set the new baud rate to the target!", "Break during connecting!",
      "Can not set new baud rate", "Can not set the new baud rate to the target!"}},
    {ProgrammerError::IdMismatch,
     {"ID code is not match!", "Break during ID check!", "ID not match", "ID code is not match!"}},
    {ProgrammerError::TargetErase,
     {"Can not erase the target!", "Break during erase target!", "Can not erase target",
      "Can not erase the target!"}},
    {ProgrammerError::TargetProgram,
     {"Program to the target end with error!", "Break during programming", "Program error",
      "Program to the target end with error!"}},
    {ProgrammerError::TargetLost,
     {kNoTargetText, "Break during connecting!", "No target detected", kNoTargetText}},
    {ProgrammerError::ShortCircuit,
     {"Target power is short cut!", "Break due to the deadly error!", "Target power is short cut",
      "Target power is short cut!"}},
};

constexpr ProgrammerErrorTexts kUnknown{"Unknown error!", "Break due to clicking cancel!", "Cancel",
                                        "Unknown error!"};

}  // namespace

std::string CodeText(uint8_t code) {
    // A byte needs at most two hex digits, so five characters are used with the terminator: 7
    // becomes "0x07".
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

const ProgrammerErrorTexts& TextsOf(uint8_t code) {
    // The row must be bound by reference: the function returns a reference into it, and a copy
    // would be gone by then. The first match wins.
    for (const Row& row : kRows) {
        if (CodeOf(row.code) == code) return row.texts;
    }
    // 0x90 ends here too, since it has a name but no row.
    return kUnknown;
}

}  // namespace plink
