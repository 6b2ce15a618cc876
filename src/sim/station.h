#pragma once
// The simulated station: a folder that keeps each virtual programmer's state
// between runs, so that a load by one program is seen by the next.
//
//   NN.prog    settings of programmer NN, "key=value" lines (see ProgrammerConfig)
//   NN.store   its on-board store: the 89-byte record, then 258-byte page records
//              (page number, low byte first, and 256 data bytes)
//   NN.lock    held while a program has the programmer open
//   NN.target  the flash of the target on its socket, from address 0 to the end of
//              the highest page programmed; bytes not in the file read as erased
//              (FF); none or an empty one: a blank target
//   NN.firmware  the programmer's own firmware memory, 0x0FC000 to 0x0FFFFF (16384
//              bytes), as its boot loader erases and programs it; none: the firmware
//              it left the factory with (see boot_loader.h)
//   NN.selftest what the programmer did in its last self-test, one line per command
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sim/self_test_firmware.h"

namespace sim {

// Faults that can be injected into a programmer; each is one word in "faults=".
enum class Fault {
    ResetFail,
    StuckBusy,
    IdCheckHangs,
    Silent,
    ShortInfo,
    Garbage,
    BadStatus,
    ErrorUnreadable,
    ErrorCodeZero,
    CrcError,
    PageCrcError,
    StoreErase,
    StoreWrite,
    LoadRefused,
    Unplug,
    InUse,
    BootErase0,
    BootErase1,
    BootErase2,
    BootProgram,
    BootSilent,
    BootShortReply,
    BootJumperLoose,
    ShortCircuit,
    TargetBaud,
    TargetErase,
    TargetProgram,
    TargetLost,
    TargetVerify,
    TargetVerifyLast,
    EpvStall,
    EraseRefused,
    EraseHangs,
    EraseNoStatus,
    ReadCrcOnce,
    ReadHangs,
    ReadError,
    ReadShort,
};

// The fault's word in "faults=".
const char* FaultName(Fault fault);
// The fault named `name`, if there is one.
std::optional<Fault> FaultNamed(const std::string& name);
// The fault's words in name order, comma-separated, as "faults=" keeps them.
std::string FaultList(const std::set<Fault>& faults);
// A boot loader's block that fails to erase, 0 to 2.
Fault BootEraseFault(int block);

struct FaultInfo {
    Fault fault;
    std::string meaning;
};
const std::vector<FaultInfo>& KnownFaults();

// The port of programmer NN unless its NN.prog says otherwise: port NN of a hub
// on port 1 of bus 1, "1-1.1", "1-1.2", ...
std::string DefaultPort(int number);

struct ProgrammerConfig {
    int number = 0;      // NN of the files
    std::string serial;  // USB serial number
    // USB port path the programmer is plugged into ("1-1.3"); the device order
    // follows it. "" stands for a port whose path can not be found. A NN.prog
    // without "port=" is at DefaultPort(NN).
    std::string port;
    bool plugged = true;
    std::string target;       // product on the target socket; empty: no target
    uint8_t targetPower = 0;  // the target's own supply: 0 none, 0x30 3.0 V, 0x50 5.0 V
    std::array<uint8_t, 7> targetId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::set<Fault> faults;
    // With the fault "unplug": the programmer is pulled after this many bytes
    // have been written to it.
    uint32_t unplugAfterBytes = 0;
    // The first this many page reads ('R') answer with a wrong CRC.
    uint32_t readCrcErrors = 0;
    // Boot-mode jumpers fitted: the boot loader answers instead of the firmware.
    bool bootMode = false;
    // An update erased the firmware and did not complete: outside boot mode the
    // programmer answers nothing until an update completes. Set and cleared by
    // the boot loader.
    bool firmwareIncomplete = false;
    // The boot loader's ID code.
    std::array<uint8_t, 7> bootId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SelfTestSettings selfTest;  // the selftest_... keys

    bool Has(Fault fault) const { return faults.count(fault) != 0; }
};

class Station {
public:
    explicit Station(std::string folder);

    const std::string& folder() const { return folder_; }
    std::string PathOf(int number, const char* extension) const;

    // Creates the folder and `count` programmers with an empty store each, their
    // targets on a supply of their own of `targetPower` (0: none).
    // Refused when the folder already holds a station, or when another user owns
    // the folder or others may write in it.
    base::Status Create(int count, const std::string& target, uint8_t targetPower = 0);

    // Every programmer of the station, in device order (by port path, then those
    // without one by serial number). A NN.prog that can not be read is left out
    // and its error added to `skipped`; fails only when the folder can not be read.
    base::Result<std::vector<ProgrammerConfig>> Load(
        std::vector<base::Error>* skipped = nullptr) const;
    base::Result<ProgrammerConfig> LoadOne(int number) const;
    base::Status Save(const ProgrammerConfig& config) const;

    // Applies "key=value" to a config; an error for unknown keys or values.
    static base::Status Apply(ProgrammerConfig& config, const std::string& assignment);
    static std::string Format(const ProgrammerConfig& config);
    // Errors name the line (not the file: the caller knows it).
    static base::Status Parse(const std::string& text, ProgrammerConfig& config);

private:
    std::string folder_;
};

// Writes a file through a temporary beside it and a rename, so a crash never
// leaves half a file where a good one was. `durable`: synced to the disk before
// the rename; a record that may be lost in a crash skips it and its delay.
// Written 0600: a programmer's store and its target hold ID codes.
base::Status WriteFileAtomically(const std::string& path, std::string_view content,
                                 bool durable = true);
// A regular file's bytes (a FIFO planted in the folder never blocks the reader).
base::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace sim
