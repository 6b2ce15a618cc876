// The serial transport's mapping of the bridge operations onto serial-port calls,
// checked against a fake port layer; the real layer's own helpers run on a
// pseudo-terminal and temporary files.
#include "link/serial_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace plink {
namespace {

// mkdtemp fills in the XXXXXX inside pattern's own buffer, so the returned string is the directory
// really created. A failure is recorded but does not stop the test, which then goes on with the
// unfilled pattern. The caller removes the directory.
std::filesystem::path MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "serial_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}

// What one fake device holds and what was done to it.
struct FakeDevice {
    // The log in call order, arguments included. Tests compare it whole, so the wording of an
    // entry matters as much as its position.
    std::vector<std::string> calls;
    // These results follow the port layer's convention: 0 for success, a negative errno for
    // failure. They are set before the call that should fail.
    int openResult = 0;
    int lockResult = 0;
    int baudResult = 0;
    int signalsResult = 0;
    bool rts = true;  // as the kernel leaves them after open
    bool dtr = true;
    bool cts = false;
    bool dsr = false;
    std::string input;  // bytes the programmer sends
    // The most bytes one write accepts. The default lets any length through; a smaller value
    // produces a short write.
    size_t writeLimit = SIZE_MAX;
    int waiting = 0;
    bool unplugged = false;  // calls fail with EIO, reads time out empty
    int closes = 0;
    // Counts use of a handle that was already closed, a second Close included. Tests expect it to
    // stay 0.
    int callsAfterClose = 0;
};

// Writes each call into the FakeDevice it refers to instead of touching a port. The device belongs
// to the fixture's map and survives the handle, so a test can still inspect it after the port is
// gone. It must not be cleared while a handle is open.
class FakeHandle final : public SerialPortHandle {
public:
    explicit FakeHandle(FakeDevice& device) : d_(device) {}
    ~FakeHandle() override {
        // Closes only if nobody did so before, so dropping a handle and closing it explicitly both
        // count as one close.
        if (!closed_) Close();
    }
    int LockExclusive() override { return Call("lock", d_.lockResult); }
    int SetBaudRate(int baud) override {
        return Call("baud " + std::to_string(baud), d_.baudResult);
    }
    int SetFormat(int bits, SerialParity parity, int stop) override {
        // The parity value picks its letter from the string: 0 gives N, 1 gives O, 2 gives E.
        // Seven bits, parity 1 and two stop bits are thus logged as "format 7O2".
        return Call("format " + std::to_string(bits) + "NOEMS"[static_cast<int>(parity)] +
                    std::to_string(stop));
    }
    int DisableFlowControl() override { return Call("no flow control"); }
    int Read(uint8_t* buffer, size_t count, unsigned timeoutMs) override {
        if (const int r = Call("read " + std::to_string(count) + " " + std::to_string(timeoutMs));
            r < 0 && !d_.unplugged) {
            return r;
        }
        // After an unplug this libserialport spins out its time-out and reports nothing.
        if (d_.unplugged) return 0;
        // Hands out at most count bytes and removes them from the input, so a later read continues
        // where this one ended. With "abc" waiting, reads of 2, 89 and 89 bytes return 2, 1 and 0.
        const size_t n = std::min(count, d_.input.size());
        std::copy_n(d_.input.begin(), n, buffer);
        d_.input.erase(0, n);
        return static_cast<int>(n);
    }
    int Write(const uint8_t*, size_t count, unsigned timeoutMs) override {
        if (const int r = Call("write " + std::to_string(count) + " " + std::to_string(timeoutMs));
            r < 0) {
            return r;
        }
        // A short count is returned as a plain number, not as an error; turning it into a time-out
        // is the transport's work.
        return static_cast<int>(std::min(count, d_.writeLimit));
    }
    int Flush(bool input, bool output) override {
        return Call(std::string("flush") + (input ? " in" : "") + (output ? " out" : ""));
    }
    int InputWaiting() override {
        const int r = Call("waiting");
        return r < 0 ? r : d_.waiting;
    }
    int SetRts(bool raised) override {
        const int r = Call(raised ? "rts 1" : "rts 0");
        // The line changes only when the call succeeds, so rts and dtr show the state the device
        // really reached, not the one asked for.
        if (r == 0) d_.rts = raised;
        return r;
    }
    int SetDtr(bool raised) override {
        const int r = Call(raised ? "dtr 1" : "dtr 0");
        if (r == 0) d_.dtr = raised;
        return r;
    }
    int GetInputs(bool& cts, bool& dsr) override {
        // The levels are filled in even when the call then reports a failure, so the return value
        // has to be checked before they are used.
        cts = d_.cts;
        dsr = d_.dsr;
        return Call("signals", d_.signalsResult);
    }
    // Logged like the other calls, which lets tests see when the transport asks. The answer tells
    // a device that is merely silent from one that is gone, since Read returns 0 for both.
    bool StillPresent() override { return Call("present") == 0 && !d_.unplugged; }
    // Does not go through Call, so closing succeeds even on an unplugged device. Repeated closes
    // are counted rather than ignored; otherwise a double close by the transport would go
    // unnoticed.
    int Close() override {
        if (closed_) ++d_.callsAfterClose;
        closed_ = true;
        ++d_.closes;
        d_.calls.push_back("close");
        return 0;
    }

private:
    // The one place that logs a call and decides its result. An unplug overrides the result
    // configured for the call, so one flag makes the whole device fail.
    int Call(const std::string& what, int result = 0) {
        if (closed_) ++d_.callsAfterClose;
        d_.calls.push_back(what);
        return d_.unplugged ? -EIO : result;
    }
    FakeDevice& d_;
    bool closed_ = false;
};

// Keeps references to the fixture's containers, not copies. A test can therefore change the port
// list or a device's behaviour after the transport has been built, and the next call sees it.
class FakeApi final : public SerialPortApi {
public:
    FakeApi(std::vector<SerialPortInfo>& ports, std::map<std::string, FakeDevice>& devices,
            std::vector<std::string>& opened)
        : ports_(ports), devices_(devices), opened_(opened) {}
    int ListPorts(std::vector<SerialPortInfo>& ports) override {
        ports = ports_;
        return 0;
    }
    int Open(const std::string& path, std::unique_ptr<SerialPortHandle>& handle) override {
        // The path is noted before anything can fail, so opened lists attempts, not successes.
        opened_.push_back(path);
        // An unknown path gets a default device that opens without error. The by-id test relies on
        // this for its temporary path.
        FakeDevice& device = devices_[path];
        // On failure handle stays untouched and "open" is not logged: there is nothing to close
        // afterwards.
        if (device.openResult < 0) return device.openResult;
        device.calls.push_back("open");
        handle = std::make_unique<FakeHandle>(device);
        return 0;
    }

private:
    std::vector<SerialPortInfo>& ports_;
    std::map<std::string, FakeDevice>& devices_;
    std::vector<std::string>& opened_;
};

// The last field, the USB port path, is left empty, so programmers made here are ordered by serial
// number unless a test fills it in.
SerialPortInfo Programmer(const std::string& path, const std::string& serial) {
    return {path, kProgrammerVendorId, kProgrammerProductId, serial, "Varnell Brisko", ""};
}

class SerialTransportTest : public ::testing::Test {
protected:
    SerialTransport transport{std::make_unique<FakeApi>(ports, devices, opened)};
    std::vector<SerialPortInfo> ports;
    std::map<std::string, FakeDevice> devices;
    std::vector<std::string> opened;

