/*
 * Puts a recording layer around a transport and the ports it opens. Bridge operations go to the
 * wrapped object first, then one line with the arguments and result goes to the sink, and the
 * caller gets the wrapped object's result unchanged. A port opened through the traced transport is
 * wrapped too and shares its sink, so one failed write switches tracing off for both. The sink
 * opens its file on the first line, unless Ready has already opened it.
 */
#include "link/trace_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "base/ownership.h"

namespace plink {

std::string HexBytes(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

namespace {

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// The result is decimal although data bytes are hex: kBridgeDeviceBusy (0x100) shows as " => 256".
std::string Result(int result) {
    return " => " + std::to_string(result);
}

// Appends the pieces; building lines with chains of operator+ trips a false
// -Wrestrict in g++ 12 at -O3.
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::string line;
    // Pieces may view temporaries such as Result(r), which live only until the caller's full
    // expression ends, so they are copied here and no view is kept.
    for (std::string_view piece : pieces) line.append(piece);
    return line;
}

class TracePort final : public Port {
public:
    TracePort(std::unique_ptr<Port> inner, std::shared_ptr<TraceSink> sink, uint32_t index)
        : inner_(std::move(inner)), sink_(std::move(sink)), prefix_(std::to_string(index) + " ") {}

    int Close() override {
        const int r = inner_->Close();
        sink_->Line(Join({prefix_, "BridgeClose", Result(r)}));
        return r;
    }
    int Read(uint8_t* buffer, size_t count, size_t& got) override {
        const int r = inner_->Read(buffer, count, got);
        // The count asked for stands before the result, the count received after it: asking device
        // 0 for 4 bytes and timing out after 4C 02 gives "0 BridgeRead 4 => 13 [2] 4C 02".
        std::string line = Join({prefix_, "BridgeRead ", std::to_string(count), Result(r), " [",
                                 std::to_string(got), "]"});
        // Tests the byte count, not the result, so bytes that came before a failure are recorded
        // too.
        if (got) line.append(" ").append(HexBytes(buffer, got));
        sink_->Line(line);
        return r;
    }
    int Write(const uint8_t* buffer, size_t count, size_t& written) override {
        const int r = inner_->Write(buffer, count, written);
        std::string line = Join({prefix_, "BridgeWrite ", HexBytes(buffer, count), Result(r)});
        if (written != count) line.append(" [").append(std::to_string(written)).append("]");
        sink_->Line(line);
        return r;
    }
    int FlushBuffers(bool transmit, bool receive) override {
        const int r = inner_->FlushBuffers(transmit, receive);
        sink_->Line(Join({prefix_, "BridgeFlushBuffers ", (transmit ? "1 " : "0 "),
                          (receive ? "1" : "0"), Result(r)}));
        return r;
    }
    int CheckRxQueue(uint32_t& waiting, uint32_t& queueStatus) override {
        const int r = inner_->CheckRxQueue(waiting, queueStatus);
        sink_->Line(Join({prefix_, "BridgeCheckRxQueue", Result(r), " ", std::to_string(waiting),
                          " ", std::to_string(queueStatus)}));
        return r;
    }
    int SetBaudRate(uint32_t baud) override {
        const int r = inner_->SetBaudRate(baud);
        sink_->Line(Join({prefix_, "BridgeSetBaudRate ", std::to_string(baud), Result(r)}));
        return r;
    }
    int SetLineControl(uint16_t lineControl) override {
        const int r = inner_->SetLineControl(lineControl);
        char word[16];
        std::snprintf(word, sizeof word, "%04X", lineControl);
        sink_->Line(Join({prefix_, "BridgeSetLineControl ", word, Result(r)}));
        return r;
    }
    int SetFlowControl(const FlowControl& lines) override {
        const int r = inner_->SetFlowControl(lines);
        std::string line = Join({prefix_, "BridgeSetFlowControl"});
        // to_string promotes the byte to int, so mode 1 is written as the digit 1; appending the
        // uint8_t itself would add a control character.
        for (uint8_t mode : lines.mode) line.append(" ").append(std::to_string(mode));
        sink_->Line(line.append(Result(r)));
        return r;
    }
    int GetModemStatus(uint8_t& status) override {
        const int r = inner_->GetModemStatus(status);
        sink_->Line(Join({prefix_, "BridgeGetModemStatus", Result(r), " ", Hex2(status)}));
        return r;
    }

private:
    std::unique_ptr<Port> inner_;
    // Shared ownership keeps the sink alive for a port that outlives the transport.
    std::shared_ptr<TraceSink> sink_;
    std::string prefix_;
};

}  // namespace

TraceSink::TraceSink(std::string path, std::function<void(const std::string&)> warn)
    : path_(std::move(path)), warn_(std::move(warn)) {}

// The trace holds ID codes: it is appended only to a file of the user's that
// nobody else may write (a file planted by another user would collect them), or
// to a pipe of the user's with a reader already on it. A new file is the owner's
// alone; a symbolic link in its place is not followed; a pipe without a reader is
// refused rather than waited on.
int TraceSink::Open(std::string& why) const {
    // O_NONBLOCK makes opening a pipe without a reader fail with ENXIO instead of hanging, and
    // O_NOFOLLOW makes a symbolic link fail with ELOOP; the messages below rely on both codes.
    // O_APPEND puts each write at the current end of the file, also when other programs write to
    // it.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path_.c_str(), flags);
    // Creation is a separate step so that O_EXCL can apply: if the name appears between the two
    // calls, this one fails with EEXIST instead of opening what was put there.
    if (fd < 0 && errno == ENOENT) fd = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        why = errno == ENXIO   ? "it is a pipe (FIFO) that nothing reads"
              : errno == ELOOP ? "it is a symbolic link; it is not written through"
                               : std::strerror(errno);
        return -1;
    }
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be written.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        why = "it is not a regular file";
    } else {
        why = base::OwnershipProblem(st);
    }
    // The text in why is the only sign of a refusal here, so callers must pass it in empty;
    // leftover text would turn down a good file.
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    // A reader that keeps up is waited for, so no line is lost.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool TraceSink::Ready(std::string& error) {
    if (fd_ >= 0) return true;
    std::string why;
    fd_ = Open(why);
    if (fd_ >= 0) return true;
    error = "Refused the trace file " + path_ + " (BRISKO_TRACE): " + why +
            ". Name a new file, or one of your own that only you may write.";
    return false;
}

