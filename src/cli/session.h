#pragma once
// What a kvz command needs to talk to programmers: the transport chosen by --sim
// or the environment, the bridge, and the link state, plus discovery as the
// main window does it.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "link/bridge.h"
#include "link/link_control.h"

namespace cli {

struct FoundProgrammer {
    int line = 0;            // 1-based line number, as the console shows it ("01")
    uint32_t device = 0;     // bridge device index
    std::string usbSerial;   // USB serial number
    plink::BridgeHandle handle;
    plink::InfoRecord record;
};

// What the console's first start leaves in its folder (settings with their
// first-start values, page image file, history log), made when missing without
// asking, so that a station run only from the command line keeps its log too.
void PrepareProgramFolder(const std::string& folder);

class Session {
public:
    explicit Session(Context& ctx);
    ~Session();

    plink::Link& link() { return link_; }
    plink::Bridge& bridge() { return *bridge_; }

    // Opens every programmer the way the main window does. Returns kOk with the
    // programmers found, or an exit code after telling the operator why not.
    int Discover(std::vector<FoundProgrammer>& found);

    // The programmer named by a line number ("1", "01") or a USB serial number.
    static const FoundProgrammer* Find(const std::vector<FoundProgrammer>& found,
                                       const std::string& name);

    // Closes every programmer still open; discovery left them released.
    void CloseAll(std::vector<FoundProgrammer>& found);

private:
    Context& ctx_;
    std::unique_ptr<plink::Bridge> bridge_;
    plink::LinkState state_;
    plink::Link link_;
};

}  // namespace cli
