/*
 * Gives a command its connection to the programmers: a session picks a transport, counts the
 * attached devices, opens them and says on the error stream why one can not be used. Devices does
 * the counting for Discover, which opens every device, and for OpenNamed, which opens one; both go
 * through OpenOne. ListDevices packs one count with its numbering, and a session built from that
 * list answers from it instead of counting again. The bridge, link and link state belong to the
 * session, so handles opened through it are closed through it by CloseAll.
 */
#include "cli/session.h"

#include <iostream>

#include "app/environment.h"
#include "base/ini_file.h"
#include "base/operator.h"
#include "console/console_app.h"
#include "console/discovery.h"
#include "link/commands.h"
#include "link/numbered_transport.h"
#include "operations/console_state.h"
#include "sim/sim_transport.h"

namespace cli {

namespace {
// A share folder, when given, takes the place of the program folder for the transport, while the
// data folder stays the program folder. The message callback keeps a reference to ctx.err, so that
// stream must outlive the bridge.
std::unique_ptr<plink::Bridge> MakeBridge(Context& ctx) {
    app::TransportChoice choice = app::ChoiceFromEnvironment();
    choice.simFolder = ctx.simFolder;
    choice.programFolder = ctx.shareFolder.empty() ? ctx.programFolder : ctx.shareFolder;
    choice.dataFolder = ctx.programFolder;
    choice.products = ctx.Products();
    std::ostream& err = ctx.err;
    return std::make_unique<plink::Bridge>(app::MakeTransport(
        choice, *ctx.clock, [&err](const std::string& text) { err << "kvz: " << text << "\n"; }));
}

// The simulated station behind the numbering; nullptr for USB.
sim::SimTransport* SimulatedStationOf(plink::Transport& transport) {
    plink::NumberedTransport* numbered = plink::NumberingOf(transport);
    return numbered ? dynamic_cast<sim::SimTransport*>(&numbered->inner()) : nullptr;
}
}  // namespace

void PrepareProgramFolder(const std::string& folder) {
    // Failures are reported by the steps that need the files.
    base::SteadyClock clock;
    // The names are joined to the folder as they are, without a separator put between them.
    console::EnsureSettingsFile(folder + operations::kSettingsFile, clock);
    console::CreateProgramFiles(folder);
}

// link_ refers to *bridge_ and state_, so both are declared before it in the class; moving the
// members would bind it to a bridge not made yet.
Session::Session(Context& ctx)
    : ctx_(ctx), bridge_(MakeBridge(ctx)), link_{*bridge_, *ctx.clock, *ctx.op, state_} {}

Session::Session(Context& ctx, std::shared_ptr<const DeviceList> listed)
    : ctx_(ctx),
      listed_(std::move(listed)),
      bridge_(MakeBridge(ctx)),
      link_{*bridge_, *ctx.clock, *ctx.op, state_} {
    if (!listed_) return;
    // The numbering is adopted before the devices; a null list leaves the session counting for
    // itself.
    if (plink::NumberedTransport* numbered = plink::NumberingOf(bridge_->transport()))
        numbered->AdoptNumbering(listed_->numbering);
    if (listed_->adoptDevices) listed_->adoptDevices(bridge_->transport());
}

int Session::ListDevices(std::shared_ptr<const DeviceList>& listed) {
    auto list = std::make_shared<DeviceList>();
    if (const int r = Devices(list->found); r != kOk) return r;
    if (plink::NumberedTransport* numbered = plink::NumberingOf(bridge_->transport()))
        list->numbering = numbered->Numbering();
    // The numbering's device indexes point into this very scan.
    if (sim::SimTransport* station = SimulatedStationOf(bridge_->transport())) {
        // The station is looked up again in the transport handed in, so a transport that is not
        // simulated is left alone.
        list->adoptDevices = [devices = station->Devices()](plink::Transport& transport) {
            if (sim::SimTransport* other = SimulatedStationOf(transport))
                other->AdoptDevices(devices);
        };
    }
    // Set only on success: after a failed count the caller's pointer is what it was.
    listed = std::move(list);
    return kOk;
}

Session::~Session() = default;

int Session::Devices(std::vector<FoundProgrammer>& devices) {
    if (listed_) {
        devices = listed_->found;
        return kOk;
    }
    devices.clear();
    uint32_t count = 0;
    // A failed count with an error text ends in kFailed; without a text it is taken as no devices,
    // and the caller gets kOk with an empty list.
    if (bridge_->BridgeGetNumDevices(count) != plink::kBridgeSuccess) {
        // A station file that is not understood numbers nothing.
        if (const std::string why = bridge_->transport().LastError(); !why.empty()) {
            ctx_.err << "kvz: " << why << "\n";
            return kFailed;
        }
        count = 0;
    }
    // Checked before any device is asked for its strings. More devices than the limit refuse the
    // whole count rather than dropping some.
    if (count > static_cast<uint32_t>(console::kMaxProgrammers)) {
        ctx_.op->MessageBox({"ERROR", "More programmers are detected.", base::Icon::Warning});
        ctx_.err << "kvz: " << count << " devices are attached; at most "
                 << console::kMaxProgrammers << " can be used at once. Unplug the others.\n";
        return kFailed;
    }
    devices.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        FoundProgrammer& p = devices[i];
        p.device = i;
        p.line = plink::LineNumberOf(bridge_->transport(), i);
        p.portPath = plink::PortPathOf(bridge_->transport(), i);
        bridge_->BridgeGetProductString(i, p.usbSerial, plink::kSerialNumber);
        bridge_->BridgeGetProductString(i, p.linePlace, plink::kLinePlace);
    }
    return kOk;
}