    // Lists a single programmer and opens it.
    std::unique_ptr<Port> OpenOne() {
        ports = {Programmer("/dev/ttyUSB0", "SN1")};
        uint32_t count = 0;
        EXPECT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
        std::unique_ptr<Port> port;
        EXPECT_EQ(transport.Open(0, port), kBridgeSuccess) << transport.LastError();
        // Drops the calls made by opening, so a test's expected log starts with its own first
        // call.
        Device().calls.clear();
        return port;
    }
    // Creates the device on first use, so a test can set its results before the transport opens
    // it, and gets a fresh one after devices.clear().
    FakeDevice& Device() { return devices["/dev/ttyUSB0"]; }
};

TEST_F(SerialTransportTest, CountsOnlyProgrammersOrderedBySerialNumber) {
    // Each entry to be skipped differs in its own way: KB0001 has the right vendor but another
    // product, KB0002 the right product but another vendor, and ttyS0 has no USB ids at all.
    // Neither id alone may be enough for a match.
    ports = {
        Programmer("/dev/ttyUSB3", "KB0042"),
        {"/dev/ttyUSB1", 0x5f1e, 0x0c32, "KB0001", "Other product", ""},
        {"/dev/ttyACM0", 0x1234, 0x0c31, "KB0002", "Other vendor", ""},
        {"/dev/ttyS0", -1, -1, "", "", ""},
        Programmer("/dev/ttyUSB0", "KB0107"),
        Programmer("/dev/ttyUSB2", "KB0003"),
    };
    // Enumerates afresh on each call, then reads the serial numbers by index, so the result shows
    // both the count and the order of the indexes.
    const auto serials = [&] {
        uint32_t count = 0;
        EXPECT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
        std::vector<std::string> result;
        for (uint32_t i = 0; i < count; ++i) {
            std::string text;
            EXPECT_EQ(transport.GetProductString(i, text, kSerialNumber), kBridgeSuccess);
            result.push_back(text);
        }
        return result;
    };
    const std::vector<std::string> expected = {"KB0003", "KB0042", "KB0107"};
    EXPECT_EQ(serials(), expected);

    // The system lists them in another order next time: the indexes stay.
    std::reverse(ports.begin(), ports.end());
    EXPECT_EQ(serials(), expected);

    // A programmer unplugged: the count follows at once.
    ports.pop_back();
    EXPECT_EQ(serials(), (std::vector<std::string>{"KB0003", "KB0107"}));
}

// Ports whose USB port path is known come first, in port order, whatever the
// system's order and the serial numbers; the rest follow by serial number.
TEST_F(SerialTransportTest, OrdersProgrammersByUsbPortPath) {
    const auto at = [](const std::string& path, const std::string& serial,
                       const std::string& port) {
        SerialPortInfo info = Programmer(path, serial);
        info.portPath = port;
        return info;
    };
    // The data rule out simpler orderings. Compared as text, "1-2.10" would come before "1-2.9",
    // and the empty path would come first instead of last. By serial number alone KB0001 would
    // precede KB0003.
    ports = {at("/dev/ttyUSB0", "KB0001", "1-2.10"), at("/dev/ttyUSB1", "KB0002", ""),
             at("/dev/ttyUSB2", "KB0003", "1-2.9"), at("/dev/ttyUSB3", "KB0000", "1-2.1"),
             at("/dev/ttyUSB4", "KB0004", "2-1")};
    // Each entry is the port path, a space and the serial number; the entry without a path
    // therefore begins with the space.
    const std::vector<std::string> expected = {"1-2.1 KB0000", "1-2.9 KB0003", "1-2.10 KB0001",
                                               "2-1 KB0004", " KB0002"};
    // next_permutation stops after the last ordering, so only a sorted start visits them all. Both
    // calls must use the same comparison. The five distinct paths give 120 orders.
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    do {
        uint32_t count = 0;
        ASSERT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
        std::vector<std::string> listed;
        for (uint32_t i = 0; i < count; ++i) {
            std::string port, serial;
            EXPECT_EQ(transport.GetProductString(i, port, kPortPath), kBridgeSuccess);
            EXPECT_EQ(transport.GetProductString(i, serial, kSerialNumber), kBridgeSuccess);
            listed.push_back(port + " " + serial);
        }
        // ASSERT rather than EXPECT: the first wrong order ends the test instead of repeating the
        // failure for the orders that follow.
        ASSERT_EQ(listed, expected);
    } while (std::next_permutation(ports.begin(), ports.end(),
                                   [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST_F(SerialTransportTest, ProductStrings) {
    ports = {Programmer("/dev/ttyUSB0", "KB0042")};
    uint32_t count = 0;
    ASSERT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
    ASSERT_EQ(count, 1u);

    struct Case {
        uint32_t index;
        uint32_t selector;
        int result;
        const char* text;
    };
    // The ids come back as four lower-case hex digits with the leading zero kept, as in "0c31". An
    // unknown selector and an index past the last device give different errors.
    const Case cases[] = {
        {0, kSerialNumber, kBridgeSuccess, "KB0042"},
        {0, kDescription, kBridgeSuccess, "Varnell Brisko"},
        {0, kVendorId, kBridgeSuccess, "5f1e"},
        {0, kProductId, kBridgeSuccess, "0c31"},
        {0, 2, kBridgeInvalidParameter, ""},
        {0, 5, kBridgeInvalidParameter, ""},
        {1, kSerialNumber, kBridgeDeviceNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " selector " << c.selector);
        // Starts with text in it to show that a failing call empties the string instead of leaving
        // the old value for the caller.
        std::string text = "stale";
        EXPECT_EQ(transport.GetProductString(c.index, text, c.selector), c.result);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(SerialTransportTest, OpenLocksThenReleasesBothOutputsBeforeConfiguring) {
    ports = {Programmer("/dev/ttyUSB0", "SN1")};
    uint32_t count = 0;
    ASSERT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
    std::unique_ptr<Port> port;
    ASSERT_EQ(transport.Open(0, port), kBridgeSuccess);
    ASSERT_NE(port, nullptr);
    // The order is the point. The lock comes first so that a programmer in use elsewhere is not
    // disturbed, and the outputs, which opening left raised, are lowered before the
    // slower-to-matter settings of format and speed.
    EXPECT_EQ(Device().calls,
              (std::vector<std::string>{"open", "lock", "rts 0", "dtr 0", "no flow control",
                                        "format 8N1", "baud 1000000"}));
    EXPECT_FALSE(Device().rts);
    EXPECT_FALSE(Device().dtr);
}

TEST_F(SerialTransportTest, OpenFailuresAreReportedDistinctly) {
    struct Case {
        const char* name;
        int openResult;
        int lockResult;
        int result;
        std::vector<const char*> messageParts;
    };
    // Two errors can mean the same to the user: EACCES and EPERM both become access denied, and
    // busy may come from opening (EBUSY) or from the lock (EWOULDBLOCK). The message parts pin the
    // advice, not the full wording.
    const Case cases[] = {
        {"permission",
         -EACCES,
         0,
         kBridgeAccessDenied,
         {"/dev/ttyUSB0", "packaging/60-brisko-programmer.rules", "re-plug", "plugdev"}},
        {"not permitted", -EPERM, 0, kBridgeAccessDenied, {"60-brisko-programmer.rules"}},
        {"exclusive elsewhere", -EBUSY, 0, kBridgeDeviceBusy, {"SN1", "another program"}},
        {"locked elsewhere", 0, -EWOULDBLOCK, kBridgeDeviceBusy, {"SN1", "another program"}},
        {"gone", -ENOENT, 0, kBridgeDeviceNotFound, {"no longer attached"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new device with its lines raised again and its close count at 0.
        devices.clear();
        ports = {Programmer("/dev/ttyUSB0", "SN1")};
        Device().openResult = c.openResult;
        Device().lockResult = c.lockResult;
        uint32_t count = 0;
        ASSERT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
        std::unique_ptr<Port> port;
        EXPECT_EQ(transport.Open(0, port), c.result);
        EXPECT_EQ(port, nullptr);
        for (const char* part : c.messageParts) {
            EXPECT_NE(transport.LastError().find(part), std::string::npos)
                << "'" << part << "' missing in: " << transport.LastError();
        }
        // Someone else's programmer keeps its lines, and nothing stays open.
        EXPECT_TRUE(Device().rts);
        EXPECT_TRUE(Device().dtr);
        // A failed open leaves no handle to close. A failed lock comes after a successful open, so
        // that handle has to be closed exactly once.
        EXPECT_EQ(Device().closes, c.openResult < 0 ? 0 : 1);
    }
}

TEST_F(SerialTransportTest, OpenOutOfRangeFindsNoDevice) {
    ports = {Programmer("/dev/ttyUSB0", "SN1")};
    uint32_t count = 0;
    ASSERT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
    std::unique_ptr<Port> port;
    EXPECT_EQ(transport.Open(1, port), kBridgeDeviceNotFound);
    // The bad index is refused before the port layer is asked to open anything.
    EXPECT_TRUE(opened.empty());
}

TEST_F(SerialTransportTest, OpenResolvesByIdLinks) {
    const auto dir = MakeTempDir();
    std::filesystem::create_directories(dir / "by-id");
    // An ordinary file stands in for the device node; only its path matters, because the fake
    // layer never opens it.
    std::ofstream(dir / "ttyUSB7").put('x');
    const auto byId = dir / "by-id" / "usb-Varnell_Brisko_KB0042-if00-port0";
    // A relative target is resolved from the link's own directory, so "../ttyUSB7" leads from
    // by-id up to dir/ttyUSB7.
    std::filesystem::create_symlink("../ttyUSB7", byId);

    ports = {Programmer(byId.string(), "KB0042")};
    uint32_t count = 0;
    ASSERT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
    std::unique_ptr<Port> port;
    EXPECT_EQ(transport.Open(0, port), kBridgeSuccess);
    // The fake logs the path just as it receives it, so seeing the target here shows that the link
    // was resolved before the port layer was called.
    EXPECT_EQ(opened, (std::vector<std::string>{(dir / "ttyUSB7").string()}));

    const std::string missing = (dir / "by-id" / "absent").string();
    // A path that cannot be resolved comes back unchanged.
    EXPECT_EQ(ResolveDevicePath(missing), missing);
    std::filesystem::remove_all(dir);
}

TEST_F(SerialTransportTest, FlowControlDrivesRtsAndDtr) {
    auto port = OpenOne();
    struct Case {
        FlowControl lines;
        bool rts;
        bool dtr;
    };
    // The second element drives RTS and the third DTR; the others move neither. The cases share
    // one port, so each starts from the lines the previous one left: the last case must lower both
    // lines that the fourth raised.
    const Case cases[] = {
        {{{0, 0, 1, 0, 0, 0}}, false, true},   // hold in reset
        {{{0, 1, 0, 0, 0, 0}}, true, false},   // request the error code
        {{{0, 0, 0, 0, 0, 0}}, false, false},  // release both
        {{{0, 1, 1, 0, 0, 0}}, true, true},
        {{{1, 0, 0, 1, 1, 1}}, false, false},  // modes without a line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rts " << c.rts << " dtr " << c.dtr);
        EXPECT_EQ(port->SetFlowControl(c.lines), kBridgeSuccess);
        EXPECT_EQ(Device().rts, c.rts);
        EXPECT_EQ(Device().dtr, c.dtr);
    }
}

TEST_F(SerialTransportTest, ModemStatusFromCtsAndDsr) {
    auto port = OpenOne();
    struct Case {
        bool cts;
        bool dsr;
        uint8_t status;
    };
    // CTS is bit 0x10 and DSR bit 0x20, so both together give 0x30.
    const Case cases[] = {
        {false, false, 0x00}, {true, false, 0x10}, {false, true, 0x20}, {true, true, 0x30}};
    for (const Case& c : cases) {
        Device().cts = c.cts;
        Device().dsr = c.dsr;
        // Prefilled with ones, so a status that was only partly written would show stray bits.
        uint8_t status = 0xFF;
        EXPECT_EQ(port->GetModemStatus(status), kBridgeSuccess);
        EXPECT_EQ(status, c.status) << "cts " << c.cts << " dsr " << c.dsr;
    }
}

TEST_F(SerialTransportTest, LineControlWords) {
    auto port = OpenOne();
    struct Case {
        uint16_t word;
        int result;
        const char* format;  // nullptr: the port is not touched
    };
    // The high byte holds the data bits, the next digit the parity and the last digit the stop
    // bits, where 0 means one and 2 means two. So 0x0712 is 7 data bits, odd parity, two stop
    // bits. Nine or four data bits and parity 5 are refused.
    const Case cases[] = {
        {0x0800, kBridgeSuccess, "format 8N1"},
        {0x0712, kBridgeSuccess, "format 7O2"},
        {0x0820, kBridgeSuccess, "format 8E1"},
        {0x0801, kBridgeInvalidParameter, nullptr},  // one and a half stop bits
        {0x0900, kBridgeInvalidParameter, nullptr},
        {0x0400, kBridgeInvalidParameter, nullptr},
        {0x0850, kBridgeInvalidParameter, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        Device().calls.clear();
        EXPECT_EQ(port->SetLineControl(c.word), c.result);
        EXPECT_EQ(Device().calls,
                  c.format ? std::vector<std::string>{c.format} : std::vector<std::string>{});
    }
}

TEST_F(SerialTransportTest, BaudRates) {
    auto port = OpenOne();
    EXPECT_EQ(port->SetBaudRate(25000), kBridgeSuccess);
    EXPECT_EQ(port->SetBaudRate(1000000), kBridgeSuccess);
    EXPECT_EQ(Device().calls, (std::vector<std::string>{"baud 25000", "baud 1000000"}));
    // The port layer's refusal of a rate is reported as a bad baud rate, not as a general device
    // failure.
    Device().baudResult = -EINVAL;
    EXPECT_EQ(port->SetBaudRate(12345), kBridgeInvalidBaudRate);
    EXPECT_EQ(port->SetBaudRate(0), kBridgeInvalidBaudRate);
}

TEST_F(SerialTransportTest, ReadReturnsWhatCameWithinTheTimeout) {
    auto port = OpenOne();
    Device().input = "abc";
    uint8_t buffer[89] = {};
    size_t got = 99;
    EXPECT_EQ(port->Read(buffer, 2, got), kBridgeSuccess);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(port->Read(buffer, 89, got), kBridgeSuccess);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 'c');
    // Silence is a success with no bytes, as long as the device is still there.
    EXPECT_EQ(port->Read(buffer, 89, got), kBridgeSuccess);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Device().calls[0], "read 2 500");
    // An empty read is followed by a presence check, since the read alone cannot reveal an unplug.
    EXPECT_EQ(Device().calls.back(), "present");

    // Time-outs are one setting, also for a port that is already open.
    ASSERT_EQ(transport.SetTimeouts(200, 300), kBridgeSuccess);
    Device().calls.clear();
    EXPECT_EQ(port->Read(buffer, 1, got), kBridgeSuccess);
    size_t written = 0;
    EXPECT_EQ(port->Write(buffer, 1, written), kBridgeSuccess);
    // The first time-out is for reads, the second for writes. The input was used up above, so this
    // read is empty and the presence check appears again.
    EXPECT_EQ(Device().calls, (std::vector<std::string>{"read 1 200", "present", "write 1 300"}));
}

TEST_F(SerialTransportTest, ShortWriteIsATimeout) {
    auto port = OpenOne();
    const uint8_t bytes[] = {0x4C, 0x02};
    size_t written = 9;
    EXPECT_EQ(port->Write(bytes, 2, written), kBridgeSuccess);
    EXPECT_EQ(written, 2u);
    Device().writeLimit = 1;
    EXPECT_EQ(port->Write(bytes, 2, written), kBridgeWriteTimedOut);
    // The caller still learns how many bytes went out, even though the call reports a time-out.
    EXPECT_EQ(written, 1u);
}

TEST_F(SerialTransportTest, QueueAndFlush) {
    auto port = OpenOne();
    uint32_t waiting = 9;
    uint32_t status = 9;
    EXPECT_EQ(port->CheckRxQueue(waiting, status), kBridgeSuccess);
    EXPECT_EQ(waiting, 0u);
    // Only the difference between the empty and the filled queue's status is checked, not either
    // value.
    const uint32_t emptyStatus = status;
    Device().waiting = 5;
    EXPECT_EQ(port->CheckRxQueue(waiting, status), kBridgeSuccess);
    EXPECT_EQ(waiting, 5u);
    EXPECT_NE(status, emptyStatus);

    Device().calls.clear();
    EXPECT_EQ(port->FlushBuffers(true, true), kBridgeSuccess);
    EXPECT_EQ(port->FlushBuffers(true, false), kBridgeSuccess);
    EXPECT_EQ(port->FlushBuffers(false, true), kBridgeSuccess);
    // The argument orders differ: FlushBuffers takes output first, the port layer's Flush takes
    // input first. So (true, false) must arrive as "flush out"; passing the flags straight through
    // would empty the wrong queue.
    EXPECT_EQ(Device().calls, (std::vector<std::string>{"flush in out", "flush out", "flush in"}));
}

// Whatever call notices the unplug first, every later call fails at once and
// the closed handle is never touched again.
TEST_F(SerialTransportTest, UnplugFailsFastFromThenOn) {
    struct Case {
        const char* name;
        std::function<int(Port&)> firstCall;
    };
    // Three ways to notice: the read returns 0 and the presence check then fails, while the status
    // read and the write get EIO directly. All must end in the same state.
    const Case cases[] = {
        {"read that times out empty",
         [](Port& p) {
             uint8_t byte = 0;
             size_t got = 0;
             return p.Read(&byte, 1, got);
         }},
        {"status read that fails",
         [](Port& p) {
             uint8_t status = 0;
             return p.GetModemStatus(status);
         }},
        {"write that fails",
         [](Port& p) {
             const uint8_t byte = 0x49;
             size_t written = 0;
             return p.Write(&byte, 1, written);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices.clear();
        auto port = OpenOne();
        Device().unplugged = true;
        EXPECT_EQ(c.firstCall(*port), kBridgeDeviceIoFailed);
        // The call that notices the unplug also closes the handle, without waiting for the
        // caller's Close.
        EXPECT_EQ(Device().closes, 1);

        // Taken after the handle was closed; the log must not grow from here on, whatever the port
        // is asked to do.
        const auto callsSoFar = Device().calls.size();
        uint8_t buffer[89];
        size_t count = 7;
        uint8_t status = 0xFF;
        uint32_t waiting = 0;
        uint32_t queue = 0;
        EXPECT_EQ(port->Read(buffer, 89, count), kBridgeDeviceIoFailed);
        // A failing read still resets the count, so the caller does not take the old 7 for
        // received bytes.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(port->Write(buffer, 2, count), kBridgeDeviceIoFailed);
        EXPECT_EQ(port->GetModemStatus(status), kBridgeDeviceIoFailed);
        EXPECT_EQ(port->SetFlowControl(FlowControl{}), kBridgeDeviceIoFailed);
        EXPECT_EQ(port->FlushBuffers(true, true), kBridgeDeviceIoFailed);
        EXPECT_EQ(port->CheckRxQueue(waiting, queue), kBridgeDeviceIoFailed);
        EXPECT_EQ(port->SetBaudRate(1000000), kBridgeDeviceIoFailed);
        EXPECT_EQ(port->SetLineControl(kLineControl8N1), kBridgeDeviceIoFailed);
        EXPECT_EQ(Device().calls.size(), callsSoFar);

        // Closing after an unplug succeeds and does not reach the handle again. The reset also
        // ends this port's use of the device before the next round clears the map.
        EXPECT_EQ(port->Close(), kBridgeSuccess);
        port.reset();
        EXPECT_EQ(Device().closes, 1);
        EXPECT_EQ(Device().callsAfterClose, 0);
    }
}

TEST_F(SerialTransportTest, ClosedPortRefusesCallsAndClosesOnce) {
    auto port = OpenOne();
    EXPECT_EQ(port->Close(), kBridgeSuccess);
    EXPECT_EQ(port->Close(), kBridgeSuccess);
    uint8_t status = 0;
    // A port closed by its owner reports an invalid handle, unlike an unplugged one, which reports
    // an I/O failure.
    EXPECT_EQ(port->GetModemStatus(status), kBridgeInvalidHandle);
    port.reset();
    EXPECT_EQ(Device().closes, 1);
    EXPECT_EQ(Device().callsAfterClose, 0);
}

// The real layer's helpers, on real file descriptors.
TEST(SerialPortHelpers, ExclusiveLockKeepsASecondOpenerOut) {
    int master = -1;
    int slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Opened before the first lock: exclusive mode would stop it (except for root).
    const int other = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(LockFileExclusive(slave), 0);
    EXPECT_EQ(LockFileExclusive(other), -EWOULDBLOCK);
    // Errors come back as a negative errno, also for a descriptor that is not open.
    EXPECT_EQ(LockFileExclusive(-1), -EBADF);
    close(other);
    close(slave);
    close(master);
}

TEST(SerialPortHelpers, NodeStillPresentNoticesRemovalAndReplacement) {
    const auto dir = MakeTempDir();
    const auto path = dir / "ttyUSB0";
    std::ofstream(path).put('x');
    // Kept open to the end of the checks: the descriptor keeps the removed file's inode in use, so
    // the file created later under the same name cannot receive the same inode number and pass for
    // the old one.
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(NodeStillPresent(path, fd));
    std::filesystem::remove(path);
    EXPECT_FALSE(NodeStillPresent(path, fd));
    std::ofstream(path).put('y');  // same name, another node: a re-plugged device
    EXPECT_FALSE(NodeStillPresent(path, fd));
    close(fd);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plink
