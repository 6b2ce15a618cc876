#pragma once
// A station of virtual programmers behind pseudo-terminals, reached by the real
// kvz through libserialport and the kernel's terminal code.
//
// Each kvz run gets a private mount namespace in which /sys is a small fake tree
// (class/tty/ttyUSBn linked into a USB device with vendor 5f1e, product 0c31,
// its serial number and its port path) and /dev holds ttyUSBn bound onto the
// pseudo-terminal's slave. A library preloaded into kvz gives those terminals the
// modem lines a pseudo-terminal lacks (pty_lines.h); this test's threads play
// the programmers on the master sides.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "pty_lines.h"
#include "sim/virtual_programmer.h"

namespace pty_rig {

// One virtual programmer on the master side of a pseudo-terminal.
class PtyProgrammer {
public:
    PtyProgrammer(PortLines& lines, sim::ProgrammerConfig config, sim::Store store,
                  std::vector<uint8_t> target);
    ~PtyProgrammer();
    PtyProgrammer(const PtyProgrammer&) = delete;
    PtyProgrammer& operator=(const PtyProgrammer&) = delete;

    // Why the pseudo-terminal could not be made; empty when it serves.
    const std::string& error() const { return error_; }
    const std::string& slavePath() const { return slavePath_; }
    int slaveFd() const { return slave_; }

    // Looks at the programmer while no byte or line change reaches it.
    template <typename F>
    auto Inspect(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(static_cast<const sim::VirtualProgrammer&>(programmer_));
    }
    // Pulls the programmer out once it has taken `bytes` bytes: the master side
    // closes, so the kernel hangs the terminal up as it does a vanished USB port.
    void PullAfter(uint64_t bytes) { pullAfter_.store(bytes); }

    // The terminal settings of the last bytes the PC sent that did not match
    // the programmer's (1000000 baud, 8N1, no flow control); empty: none.
    std::string WrongSettings() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wrongSettings_;
    }

private:
    void Serve();
    void ReadMaster(base::TimePoint now);
    void CatchUp();
    void ApplyLines(base::TimePoint now);
    void SendReady(base::TimePoint now);
    std::string SettingsProblem();

    PortLines& lines_;
    sim::VirtualProgrammer programmer_;
    base::SteadyClock clock_;
    std::string error_;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;  // held open, so the master never sees a hang-up between runs
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> pullAfter_{UINT64_MAX};
    uint64_t received_ = 0;  // bytes taken from the terminal, flushed ones counted
    uint32_t applied_ = 0;
    std::vector<uint8_t> outgoing_;  // answers the terminal did not take yet
    std::string wrongSettings_;
    std::thread thread_;
};

struct KvzRun {
    int exit = -1;  // -1: did not end in time, or killed
    std::string out, err;
    double seconds = 0;
};

class PtyStation {
public:
    // Why the rig cannot run here (it needs root and a private mount namespace);
    // empty when it can.
    static std::string WhyNot();

    // `folder` (ending in '/') holds the fake trees, the shared lines and kvz's data.
    explicit PtyStation(std::string folder);
    ~PtyStation();

    // A programmer plugged in at USB port path `portPath` ("1-2.3": bus 1, hub
    // port 2, its port 3), seen as /dev/`tty`.
    PtyProgrammer& Plug(const std::string& tty, const std::string& portPath,
                        sim::ProgrammerConfig config, sim::Store store = {},
                        std::vector<uint8_t> target = {});
    // A USB serial adapter of another maker (0403:6001) in the fake tree only:
    // listed by the system, never a programmer.
    void PlugForeignAdapter(const std::string& tty, const std::string& portPath);
    PortLines& Lines(size_t index) { return shared_->port[index]; }

    // Runs the built kvz with `args`; killed after `limit`.
    KvzRun Kvz(const std::vector<std::string>& args,
               std::chrono::seconds limit = std::chrono::seconds(60));

    const std::string& dataFolder() const { return data_; }
    std::string error;  // why setting up failed; empty when all is well

private:
    struct Plugged {
        std::string tty;
        std::unique_ptr<PtyProgrammer> programmer;
    };
    struct UsbIds {
        const char* vendor;
        const char* product;
        const char* name;
    };
    void MakeUsbDevice(const std::string& tty, const std::string& portPath,
                       const std::string& serial, const UsbIds& ids);
    std::string UsbFolder(const std::string& name, int bus, const std::string& parent);

    std::string folder_, data_, sys_, dev_;
    SharedLines* shared_ = nullptr;
    std::vector<Plugged> plugged_;
    std::vector<std::string> madeUsb_;
    int nextDevnum_ = 2;
};

}  // namespace pty_rig
