/*
 * Presents the programmers described in a station folder as devices on a USB bridge. SimTransport
 * lists the plugged ones and opens one by taking its lock file, then hands the descriptor to a
 * port. An ordinary port passes bytes and line changes to a VirtualProgrammer and writes the
 * resulting store, target flash and self-test record back to files. The port holds the lock until
 * it closes, so its last writes must come before the descriptor is closed. Its calls first check
 * whether the programmer's settings file has changed, which is how another process can reconfigure
 * or unplug it while it is open.
 */
#include "sim/sim_transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/boot_loader.h"
#include "sim/port_support.h"

namespace sim {

namespace {

// Size of one page in the store file: its number followed by its data.
constexpr size_t kPageRecord = plink::kPageNumberSize + plink::kPageBytes;

class SimPort final : public plink::Port {
public:
    // The initialisers depend on the order in which the members are declared: configPath_ reads
    // the number from programmer_, because `config` has been moved from by then, and configStamp_
    // needs configPath_.
    SimPort(const Station& station, ProgrammerConfig config, Store store, int lockFd,
            base::Clock& clock, std::shared_ptr<const uint32_t> readTimeoutMs, Timing timing,
            std::function<void(const std::string&)> warn, std::vector<uint8_t> target)
        : station_(station),
          programmer_(std::move(config), std::move(store), timing, std::move(target)),
          lockFd_(lockFd),
          clock_(clock),
          readTimeoutMs_(std::move(readTimeoutMs)),
          warn_(std::move(warn)),
          configPath_(station.PathOf(programmer_.config().number, "prog")),
          configStamp_(StampOf(configPath_)) {}

    ~SimPort() override { Close(); }

    // Called once the port is built; the memory is applied at once and again by Check after each
    // change of the settings.
    void SetMemoryOf(TargetMemoryOf memoryOf) {
        memoryOf_ = std::move(memoryOf);
        ApplyMemory();
    }

    // The store and target are saved while the lock is still held, so the next program to open
    // this programmer finds them complete. The descriptor doubles as the open flag: a second call,
    // such as the destructor's after an explicit Close, finds -1 and does nothing.
    int Close() override {
        if (lockFd_ < 0) return plink::kBridgeInvalidHandle;
        KeepStore();
        KeepTarget();
        ::close(lockFd_);  // drops the lock
        lockFd_ = -1;
        return plink::kBridgeSuccess;
    }

    // A time-out is not an error: the call succeeds and `got` is smaller than `count`.
    int Read(uint8_t* buffer, size_t count, size_t& got) override {
        got = 0;
        if (const int r = Check()) return r;
        got = ReadWithinTimeout(programmer_, clock_, *readTimeoutMs_, buffer, count);
        return plink::kBridgeSuccess;
    }

    int Write(const uint8_t* buffer, size_t count, size_t& written) override {
        written = 0;
        if (const int r = Check()) return r;
        const auto& config = programmer_.config();
        // With unplugAfterBytes=10 and 8 bytes already written, a write of 5 passes on 2 bytes and
        // then fails. The min keeps the subtraction from wrapping when the limit was lowered below
        // what has already been written. `written` stays 0 even though part of the data arrived.
        if (config.Has(Fault::Unplug) && bytesWritten_ + count > config.unplugAfterBytes) {
            const size_t part =
                config.unplugAfterBytes - std::min<size_t>(bytesWritten_, config.unplugAfterBytes);
            programmer_.Receive(buffer, part, clock_.Now());
            Unplug();
            return plink::kBridgeDeviceIoFailed;
        }
        if (baud_ != plink::kCommandBaudRate) {
            // The firmware listens at 1000000 baud only: anything else is garbage.
            std::vector<uint8_t> garbage(buffer, buffer + count);
            // The garbling is fixed, so runs can be repeated: 0x54 becomes 0x89. The odd factor
            // keeps different bytes different.
            for (auto& b : garbage) b = static_cast<uint8_t>(b * 37 + 101);
            programmer_.Receive(garbage.data(), count, clock_.Now());
        } else {
            programmer_.Receive(buffer, count, clock_.Now());
        }
        bytesWritten_ += count;
        written = count;
        // Saved after every write, so that a process killed later has left its changes in the
        // files.
        KeepStore();
        KeepTarget();
        KeepSelfTest();
        return plink::kBridgeSuccess;
    }

    int FlushBuffers(bool transmit, bool receive) override {
        if (const int r = Check()) return r;
        programmer_.Flush(transmit, receive);
        return plink::kBridgeSuccess;
    }

