#pragma once
// Wraps any transport and appends one line per bridge call to a trace file:
//   <device index, or - before open> <operation> <arguments> => <result> [<data>]
// Bytes are two-digit upper-case hex separated by blanks. The file is what the
// operator and support see of the wire, so the format stays stable.
#include <functional>
#include <memory>
#include <string>

#include "link/transport.h"

namespace plink {

class TraceSink {
public:
    // `warn` receives one message if the file cannot be written; tracing then stops
    // and the operation goes on without it.
    TraceSink(std::string path, std::function<void(const std::string&)> warn);
    ~TraceSink();
    void Line(const std::string& line);

    // Opens the file now; false with a message that names it and the reason it
    // is refused. Programs call this before they start, and do not start without it.
    bool Ready(std::string& error);

private:
    int Open(std::string& why) const;

    std::string path_;
    std::function<void(const std::string&)> warn_;
    int fd_ = -1;
    bool failed_ = false;
};

class TraceTransport final : public Transport {
public:
    TraceTransport(std::unique_ptr<Transport> inner, std::shared_ptr<TraceSink> sink);

    int GetNumDevices(uint32_t& count) override;
    int GetProductString(uint32_t index, std::string& text, uint32_t selector) override;
    int Open(uint32_t index, std::unique_ptr<Port>& port) override;
    int SetTimeouts(uint32_t readMs, uint32_t writeMs) override;

    std::string LastError() const override { return inner_->LastError(); }
    Transport& inner() { return *inner_; }

private:
    std::unique_ptr<Transport> inner_;
    std::shared_ptr<TraceSink> sink_;
};

// "4C 02" for the bytes given.
std::string HexBytes(const uint8_t* bytes, size_t count);

}  // namespace plink
