#pragma once
// The firmware of a virtual programmer as a byte-level state machine: what it
// reads from the PC, the handshake lines it watches, the status bits and bytes it
// answers with, and its on-board store. It holds no file and no clock: the time
// of each call is given, so it behaves the same under a virtual clock.
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/clock.h"
#include "link/commands.h"
#include "link/programmer_errors.h"
#include "link/programmer_info.h"
#include "link/transport.h"
#include "sim/self_test_firmware.h"
#include "sim/station.h"

namespace sim {

struct StoredPage {
    uint16_t number = 0;
    std::array<uint8_t, plink::kPageBytes> data{};
};

// What the programmer keeps in its on-board flash.
struct Store {
    plink::InfoRecord record = plink::InfoRecord::Empty();
    std::vector<StoredPage> pages;
};

// How long the firmware is busy with each step. Close to a real programmer, so
// that the poll counts of the console are exercised as they are in the field.
struct Timing {
    base::Duration boot = std::chrono::milliseconds(20);
    base::Duration info = std::chrono::milliseconds(1);
    base::Duration connect = std::chrono::milliseconds(40);
    base::Duration idCheck = std::chrono::milliseconds(5);
    base::Duration settingsCommand = std::chrono::milliseconds(2);
    base::Duration settingsStore = std::chrono::milliseconds(15);
    base::Duration storeErase = std::chrono::milliseconds(60);
    base::Duration loadHeader = std::chrono::milliseconds(2);
    base::Duration pageWrite = std::chrono::milliseconds(2);
    base::Duration endOfData = std::chrono::milliseconds(5);
    // 'R': the page is ready by the first status poll, as it is on a real
    // programmer, whose page read is shorter than one USB status transfer.
    base::Duration readPage{0};
    // Erase-Program-Verify after 'S': connect and ID check, a chip erase, then
    // each stored page programmed and read back.
    base::Duration epvStart = std::chrono::milliseconds(5);
    base::Duration epvConnect = std::chrono::milliseconds(50);
    base::Duration epvErase = std::chrono::milliseconds(400);
    base::Duration epvPage = std::chrono::milliseconds(12);
    base::Duration epvVerifyPage = std::chrono::milliseconds(3);
    // On-line: each page packet after 'P' is programmed into the target and
    // read back; 'E' erases one block in a time that grows with its size.
    base::Duration targetPage = std::chrono::milliseconds(12);
    base::Duration blockEraseBase = std::chrono::milliseconds(40);
    base::Duration blockErasePerKb = std::chrono::milliseconds(6);
};

// A flash block of the target, as the product's block items give it.
struct TargetBlock {
    uint32_t start = 0;
    uint32_t size = 0;  // bytes
};

// The product on the socket as the programmer meets it: its flash blocks, each
// erased by one 'E', and the areas of its memory (data flash and user ROM, as
// the product's memory map gives them), outside which it has no page to program.
struct TargetMemory {
    std::vector<TargetBlock> blocks;
    std::vector<TargetBlock> areas;
};

// The CRC-16/KERMIT of the blocks the firmware receives, computed as a firmware
// does it (reflected register, polynomial 0x8408) and apart from the console's
// code, so that a fault on either side shows as a refused block.
uint16_t FirmwareCrc16(const uint8_t* bytes, size_t length);

class VirtualProgrammer {
public:
    // `target` is the flash of the virtual target on the socket, from address 0;
    // bytes beyond its end read as erased (FF).
    VirtualProgrammer(ProgrammerConfig config, Store store, Timing timing = {},
                      std::vector<uint8_t> target = {});

    // Bytes from the PC.
    void Receive(const uint8_t* bytes, size_t count, base::TimePoint now);
    // Bytes for the PC that are ready at `now`.
    size_t Send(uint8_t* buffer, size_t count, base::TimePoint now);
    size_t Pending(base::TimePoint now);
    // When the next answer becomes ready, if one is being prepared.
    bool NextAnswerAt(base::TimePoint& at) const;
    void Flush(bool transmit, bool receive);
    void SetLines(const plink::FlowControl& lines, base::TimePoint now);
    uint8_t ModemStatus(base::TimePoint now);