    int CheckRxQueue(uint32_t& waiting, uint32_t& queueStatus) override {
        if (const int r = Check()) return r;
        waiting = static_cast<uint32_t>(programmer_.Pending(clock_.Now()));
        queueStatus = waiting ? 1 : 0;  // 1: bytes are waiting, as the USB bridge reports it
        // Polling calls save the target too, so a run that has ended can get its synced copy
        // without a further write.
        KeepTarget();
        return plink::kBridgeSuccess;
    }

    int SetBaudRate(uint32_t baud) override {
        if (const int r = Check()) return r;
        // The boot rate is accepted here although this firmware can not understand it; Write then
        // garbles what is sent.
        if (baud != plink::kCommandBaudRate && baud != plink::kBootBaudRate)
            return plink::kBridgeInvalidBaudRate;
        baud_ = baud;
        return plink::kBridgeSuccess;
    }

    int SetLineControl(uint16_t lineControl) override {
        if (const int r = Check()) return r;
        return lineControl == plink::kLineControl8N1 ? plink::kBridgeSuccess
                                                     : plink::kBridgeInvalidParameter;
    }

    int SetFlowControl(const plink::FlowControl& lines) override {
        if (const int r = Check()) return r;
        programmer_.SetLines(lines, clock_.Now());
        KeepTarget();
        return plink::kBridgeSuccess;
    }

    int GetModemStatus(uint8_t& status) override {
        status = 0;
        if (const int r = Check()) return r;
        status = programmer_.ModemStatus(clock_.Now());
        KeepTarget();
        return plink::kBridgeSuccess;
    }

private:
    // Every call first looks whether the programmer was pulled out or changed by
    // `kvz sim set` meanwhile.
    int Check() {
        // Being unplugged is final for this port: plugging the programmer in again requires a new
        // Open.
        if (lockFd_ < 0 || unplugged_) return plink::kBridgeDeviceIoFailed;
        // Comparing stamps spares reading and parsing the settings on every call. A deleted file
        // gives the default stamp, which differs as well, and is then treated as unplugged when it
        // can not be loaded.
        const FileStamp stamp = StampOf(configPath_);
        if (stamp != configStamp_) {
            configStamp_ = stamp;
            auto config = station_.LoadOne(programmer_.config().number);
            if (!config || !config->plugged) {
                unplugged_ = true;
                return plink::kBridgeDeviceIoFailed;
            }
            programmer_.SetConfig(*config);
            ApplyMemory();
        }
        return plink::kBridgeSuccess;
    }

    // Without a lookup function or a target product, an empty TargetMemory replaces the earlier
    // one, so a removed target does not leave its memory behind.
    void ApplyMemory() {
        const std::string& product = programmer_.config().target;
        programmer_.SetTargetMemory(memoryOf_ && !product.empty() ? memoryOf_(product)
                                                                  : TargetMemory{});
    }

    // Saves the settings with the fault removed, so that it does not strike again once the
    // programmer is plugged back in. The port is dead even if that save fails.
    void Unplug() {
        unplugged_ = true;
        ProgrammerConfig config = programmer_.config();
        config.plugged = false;
        config.faults.erase(Fault::Unplug);
        if (base::Status saved = station_.Save(config); !saved) Warn(saved.error().Message());
        KeepStore();
    }

    void KeepStore() {
        if (!programmer_.TakeStoreChanged()) return;
        const base::Status kept = WriteFileAtomically(
            station_.PathOf(programmer_.config().number, "store"), StoreBytes(programmer_.store()));
        if (!kept) Warn(kept.error().Message() + " (the simulated programmer's store is not kept)");
    }

    // The whole log is written each time, so the file holds the sequence since the last 'T' and
    // nothing of an earlier one.
    void KeepSelfTest() {
        if (!programmer_.TakeSelfTestChanged()) return;
        std::string text;
        for (const auto& line : programmer_.SelfTestLog()) text += line + "\n";
        const base::Status kept =
            WriteFileAtomically(station_.PathOf(programmer_.config().number, "selftest"), text);
        if (!kept) {
            Warn(kept.error().Message() +
                 " (the simulated programmer's self-test record is not kept)");
        }
    }

