#pragma once
// The serial boot loader of a virtual programmer whose boot-mode jumpers are
// fitted (boot_mode=1 in its NN.prog). It holds the busy bit, listens at 25000
// baud only, and erases and programs the programmer's own firmware memory
// (0x0FC000 to 0x0FFFFF: block 2 of 8 KiB, blocks 1 and 0 of 4 KiB).
//
// Bytes travel at the line's pace: each takes 400 us to arrive, a frame is acted
// on when its last byte is in, and an answer is readable once it has crossed the
// line back. A status read that arrives while an erase or a page program is
// still running reports the ready bit clear. Bytes sent at another baud rate are
// framing errors: dropped, and the frame being received is abandoned; what the
// loader sends while the PC listens at another rate reads as garbage.
//
// Like the firmware model, it holds no file and no clock.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "link/boot_protocol.h"
#include "link/transport.h"
#include "sim/station.h"

namespace sim {

inline constexpr size_t kFirmwareSize = plink::kFirmwareEnd - plink::kFirmwareStart;

struct BootTiming {
    base::Duration byte = std::chrono::microseconds(400);  // 10 bits at 25000 baud
    base::Duration eraseSmallBlock = std::chrono::milliseconds(50);
    base::Duration eraseLargeBlock = std::chrono::milliseconds(90);
    base::Duration pageProgram = std::chrono::milliseconds(2);
};

// What a programmer's firmware memory holds when its NN.firmware is missing:
// a fixed image, so that an erase or a program is always seen.
std::vector<uint8_t> FactoryFirmware();

class VirtualBootLoader {
public:
    VirtualBootLoader(ProgrammerConfig config, std::vector<uint8_t> firmware,
                      BootTiming timing = {});

    void SetBaudRate(uint32_t baud) { baud_ = baud; }
    void Receive(const uint8_t* bytes, size_t count, base::TimePoint now);
    size_t Send(uint8_t* buffer, size_t count, base::TimePoint now);
    size_t Pending(base::TimePoint now) const;
    bool NextAnswerAt(base::TimePoint& at) const;
    void Flush(bool transmit, bool receive);
    uint8_t ModemStatus();

    void SetConfig(const ProgrammerConfig& config) { config_ = config; }
    const ProgrammerConfig& config() const { return config_; }
    // 16384 bytes from 0x0FC000.
    const std::vector<uint8_t>& firmware() const { return firmware_; }
    // True once after each change of the firmware memory.
    bool TakeFirmwareChanged();
    // True once, at the first erase since the loader started: from then on the
    // firmware is incomplete until an update completes.
    bool TakeUpdateBegun();
    // An update completed: the three blocks erased, pages programmed after the
    // last erase, and no erase or program failed since the first erase.
    bool UpdateCompleted() const;

private:
    void Take(uint8_t byte, base::TimePoint at);
    void Act(base::TimePoint at);  // a whole frame is in
    void Reply(std::vector<uint8_t> bytes, base::TimePoint at);
    void Erase(uint32_t address, base::TimePoint at);
    void Program(uint32_t address, const uint8_t* data, base::TimePoint at);
    bool FlashBusy(base::TimePoint at) const { return at < flashBusyUntil_; }
    void Refuse(uint8_t bits);  // error bits set; once an update began, it failed

    ProgrammerConfig config_;
    std::vector<uint8_t> firmware_;
    BootTiming timing_;
    uint32_t baud_ = plink::kCommandBaudRate;  // a port opens at the command set's rate
    base::TimePoint lineFree_{0};              // when the last byte sent to it has arrived
    std::vector<uint8_t> frame_;               // the frame being received
    size_t frameSize_ = 0;                     // its full length; 0: waiting for a command
    uint8_t errorBits_ = 0;                    // status 1 bits 5 and 4, until cleared
    uint8_t idBits_ = 0;                       // status 2 bits 3 and 2
    base::TimePoint flashBusyUntil_{0};
    int pagesProgrammed_ = 0;
    int statusReads_ = 0;
    bool changed_ = false;
    bool updateBegun_ = false;
    bool updateBegunTaken_ = false;
    bool updateFailed_ = false;
    uint8_t blocksErased_ = 0;  // bit i: block i
    int pagesAfterErase_ = 0;
    struct Out {
        base::TimePoint ready;
        uint8_t byte;
    };
    std::deque<Out> output_;
    uint32_t garbageSeed_ = 0x1B873593u;
};

// The port of a boot-mode programmer. `lockFd` is the lock of its NN.lock, held
// until the port closes; the firmware memory is kept in NN.firmware. The first
// erase sets firmware_incomplete=1 in NN.prog; a port closed after a completed
// update clears it (a process killed mid-update never does).
std::unique_ptr<plink::Port> OpenBootPort(const Station& station, ProgrammerConfig config,
                                          int lockFd, base::Clock& clock,
                                          std::shared_ptr<const uint32_t> readTimeoutMs,
                                          std::function<void(const std::string&)> warn,
                                          BootTiming timing = {});

}  // namespace sim