// Leaves either a record or a reason in `p`. The result and step are reset first, so that a second
// try does not show the failure of an earlier one.
void Session::OpenOne(FoundProgrammer& p) {
    int& opened = p.openResult;
    std::string& step = p.failedStep;
    opened = plink::kBridgeSuccess;
    step.clear();
    p.opened = console::OpenProgrammer(link_, p.device, p.handle, &opened, &step);
    if (p.opened) {
        // The link state is one for the whole session, so the record is copied out before the next
        // programmer is opened.
        p.record = state_.ProgrammerInfo;
        p.reason.clear();
        return;
    }
    // The console passes over these silently; on the command line the operator
    // is told why a programmer is missing.
    if (opened != plink::kBridgeSuccess) {
        // With no text from the transport, a result of 3 reads "can not be opened: bridge error
        // 3".
        const std::string why = bridge_->transport().LastError();
        p.reason =
            "can not be opened: " + (why.empty() ? "bridge error " + std::to_string(opened) : why);
    } else if (step == "reset") {
        p.reason = "does not come out of reset";
    } else if (step == "information read") {
        p.reason = "does not answer the information read";
    } else {
        p.reason = "does not take the " + step;
    }
}

// kOk means that devices are attached, not that they opened: callers must look at `opened` in each
// entry.
int Session::Discover(std::vector<FoundProgrammer>& found, bool* none) {
    found.clear();
    // Cleared before the count, so that a failed count is not mistaken for an empty one.
    if (none) *none = false;
    if (const int r = Devices(found); r != kOk) return r;
    for (auto& p : found) {
        OpenOne(p);
        if (!p.opened)
            ctx_.err << "kvz: programmer " << p.line << " (" << p.usbSerial << ") " << p.reason
                     << "\n";
    }
    if (found.empty()) {
        if (none) *none = true;
        ctx_.err << "kvz: " << console::StatusText(0) << "\n";
        return kFailed;
    }
    return kOk;
}

int Session::OpenNamed(const std::string& command, const std::string& name,
                       FoundProgrammer& found) {
    std::vector<FoundProgrammer> all;
    if (const int r = Devices(all); r != kOk) return r;
    const FoundProgrammer* named = Find(all, name);
    if (!named) {
        ctx_.err << "kvz " << command << ": no programmer " << name << " (" << all.size()
                 << " attached); 'kvz list' shows them\n";
        return kNoProgrammer;
    }
    // `named` points into the local list, so the entry is copied before it is opened and returned.
    found = *named;
    OpenOne(found);
    if (!found.opened) {
        ctx_.err << "kvz " << command << ": programmer " << found.line << " (" << found.usbSerial
                 << ") " << found.reason << "\n";
        return kNoProgrammer;
    }
    return kOk;
}

// A serial number wins over a line number, so a serial of digits alone is found before a line of
// that value. The pointer returned is into `found` and lasts only as long as that vector is
// unchanged.
const FoundProgrammer* Session::Find(const std::vector<FoundProgrammer>& found,
                                     const std::string& name) {
    for (const auto& p : found) {
        if (!p.usbSerial.empty() && p.usbSerial == name) return &p;
    }
    char* end = nullptr;
    const long line = std::strtol(name.c_str(), &end, 10);
    if (!name.empty() && *end == 0) {
        for (const auto& p : found) {
            if (p.line == line) return &p;
        }
    }
    return nullptr;
}

void Session::CloseAll(std::vector<FoundProgrammer>& found) {
    for (auto& p : found) {
        if (!p.handle.IsOpen()) continue;
        bridge_->BridgeClose(p.handle);
        // Marks the entry closed, so a second CloseAll passes over it; `opened` and `record` keep
        // their values.
        p.handle = plink::kNoHandle;
    }
}

}  // namespace cli