    void SetConfig(const ProgrammerConfig& config) { config_ = config; }
    // The memory of the product on the socket. No block known: every 'E' fails
    // (0x50); no area known: every page of a 'P' is refused (0x70).
    void SetTargetMemory(TargetMemory memory) { targetMemory_ = std::move(memory); }
    const ProgrammerConfig& config() const { return config_; }
    const Store& store() const { return store_; }
    // True once after each change of the store, so the owner can keep it.
    bool TakeStoreChanged();
    const std::vector<uint8_t>& target() const { return target_; }
    // True once after each change of the target's flash, so the owner can keep
    // it; also while a run is still writing it (`TargetBeingWritten`), so that a
    // run cut short leaves the pages written so far.
    bool TakeTargetChanged();
    bool TargetBeingWritten() const { return EpvRunning() || online_; }
    bool EpvRunning() const { return epv_.stage != EpvStage::Idle; }
    // Without its firmware (an update erased it and did not complete) the
    // controller runs nothing: the busy bit stays set and no byte is taken.
    bool WithoutFirmware() const { return config_.firmwareIncomplete; }
    bool Taken() const { return taken_; }
    bool TargetConnected() const { return connected_; }
    // The commands of the last self-test; true once after each change.
    const std::vector<std::string>& SelfTestLog() const { return selfTest_.log(); }
    bool TakeSelfTestChanged();

private:
    enum class Expect {
        Command,
        LinkMode,
        ConnectParameters,
        IdCode,
        SettingsBlock,
        LoadHeader,
        PagePacket,
        EndOfData,
        EraseBlock,
        ReadPageNumber,
        Ignore,    // after an error: nothing is taken until the next reset
        SelfTest,  // after 'T': every byte is a self-test command until the next reset
    };

    void Dispatch(uint8_t command, base::TimePoint now);
    void Complete(base::TimePoint now);  // a parameter or block is in full
    void ExpectBytes(Expect what, size_t count);
    void Busy(base::TimePoint now, base::Duration d);
    void Answer(std::vector<uint8_t> bytes);
    void Status(uint8_t status) { Answer({status}); }
    using Error = plink::ProgrammerError;
    void Fail(Error code, bool withStatus);
    void Promote(base::TimePoint now);  // a finished answer becomes readable
    void CommitLoad();                  // the received header and pages become the store's
    void EndLoad(uint8_t ok);           // the verdict on a load whose data are all in

    // On-line commands (target_commands.cpp): 'P' and its transfer, 'E'.
    void StartProgram();
    void ProgramStep(base::TimePoint now);  // header, page or 'H' of a 'P' transfer
    void EraseBlock(base::TimePoint now);
    void AnswerReadPage(base::TimePoint now);  // 'R' with its page number (virtual_read.cpp)
    void SelfTestCommand(uint8_t command, base::TimePoint now);

    enum class EpvStage { Idle, Connect, Erase, Program, Verify };
    void StartEpv(base::TimePoint now);
    void AdvanceEpv(base::TimePoint now);  // runs every step of the E.P.V due by `now`
    void EpvStep();
    void EpvFail(Error code);
    void Progress(uint8_t byte);
    uint8_t TargetByte(size_t address) const;

    ProgrammerConfig config_;
    Store store_;
    Timing timing_;

    bool inReset_ = false;
    bool errorRequest_ = false;
    bool taken_ = false;
    bool connected_ = false;
    bool storeChanged_ = false;
    bool stuck_ = false;  // busy bit held by an injected fault
    base::TimePoint busyUntil_{0};
    int errorCode_ = -1;  // pending error code, -1 none

    Expect expect_ = Expect::Command;
    size_t need_ = 0;
    uint8_t command_ = 0;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> answer_;  // ready when busy ends
    std::deque<uint8_t> output_;   // ready to be read

    // A load in progress: its header and the pages received so far.
    std::array<uint8_t, plink::InfoRecord::kLoadHeaderSize> loadHeader_{};
    uint16_t pagesExpected_ = 0;
    std::vector<StoredPage> loadPages_;
    uint32_t garbageSeed_ = 0x2545F491u;

    SelfTestFirmware selfTest_;
    bool selfTestChanged_ = false;

    std::vector<uint8_t> target_;
    bool targetChanged_ = false;
    TargetMemory targetMemory_;
    bool online_ = false;  // the load transfer follows 'P': it goes to the target
    size_t onlinePages_ = 0;
    int pageReads_ = 0;                 // 'R' since the last reset
    bool readCrcSpoilt_ = false;        // the fault "read-crc-once" has been served
    uint32_t readCrcErrorsServed_ = 0;  // of "read_crc_errors", over resets
    struct Epv {
        EpvStage stage = EpvStage::Idle;
        base::TimePoint next{0};  // when the next step is due
        size_t page = 0;          // index into store_.pages of the next page
        int percent = -1;         // last percentage sent
    } epv_;
};

}  // namespace sim