TraceSink::~TraceSink() {
    if (fd_ >= 0) ::close(fd_);
}

void TraceSink::Line(const std::string& line) {
    if (failed_) return;
    std::string why;
    if (fd_ < 0) fd_ = Open(why);
    // One write per line: several programs may trace into the same file.
    const std::string text = line + "\n";
    if (fd_ >= 0 && ::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        why = std::strerror(errno);
    }
    if (!why.empty()) {
        // Set before warn_ runs, so a warning handler that leads to another traced call returns at
        // once instead of warning again.
        failed_ = true;
        if (warn_)
            warn_("Can not write the trace file " + path_ + ": " + why +
                  ". Tracing is off; the operation goes on.");
    }
}

TraceTransport::TraceTransport(std::unique_ptr<Transport> inner, std::shared_ptr<TraceSink> sink)
    : inner_(std::move(inner)), sink_(std::move(sink)) {}

int TraceTransport::GetNumDevices(uint32_t& count) {
    const int r = inner_->GetNumDevices(count);
    sink_->Line(Join({"- BridgeGetNumDevices", Result(r), " ", std::to_string(count)}));
    return r;
}

int TraceTransport::GetProductString(uint32_t index, std::string& text, uint32_t selector) {
    const int r = inner_->GetProductString(index, text, selector);
    sink_->Line(Join({"- BridgeGetProductString ", std::to_string(index), " ",
                      std::to_string(selector), Result(r), " ", text}));
    return r;
}

int TraceTransport::Open(uint32_t index, std::unique_ptr<Port>& port) {
    std::unique_ptr<Port> inner;
    const int r = inner_->Open(index, inner);
    sink_->Line(Join({std::to_string(index), " BridgeOpen", Result(r)}));
    // The caller's port is assigned only on success; after a failed open it keeps what it held.
    if (r == kBridgeSuccess && inner) {
        port = std::make_unique<TracePort>(std::move(inner), sink_, index);
    }
    return r;
}

int TraceTransport::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
    const int r = inner_->SetTimeouts(readMs, writeMs);
    sink_->Line(Join(
        {"- BridgeSetTimeouts ", std::to_string(readMs), " ", std::to_string(writeMs), Result(r)}));
    return r;
}

}  // namespace plink
