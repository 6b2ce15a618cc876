/*
 * Builds the window under test, the bridge below it and a simulated station into one object. A
 * call from the window goes through the bridge to StampedTransport, which appends a timed entry to
 * a shared list and passes the call on to the tracing transport and the simulated one under it.
 * Host, simulation and stamps share one virtual clock, so the gaps between entries are simulated
 * time. A test constructs the bench, calls Open, then clicks, runs the clock and reads report
 * lines or events.
 */
#pragma once
// Tavik's window on a simulated station: the headless host on the station's
// virtual clock and scripted operator, and a bridge whose wire traffic is also
// kept with the time of each call, so tests can check the step intervals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/bridge.h"
#include "link/trace_transport.h"
#include "selftest/self_test_dlg.h"
#include "sim/sim_transport.h"
#include "support/sim_fixture.h"
#include "ui/headless_host.h"

namespace testing_support {

// One call on an open device: "W 54", "R 9E" (a read of one byte), "R -" (a
// read that brought nothing), "reset", "release", "close".
struct WireEvent {
    // Stamped when the entry is added: before the inner call for writes, resets, releases and
    // closes, after it for reads.
    base::TimePoint at;
    std::string what;
};

// Keeps references to the clock and the event list, so both must outlive it. Calls on the
// transport itself, such as counting devices, leave no entry.
class StampedTransport final : public plink::Transport {
public:
    StampedTransport(std::unique_ptr<plink::Transport> inner, base::Clock& clock,
                     std::vector<WireEvent>& events)
        : inner_(std::move(inner)), clock_(clock), events_(events) {}

    int GetNumDevices(uint32_t& count) override { return inner_->GetNumDevices(count); }
    int GetProductString(uint32_t index, std::string& text, uint32_t selector) override {
        return inner_->GetProductString(index, text, selector);
    }
    int SetTimeouts(uint32_t readMs, uint32_t writeMs) override {
        return inner_->SetTimeouts(readMs, writeMs);
    }
    int Open(uint32_t index, std::unique_ptr<plink::Port>& port) override {
        std::unique_ptr<plink::Port> inner;
        const int r = inner_->Open(index, inner);
        // Wrapped only on success; after a failed open the caller's pointer stays as it was.
        if (r == plink::kBridgeSuccess) port = std::make_unique<Port>(std::move(inner), *this);
        return r;
    }

private:
    class Port final : public plink::Port {
    public:
        Port(std::unique_ptr<plink::Port> inner, StampedTransport& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        int Close() override {
            owner_.Note("close");
            return inner_->Close();
        }
        int Read(uint8_t* buffer, size_t count, size_t& got) override {
            const int r = inner_->Read(buffer, count, got);
            // Noted after the inner read, since only then are the bytes known. The entry depends
            // on `got` alone, so a failed read without data is also "R -".
            owner_.Note(got ? "R " + plink::HexBytes(buffer, got) : "R -");
            return r;
        }
        int Write(const uint8_t* buffer, size_t count, size_t& written) override {
            // Noted first, with all bytes offered, so a short or failed write still appears in
            // full.
            owner_.Note("W " + plink::HexBytes(buffer, count));
            return inner_->Write(buffer, count, written);
        }
        // The calls from here to SetLineControl, and GetModemStatus, leave no entry, so polling
        // does not shift the indices tests use.
        int FlushBuffers(bool t, bool r) override { return inner_->FlushBuffers(t, r); }
        int CheckRxQueue(uint32_t& w, uint32_t& s) override { return inner_->CheckRxQueue(w, s); }
        int SetBaudRate(uint32_t baud) override { return inner_->SetBaudRate(baud); }
        int SetLineControl(uint16_t lc) override { return inner_->SetLineControl(lc); }
        int SetFlowControl(const plink::FlowControl& lines) override {
            owner_.Note(lines.Reset() ? "reset" : "release");
            return inner_->SetFlowControl(lines);
        }
        int GetModemStatus(uint8_t& status) override { return inner_->GetModemStatus(status); }

    private:
        std::unique_ptr<plink::Port> inner_;
        StampedTransport& owner_;
    };
    void Note(std::string what) { events_.push_back({clock_.Now(), std::move(what)}); }

    std::unique_ptr<plink::Transport> inner_;
    base::Clock& clock_;
    std::vector<WireEvent>& events_;
};

class TavikBench {
public:
    explicit TavikBench(int programmers = 1) : sim(programmers) {
        auto sink = std::make_shared<plink::TraceSink>(
            sim.tracePath, [](const std::string& text) { ADD_FAILURE() << text; });
        bridge = std::make_unique<plink::Bridge>(std::make_unique<StampedTransport>(
            std::make_unique<plink::TraceTransport>(
                std::make_unique<sim::SimTransport>(sim.stationFolder, sim.clock), sink),
            sim.clock, events));
        dlg = std::make_unique<selftest::CSelfTestDlg>(host, *bridge);
    }
    ~TavikBench() {
        // The window is destroyed while host and dialog both still exist.
        if (shown_) host.Destroy(*dlg);
    }

    // Shows the window and runs its first tick, the first detection.
    void Open() {
        host.Show(*dlg);
        shown_ = true;
        host.RunFor(std::chrono::milliseconds(200));
    }
    ui::HeadlessWindow& window() { return host.WindowOf(*dlg); }
    std::vector<std::string> Lines() { return dlg->ReportLines(); }
    void Click(int id) { host.Click(*dlg, id); }
    void Run(int ms) { host.RunFor(std::chrono::milliseconds(ms)); }
    // Milliseconds since `from` of the clock.
    int64_t MsSince(base::TimePoint from) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(sim.clock.Now() - from)
            .count();
    }
    // Wire events from index `first` on, as "at ms: what" relative to `from`.
    std::vector<std::string> EventsSince(size_t first, base::TimePoint from) const {
        std::vector<std::string> out;
        // `first` is usually events.size() taken before an action; at or past the end the result
        // is empty. Times are cut to whole milliseconds: a write 1250.9 ms after `from` reads
        // "1250: W 54".
        for (size_t i = first; i < events.size(); ++i) {
            out.push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             events[i].at - from)
                                             .count()) +
                          ": " + events[i].what);
        }
        return out;
    }

    // The order matters: members go in reverse, so the dialog goes before the host and bridge it
    // was built with, and the bridge before the events and clock its transport refers to.
    SimBench sim;
    std::vector<WireEvent> events;
    std::unique_ptr<plink::Bridge> bridge;
    ui::HeadlessHost host{sim.clock, sim.op,
                          [](const std::string& fault) { ADD_FAILURE() << fault; }};
    std::unique_ptr<selftest::CSelfTestDlg> dlg;

private:
    bool shown_ = false;
};

}  // namespace testing_support
