/*
 * Simulates a programmer whose controller runs its boot loader, and offers it as a serial port.
 * Bytes written to the port are timed as on a real line, gathered into command frames and carried
 * out on a firmware image in memory; replies wait in a queue until their time has come. The host
 * must have its ID accepted before it erases or programs, and a page must be blank before it is
 * programmed. After a write that changed the image the port stores it on disk, together with a
 * mark that stays set until an update has run to its end.
 */
#include "sim/boot_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "link/boot_protocol.h"
#include "sim/port_support.h"

namespace sim {

namespace {

constexpr uint8_t kReady = plink::kBootReady;
constexpr uint8_t kEraseError = plink::kBootEraseError;
constexpr uint8_t kProgramError = plink::kBootProgramError;
constexpr uint8_t kIdAccepted = plink::kBootIdBits;
constexpr uint8_t kIdRefused = plink::kBootIdRefused;

// The first address after firmware block `i`: the blocks lie from the top down.
uint32_t BlockEnd(size_t i) {
    // Block 0 ends at the end of the firmware memory, and each later block ends where the one
    // before it starts.
    return i == 0 ? plink::kFirmwareEnd : plink::kFirmwareBlocks[i - 1];
}

// The block of the firmware memory that holds `address`: 0, 1 or 2; -1 outside.
int BlockOf(uint32_t address) {
    for (size_t i = 0; i < plink::kFirmwareBlocks.size(); ++i) {
        if (address >= plink::kFirmwareBlocks[i] && address < BlockEnd(i))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// Makes pseudo-random contents from a fixed seed, so the image is the same at each call. The
// arithmetic wraps at 32 bits, and the top byte of each state becomes one byte of the image.
std::vector<uint8_t> FactoryFirmware() {
    std::vector<uint8_t> image(kFirmwareSize);
    uint32_t x = plink::kFirmwareStart;
    for (auto& b : image) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return image;
}

VirtualBootLoader::VirtualBootLoader(ProgrammerConfig config, std::vector<uint8_t> firmware,
                                     BootTiming timing)
    : config_(std::move(config)), firmware_(std::move(firmware)), timing_(timing) {
    // Erase and Program turn addresses into positions in this vector without a check of its
    // length, so it must have exactly this size. A shorter image is filled up with 0xFF, the value
    // of blank flash.
    firmware_.resize(kFirmwareSize, 0xFF);
}

// Reports a change once: asking clears the flag until the next erase or programmed page.
bool VirtualBootLoader::TakeFirmwareChanged() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

// True only at the first call after an erase was attempted in a valid block, so the incomplete
// mark is set once per loader.
bool VirtualBootLoader::TakeUpdateBegun() {
    if (!updateBegun_ || updateBegunTaken_) return false;
    updateBegunTaken_ = true;
    return true;
}

bool VirtualBootLoader::UpdateCompleted() const {
    // The update counts as whole when all three blocks were erased (0x01 | 0x02 | 0x04 = 0x07), at
    // least one page was programmed after the last erase, and no command was refused since the
    // first erase.
    return updateBegun_ && !updateFailed_ && blocksErased_ == 0x07 && pagesAfterErase_ > 0;
}

void VirtualBootLoader::Refuse(uint8_t bits) {
    errorBits_ |= bits;
    // A refusal before the first erase, such as a command sent ahead of the ID check, does not
    // spoil the update that follows.
    if (updateBegun_) updateFailed_ = true;
}

void VirtualBootLoader::Receive(const uint8_t* bytes, size_t count, base::TimePoint now) {
    for (size_t i = 0; i < count; ++i) {
        // A byte starts when the line is free and arrives one byte time later. Three bytes written
        // at once to an idle line thus arrive after one, two and three byte times, though the
        // write itself returns at once.
        lineFree_ = std::max(now, lineFree_) + timing_.byte;
        if (baud_ != plink::kBootBaudRate) {
            // A framing error: the byte is lost and the loader waits for a command.
            frame_.clear();
            frameSize_ = 0;
            continue;
        }
        Take(bytes[i], lineFree_);
    }
}

void VirtualBootLoader::Take(uint8_t byte, base::TimePoint at) {
    frame_.push_back(byte);
    // A size of 0 means that this byte opens a new frame, and its value decides how many bytes
    // belong to it. Later bytes are taken as data even if they equal a command.
    if (frameSize_ == 0) {
        switch (byte) {
            case plink::kBootIdCheck:
                frameSize_ = plink::kIdCheckFrameSize;
                break;
            case plink::kBootBlockErase:
                frameSize_ = 4;
                break;
            case plink::kBootPageProgram:
                frameSize_ = plink::kPageFrameSize;
                break;
            default:
                frameSize_ = 1;
                break;  // one-byte commands, and bytes it ignores
        }
    }
    if (frame_.size() == frameSize_) {
        Act(at);
        frame_.clear();
        frameSize_ = 0;
    }
}

// Carries out one complete frame; `at` is the time its last byte arrived. Status can be read while
// the flash is busy and before the ID is accepted, which lets the host poll for the end of an
// erase.
void VirtualBootLoader::Act(base::TimePoint at) {
    switch (frame_[0]) {
        case plink::kBootBaudCommand:
            Reply({plink::kBootBaudCommand}, at);
            break;
        case plink::kBootStatusRead: {
            const uint8_t status1 = static_cast<uint8_t>((FlashBusy(at) ? 0 : kReady) | errorBits_);
            Reply({status1, idBits_}, at);
            break;
        }
        case plink::kBootClearStatus:
            // Only the bits shown to the host are cleared; updateFailed_ stays, so a refused
            // command still counts against the update.
            errorBits_ = 0;
            break;
        case plink::kBootIdCheck: {
            // The address comes low byte first: 0x34, 0x12, 0x0F mean 0x0F1234. The length byte
            // and the ID itself follow.
            const uint32_t address = frame_[1] | frame_[2] << 8 | frame_[3] << 16;
            const bool match =
                address == plink::kBootIdAddress && frame_[4] == 7 &&
                std::equal(config_.bootId.begin(), config_.bootId.end(), frame_.begin() + 5);
            // Each check replaces the result of the one before, so a wrong ID locks erasing and
            // programming again.
            idBits_ = match ? kIdAccepted : kIdRefused;
            break;
        }
        case plink::kBootBlockErase:
            if (frame_[3] != plink::kBootEraseConfirm) {
                Refuse(kEraseError | kProgramError);  // a command sequence error
            } else {
                // The frame carries only the middle and high address bytes; the low one is 0.
                // Bytes 0xC0, 0x0F give 0x0FC000.
                Erase(static_cast<uint32_t>(frame_[2] << 16 | frame_[1] << 8), at);
            }
            break;
        case plink::kBootPageProgram:
            Program(static_cast<uint32_t>(frame_[2] << 16 | frame_[1] << 8), frame_.data() + 3, at);
            break;
        default:
            break;  // synchronisation bytes, and anything it does not know
    }
}

void VirtualBootLoader::Erase(uint32_t address, base::TimePoint at) {
    const int block = BlockOf(address);
    // Both error bits together report a command sequence error, as for a missing confirm byte; a
    // bad address or a failed erase sets the erase bit alone.
    if (idBits_ != kIdAccepted || FlashBusy(at)) {
        Refuse(kEraseError | kProgramError);
        return;
    }
    if (block < 0) {
        Refuse(kEraseError);
        return;
    }
    // An erase that fails may have cleared part of its block: either way the
    // firmware is no longer whole.
    updateBegun_ = true;
    if (config_.Has(BootEraseFault(block))) {
        Refuse(kEraseError);
        return;
    }
    blocksErased_ = static_cast<uint8_t>(blocksErased_ | 1u << block);
    // Pages programmed earlier no longer count, so an update that ends with an erase is not
    // complete.
    pagesAfterErase_ = 0;
    const uint32_t start = plink::kFirmwareBlocks[static_cast<size_t>(block)];
    const auto first = firmware_.begin() + (start - plink::kFirmwareStart);
    std::fill(first, first + (BlockEnd(static_cast<size_t>(block)) - start), 0xFF);
    changed_ = true;
    // The erase takes effect in memory at once; only the ready bit and the refusal of further
    // commands show that it takes time.
    flashBusyUntil_ = at + (block == 2 ? timing_.eraseLargeBlock : timing_.eraseSmallBlock);
}

void VirtualBootLoader::Program(uint32_t address, const uint8_t* data, base::TimePoint at) {
    if (idBits_ != kIdAccepted || FlashBusy(at)) {
        Refuse(kEraseError | kProgramError);
        return;
    }
    // The counter moves only for addresses inside the firmware memory. With the fault set, the
    // second such page fails and later ones go on as usual.
    if (BlockOf(address) < 0 || (++pagesProgrammed_ == 2 && config_.Has(Fault::BootProgram))) {
        Refuse(kProgramError);
        return;
    }
    const auto page = firmware_.begin() + (address - plink::kFirmwareStart);
    // Flash cells are only cleared by an erase: a page that is not blank fails.
    if (std::any_of(page, page + plink::kBootPageBytes, [](uint8_t b) { return b != 0xFF; })) {
        Refuse(kProgramError);
        return;
    }
    std::copy(data, data + plink::kBootPageBytes, page);
    ++pagesAfterErase_;
    changed_ = true;
    flashBusyUntil_ = at + timing_.pageProgram;
}

void VirtualBootLoader::Reply(std::vector<uint8_t> bytes, base::TimePoint at) {
    if (config_.Has(Fault::BootSilent)) return;
    // The two-byte status reply shrinks to one byte, and the one-byte baud rate reply to none.
    if (config_.Has(Fault::BootShortReply)) bytes.pop_back();
    base::TimePoint ready = at;
    for (uint8_t b : bytes) {
        // Reply bytes follow one another on the line: the first is ready one byte time after the
        // command arrived, the second after two.
        ready += timing_.byte;
        output_.push_back({ready, b});
    }
}

size_t VirtualBootLoader::Send(uint8_t* buffer, size_t count, base::TimePoint now) {
    size_t n = 0;
    while (n < count && !output_.empty() && output_.front().ready <= now) {
        uint8_t b = output_.front().byte;
        // At the wrong rate the host still receives as many bytes, but with meaningless values.
        // They come from a seeded generator, so a run can be repeated exactly.
        if (baud_ != plink::kBootBaudRate) {
            garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
            b = static_cast<uint8_t>(garbageSeed_ >> 16);
        }
        buffer[n++] = b;
        output_.pop_front();
    }
    return n;
}

size_t VirtualBootLoader::Pending(base::TimePoint now) const {
    // Uses the same test as Send, so bytes still on their way are not counted.
    return static_cast<size_t>(std::count_if(output_.begin(), output_.end(),
                                             [&](const Out& o) { return o.ready <= now; }));
}

bool VirtualBootLoader::NextAnswerAt(base::TimePoint& at) const {
    if (output_.empty()) return false;
    at = output_.front().ready;
    return true;
}

void VirtualBootLoader::Flush(bool transmit, bool receive) {
    (void)transmit;  // what was written is on its way already
    // Drops replies that are not yet due as well as those waiting to be read.
    if (receive) output_.clear();
}

uint8_t VirtualBootLoader::ModemStatus() {
    // With the fault set, every 50th reading shows the busy line dropped for that one reading.
    const bool loose = config_.Has(Fault::BootJumperLoose) && ++statusReads_ % 50 == 0;
    return static_cast<uint8_t>((loose ? 0 : plink::kBusyBit) | plink::kErrorBit);
}

namespace {

// Joins the simulated loader to the port interface and to the station's files. It owns the lock
// descriptor, whose value -1 also marks the port as closed. Calls other than Close go through
// Check first, so a closed or unplugged port fails them before the loader is touched.
class BootPort final : public plink::Port {
public:
    BootPort(const Station& station, ProgrammerConfig config, std::vector<uint8_t> firmware,
             int lockFd, base::Clock& clock, std::shared_ptr<const uint32_t> readTimeoutMs,
             std::function<void(const std::string&)> warn, BootTiming timing)
        : station_(station),
          loader_(std::move(config), std::move(firmware), timing),
          lockFd_(lockFd),
          clock_(clock),
          readTimeoutMs_(std::move(readTimeoutMs)),
          warn_(std::move(warn)),
          configPath_(station.PathOf(loader_.config().number, "prog")),
          configStamp_(StampOf(configPath_)) {}

    ~BootPort() override { Close(); }

    int Close() override {
        if (lockFd_ < 0) return plink::kBridgeInvalidHandle;
        // Both files are brought up to date while the lock descriptor is still open. The
        // incomplete mark is lifted only after a completed update; one broken off leaves it set.
        KeepFirmware();
        if (loader_.UpdateCompleted()) MarkFirmware(false);
        ::close(lockFd_);
        lockFd_ = -1;
        return plink::kBridgeSuccess;
    }

    int Read(uint8_t* buffer, size_t count, size_t& got) override {
        got = 0;
        if (const int r = Check()) return r;
        // The timeout is looked up at each read, so a value changed through the shared pointer
        // holds from the next read on.
        got = ReadWithinTimeout(loader_, clock_, *readTimeoutMs_, buffer, count);
        return plink::kBridgeSuccess;
    }

    int Write(const uint8_t* buffer, size_t count, size_t& written) override {
        written = 0;
        if (const int r = Check()) return r;
        loader_.Receive(buffer, count, clock_.Now());
        written = count;
        // The mark goes to disk before the changed image, so a process that ends between the two
        // leaves the firmware marked incomplete.
        if (loader_.TakeUpdateBegun()) MarkFirmware(true);
        KeepFirmware();
        return plink::kBridgeSuccess;
    }

    int FlushBuffers(bool transmit, bool receive) override {
        if (const int r = Check()) return r;
        loader_.Flush(transmit, receive);
        return plink::kBridgeSuccess;
    }

    int CheckRxQueue(uint32_t& waiting, uint32_t& queueStatus) override {
        if (const int r = Check()) return r;
        waiting = static_cast<uint32_t>(loader_.Pending(clock_.Now()));
        queueStatus = waiting ? 1 : 0;
        return plink::kBridgeSuccess;
    }

    int SetBaudRate(uint32_t baud) override {
        if (const int r = Check()) return r;
        // Both rates are accepted, but the loader understands only the boot rate; at the other one
        // it loses what it receives and its replies are garbled.
        if (baud != plink::kCommandBaudRate && baud != plink::kBootBaudRate)
            return plink::kBridgeInvalidBaudRate;
        loader_.SetBaudRate(baud);
        return plink::kBridgeSuccess;
    }

    int SetLineControl(uint16_t lineControl) override {
        if (const int r = Check()) return r;
        return lineControl == plink::kLineControl8N1 ? plink::kBridgeSuccess
                                                     : plink::kBridgeInvalidParameter;
    }

    // The reset and error-request lines reach the controller, which stays in its
    // boot loader while the jumpers are fitted.
    int SetFlowControl(const plink::FlowControl&) override { return Check(); }

    int GetModemStatus(uint8_t& status) override {
        status = 0;
        if (const int r = Check()) return r;
        status = loader_.ModemStatus();
        return plink::kBridgeSuccess;
    }

private:
    int Check() {
        if (lockFd_ < 0 || unplugged_) return plink::kBridgeDeviceIoFailed;
        const auto stamp = StampOf(configPath_);
        // The configuration is read again only when its file's stamp has changed, so faults edited
        // during a session take effect at the next call.
        if (stamp != configStamp_) {
            configStamp_ = stamp;
            auto config = station_.LoadOne(loader_.config().number);
            if (!config || !config->plugged) {
                // This lasts for the life of the port: plugging the programmer in again does not
                // revive it, and a new port must be opened.
                unplugged_ = true;
                return plink::kBridgeDeviceIoFailed;
            }
            loader_.SetConfig(*config);
        }
        return plink::kBridgeSuccess;
    }

    // NN.prog keeps whether the firmware is incomplete: the next port opened
    // outside boot mode finds it there, whatever became of this process.
    void MarkFirmware(bool incomplete) {
        ProgrammerConfig config = loader_.config();
        if (config.firmwareIncomplete == incomplete) return;
        config.firmwareIncomplete = incomplete;
        if (base::Status saved = station_.Save(config); !saved) {
            if (warn_ && !warned_)
                warn_(saved.error().Message() + " (the programmer's firmware state is not kept)");
            warned_ = true;
            return;
        }
        // The loader takes the new state only once it is saved. The stamp is renewed too, or Check
        // would take this port's own save for a change from outside.
        loader_.SetConfig(config);
        configStamp_ = StampOf(configPath_);
    }

    void KeepFirmware() {
        // Writes that changed nothing, such as status requests, cost no file access.
        if (!loader_.TakeFirmwareChanged()) return;
        const auto& image = loader_.firmware();
        const base::Status kept =
            WriteFileAtomically(station_.PathOf(loader_.config().number, "firmware"),
                                std::string(image.begin(), image.end()));
        if (!kept && warn_ && !warned_) {
            warn_(kept.error().Message() + " (the simulated programmer's firmware is not kept)");
            warned_ = true;
        }
    }

    Station station_;
    // Must stay declared before configPath_, which takes the programmer's number from the loader
    // because the constructor's config has been moved into it; configPath_ in turn must precede
    // configStamp_.
    VirtualBootLoader loader_;
    int lockFd_;
    base::Clock& clock_;
    std::shared_ptr<const uint32_t> readTimeoutMs_;
    std::function<void(const std::string&)> warn_;
    std::string configPath_;
    FileStamp configStamp_;
    bool unplugged_ = false;
    // Shared by both kinds of save, so a port warns at most once however many writes fail.
    bool warned_ = false;
};

}  // namespace

std::unique_ptr<plink::Port> OpenBootPort(const Station& station, ProgrammerConfig config,
                                          int lockFd, base::Clock& clock,
                                          std::shared_ptr<const uint32_t> readTimeoutMs,
                                          std::function<void(const std::string&)> warn,
                                          BootTiming timing) {
    std::vector<uint8_t> firmware = FactoryFirmware();
    const std::string path = station.PathOf(config.number, "firmware");
    // A file that cannot be read, as before the first update, leaves the factory image without a
    // warning; only a wrong length is reported.
    if (const base::Result<std::string> bytes = ReadWholeFile(path)) {
        if (bytes->size() == kFirmwareSize) {
            firmware.assign(bytes->begin(), bytes->end());
        } else if (warn) {
            warn(path +
                 " is not 16384 bytes long; the programmer starts with its factory firmware");
        }
    }
    return std::make_unique<BootPort>(station, std::move(config), std::move(firmware), lockFd,
                                      clock, std::move(readTimeoutMs), std::move(warn), timing);
}

}  // namespace sim
