#include "cli/session.h"

#include <iostream>

#include "app/environment.h"
#include "base/operator.h"
#include "base/ini_file.h"
#include "console/console_app.h"
#include "console/console_state.h"
#include "console/discovery.h"
#include "link/commands.h"

namespace cli {

namespace {
std::unique_ptr<plink::Bridge> MakeBridge(Context& ctx) {
    app::TransportChoice choice = app::ChoiceFromEnvironment();
    choice.simFolder = ctx.simFolder;
    choice.programFolder = ctx.programFolder;
    std::ostream& err = ctx.err;
    return std::make_unique<plink::Bridge>(app::MakeTransport(
        choice, *ctx.clock, [&err](const std::string& text) { err << "kvz: " << text << "\n"; }));
}
}  // namespace

void PrepareProgramFolder(const std::string& folder) {
    const std::string settings = folder + console::kSettingsFile;
    if (!base::CanOpenForReadWrite(settings)) console::WriteFirstStartSettings(settings);
    console::CreateProgramFiles(folder);
}

Session::Session(Context& ctx)
    : ctx_(ctx), bridge_(MakeBridge(ctx)), link_{*bridge_, *ctx.clock, *ctx.op, state_} {}

Session::~Session() = default;

int Session::Discover(std::vector<FoundProgrammer>& found) {
    found.clear();
    uint32_t count = 0;
    if (bridge_->BridgeGetNumDevices(count) != plink::kBridgeSuccess) count = 0;
    if (count > static_cast<uint32_t>(console::kMaxProgrammers)) {
        ctx_.op->MessageBox({"ERROR", "More programmers are detected.", base::Icon::Warning});
        ctx_.err << "kvz: " << count << " devices are attached; at most "
                 << console::kMaxProgrammers << " can be used at once. Unplug the others.\n";
        return kFailed;
    }
    std::vector<std::string> serials(count);
    for (uint32_t i = 0; i < count; ++i) {
        bridge_->BridgeGetProductString(i, serials[i], plink::kSerialNumber);
    }
    for (uint32_t i = 0; i < count; ++i) {
        FoundProgrammer p;
        p.device = i;
        p.usbSerial = serials[i];
        int opened = plink::kBridgeSuccess;
        if (!console::OpenProgrammer(link_, i, p.handle, &opened)) {
            // The console passes over these silently; on the command line the
            // operator is told why a programmer is missing.
            if (opened != plink::kBridgeSuccess) {
                const std::string why = bridge_->transport().LastError();
                ctx_.err << "kvz: device " << i << " (" << serials[i] << ") not opened: "
                         << (why.empty() ? "bridge error " + std::to_string(opened) : why) << "\n";
            } else {
                ctx_.err << "kvz: device " << i << " (" << serials[i] << ") did not answer; not listed\n";
            }
            continue;
        }
        p.record = state_.ProgrammerInfo;
        p.line = static_cast<int>(found.size()) + 1;
        found.push_back(p);
    }
    if (found.empty()) {
        ctx_.err << "kvz: " << console::StatusText(0)
                 << (count ? " (devices are attached, but none answered)" : "") << "\n";
        return kFailed;
    }
    return kOk;
}

const FoundProgrammer* Session::Find(const std::vector<FoundProgrammer>& found,
                                     const std::string& name) {
    for (const auto& p : found) {
        if (p.usbSerial == name) return &p;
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
        p.handle = plink::kNoHandle;
    }
}

}  // namespace cli