    // The target's flash is kept as its pages are programmed, so that a program
    // killed mid-run leaves what it wrote on the target. While a run goes on it
    // is not synced (a killed process loses nothing the kernel holds); the file
    // at the end of a run is.
    void KeepTarget() {
        const bool running = programmer_.TargetBeingWritten();
        // Writes when the flash has changed, or when a run has ended and its last copy was not
        // synced. In the second case the same bytes are written again, this time with syncing.
        // TakeTargetChanged stands first so that it is called every time.
        if (!programmer_.TakeTargetChanged() && (running || !targetUnsynced_)) return;
        targetUnsynced_ = running;
        const auto& flash = programmer_.target();
        const base::Status kept = WriteFileAtomically(
            station_.PathOf(programmer_.config().number, "target"),
            std::string_view(reinterpret_cast<const char*>(flash.data()), flash.size()), !running);
        if (!kept) Warn(kept.error().Message() + " (the simulated target's flash is not kept)");
    }

    // Reports only the first problem of a port, since a full or read-only folder would otherwise
    // warn on every write.
    void Warn(const std::string& text) {
        if (warn_ && !warned_) warn_(text);
        warned_ = true;
    }

    Station station_;
    VirtualProgrammer programmer_;
    int lockFd_;
    base::Clock& clock_;
    std::shared_ptr<const uint32_t> readTimeoutMs_;  // shared with the transport
    std::function<void(const std::string&)> warn_;
    TargetMemoryOf memoryOf_;
    std::string configPath_;
    FileStamp configStamp_;
    size_t bytesWritten_ = 0;
    uint32_t baud_ = plink::kCommandBaudRate;  // until set, the rate of the programmer command set
    bool unplugged_ = false;
    bool warned_ = false;
    bool targetUnsynced_ = false;  // NN.target was written mid-run, not synced since
};

}  // namespace

// The file is the info record followed by whole page records. A file that can not be read counts
// as a new programmer, while one of the wrong length is an error, and Open then falls back to an
// empty store.
base::Result<Store> LoadStore(const std::string& path) {
    Store store;
    const base::Result<std::string> read = ReadWholeFile(path);
    if (!read) return store;  // no file: an empty store
    const std::string& bytes = *read;
    // The shorter length must be ruled out first: the subtraction is unsigned and would wrap.
    if (bytes.size() < plink::InfoRecord::kSize ||
        (bytes.size() - plink::InfoRecord::kSize) % kPageRecord != 0) {
        return base::Error{base::ErrorKind::kBadContent, path, 0,
                           "the store is damaged; the programmer starts empty"};
    }
    std::copy(bytes.begin(), bytes.begin() + plink::InfoRecord::kSize, store.record.bytes.begin());
    for (size_t at = plink::InfoRecord::kSize; at < bytes.size(); at += kPageRecord) {
        StoredPage page;
        // Page numbers are stored low byte first: 23 01 is page 0x0123. The casts to uint8_t
        // matter where char is signed, as a byte of 0x80 or more would otherwise set the upper
        // bits.
        page.number = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                            static_cast<uint8_t>(bytes[at + 1]) << 8);
        std::copy(bytes.begin() + static_cast<long>(at) + 2,
                  bytes.begin() + static_cast<long>(at + kPageRecord), page.data.begin());
        store.pages.push_back(page);
    }
    return store;
}

// The inverse of LoadStore; the two must agree on the order of fields and of the number's bytes.
std::string StoreBytes(const Store& store) {
    std::string bytes(store.record.bytes.begin(), store.record.bytes.end());
    bytes.reserve(bytes.size() + store.pages.size() * kPageRecord);
    for (const auto& page : store.pages) {
        bytes += static_cast<char>(page.number & 0xFF);
        bytes += static_cast<char>(page.number >> 8);
        bytes.append(page.data.begin(), page.data.end());
    }
    return bytes;
}

SimTransport::SimTransport(std::string folder, base::Clock& clock,
                           std::function<void(const std::string&)> warn, Timing timing)
    : station_(std::move(folder)), clock_(clock), warn_(std::move(warn)), timing_(timing) {}

void SimTransport::Rescan() {
    std::vector<base::Error> skipped;
    auto all = station_.Load(&skipped);
    if (!all) skipped.push_back(all.error());
    std::string warning;
    for (const base::Error& e : skipped) warning += (warning.empty() ? "" : "\n") + e.Message();
    // A warning is repeated only when its text changes, so a program that keeps counting devices
    // does not flood the user. A scan without problems clears the remembered text, and the same
    // problem is reported again if it returns.
    if (!warning.empty() && warning != lastWarning_ && warn_) warn_(warning);
    lastWarning_ = warning;
    plugged_.clear();
    // When the folder can not be loaded the list stays empty and scanned_ is not set here, so
    // after a failed first scan the next call that needs the list tries again.
    if (!all) return;
    for (auto& config : *all) {
        if (config.plugged) plugged_.push_back(std::move(config));
    }
    scanned_ = true;
}

