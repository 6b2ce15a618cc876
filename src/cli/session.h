#pragma once
// What a kvz command needs to talk to programmers: the transport chosen by --sim
// or the environment, the bridge, and the link state, plus discovery as the
// main window does it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "link/bridge.h"
#include "link/line_numbers.h"
#include "link/link_control.h"

namespace cli {

struct FoundProgrammer {
    // The line number (link/line_numbers.h): the socket by its USB port, the
    // same number whichever others answer or are plugged in.
    int line = 0;
    uint32_t device = 0;    // bridge device index
    std::string usbSerial;  // USB serial number
    std::string portPath;   // USB port path; "" when unknown
    std::string linePlace;  // why the line is not in socket order; "" when it is
    plink::BridgeHandle handle;
    plink::InfoRecord record;
    bool opened = false;  // opened, reset and read; `handle` and `record` are valid
    std::string reason;   // why not, when not opened
    // How the opening failed, as `console::OpenProgrammer` tells it.
    int openResult = plink::kBridgeSuccess;
    std::string failedStep;
};

// What the console's first start leaves in its folder (settings with their
// first-start values, page image file, history log), made when missing without
// asking, so that a station run only from the command line keeps its log too.
void PrepareProgramFolder(const std::string& folder);

// The devices of one count, with the station's numbering of them: read once by
// a command and handed to the sessions of its programmers.
struct DeviceList {
    std::vector<FoundProgrammer> found;
    std::vector<plink::NumberedDevice> numbering;
    // Hands the count's devices to another session's transport of the same
    // station (a simulated one: its folder is then not scanned again); empty
    // when there is nothing to hand on.
    std::function<void(plink::Transport&)> adoptDevices;
};

class Session {
public:
    explicit Session(Context& ctx);
    // A session that opens the devices of `listed` without counting them again.
    Session(Context& ctx, std::shared_ptr<const DeviceList> listed);
    ~Session();

    plink::Link& link() { return link_; }
    plink::Bridge& bridge() { return *bridge_; }

    // Opens every programmer the way the main window does: one entry per
    // attached device, in device order, opened or with the reason it was not.
    // Returns kOk when devices are attached (at most 8), or an exit code after
    // telling the operator why not; `none`, when given, tells whether that was
    // only that no device is attached.
    int Discover(std::vector<FoundProgrammer>& found, bool* none = nullptr);

    // Opens only the programmer named by a position ("1", "01") or a USB serial
    // number, and touches no other device. kOk with `found` opened; otherwise
    // kNoProgrammer (or kFailed for more than 8 devices) after saying why.
    int OpenNamed(const std::string& command, const std::string& name, FoundProgrammer& found);

    // The programmer named by a position ("1", "01") or a USB serial number,
    // opened or not.
    static const FoundProgrammer* Find(const std::vector<FoundProgrammer>& found,
                                       const std::string& name);

    // Closes every programmer still open; discovery left them released.
    void CloseAll(std::vector<FoundProgrammer>& found);

    // Every attached device, not opened, with its line, serial number and port;
    // kOk, or an exit code after saying why.
    int Devices(std::vector<FoundProgrammer>& devices);
    // The same, with the numbering, for the sessions that follow.
    int ListDevices(std::shared_ptr<const DeviceList>& listed);

private:
    void OpenOne(FoundProgrammer& p);

    Context& ctx_;
    std::shared_ptr<const DeviceList> listed_;
    std::unique_ptr<plink::Bridge> bridge_;
    plink::LinkState state_;
    plink::Link link_;
};

}  // namespace cli