// Each count reads the folder again and may renumber the devices, so an index is good only until
// the next count.
int SimTransport::GetNumDevices(uint32_t& count) {
    Rescan();
    count = static_cast<uint32_t>(plugged_.size());
    return plink::kBridgeSuccess;
}

// Uses the list of the last scan, so that an index still means the programmer it meant when the
// devices were counted.
int SimTransport::GetProductString(uint32_t index, std::string& text, uint32_t selector) {
    if (!scanned_) Rescan();
    if (index >= plugged_.size()) return plink::kBridgeDeviceNotFound;
    switch (selector) {
        case plink::kSerialNumber:
            text = plugged_[index].serial;
            break;
        case plink::kDescription:
            text = "Varnell Brisko";
            break;
        case plink::kVendorId:
            text = "5f1e";
            break;
        case plink::kProductId:
            text = "0c31";
            break;
        case plink::kPortPath:
            text = plugged_[index].port;
            break;
        default:
            return plink::kBridgeInvalidParameter;
    }
    return plink::kBridgeSuccess;
}

// On success the port owns the lock descriptor and closes it. The index is only used to find the
// programmer's number; its settings come from the file as it is now.
int SimTransport::Open(uint32_t index, std::unique_ptr<plink::Port>& port) {
    if (!scanned_) Rescan();
    if (index >= plugged_.size()) return plink::kBridgeDeviceNotFound;
    // Read afresh: another program may have changed it since the count.
    auto config = station_.LoadOne(plugged_[index].number);
    if (!config || !config->plugged) return plink::kBridgeDeviceNotFound;
    const std::string busy = "The programmer " + config->serial + " is in use by another program.";
    if (config->Has(Fault::InUse)) {
        lastError_ = busy;
        return plink::kBridgeDeviceBusy;
    }

    const std::string lockPath = station_.PathOf(config->number, "lock");
    // The file merely carries the lock and may stay behind: the kernel drops the lock with the
    // last descriptor, even when the process is killed. O_CLOEXEC keeps a program started from
    // this one from inheriting the descriptor and holding the lock on.
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (warn_) warn_("Can not open " + lockPath + ": " + std::strerror(errno));
        return errno == EACCES ? plink::kBridgeAccessDenied : plink::kBridgeDeviceNotFound;
    }
    // Does not wait for the lock. flock belongs to the open file, so a second Open of the same
    // programmer within this process is refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        lastError_ = busy;
        return plink::kBridgeDeviceBusy;
    }
    // A programmer in boot mode runs its loader instead of the firmware, so neither the store nor
    // the target is read.
    if (config->bootMode) {
        port = OpenBootPort(station_, std::move(*config), fd, clock_, readTimeoutMs_, warn_);
        return plink::kBridgeSuccess;
    }
    const std::string storePath = station_.PathOf(config->number, "store");
    base::Result<Store> loaded = LoadStore(storePath);
    if (!loaded && warn_) {
        const FileStamp stamp = StampOf(storePath);
        // The key joins the path with the file's stamp, so one damaged file is reported once
        // however often it is opened, and a newly saved damaged file is reported again.
        if (damageReported_
                .insert(storePath + '\n' + std::to_string(stamp.inode) + '\n' +
                        std::to_string(stamp.modifiedNs))
                .second) {
            warn_(loaded.error().Message());
        }
    }
    Store store = loaded ? std::move(*loaded) : Store{};  // a damaged one: an empty store
    // None: a blank target.
    const std::string flash = ReadWholeFile(station_.PathOf(config->number, "target")).value_or("");
    // The settings are moved away here, so the paths built from config->number have to come before
    // this.
    auto opened = std::make_unique<SimPort>(station_, std::move(*config), std::move(store), fd,
                                            clock_, readTimeoutMs_, timing_, warn_,
                                            std::vector<uint8_t>(flash.begin(), flash.end()));
    opened->SetMemoryOf(memoryOf_);
    port = std::move(opened);
    return plink::kBridgeSuccess;
}

// Ports share this value through the pointer, so a new time-out also applies to the next read of a
// port that is already open.
int SimTransport::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
    (void)writeMs;  // a write to the simulated programmer never waits
    *readTimeoutMs_ = readMs;
    return plink::kBridgeSuccess;
}

}  // namespace sim
