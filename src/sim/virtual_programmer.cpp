#include "sim/virtual_programmer.h"

#include <algorithm>

#include "link/commands.h"
#include "link/crc16.h"

namespace sim {

namespace {
constexpr size_t kSettingsBlock = 2 + plink::InfoRecord::kSettingsSize;
constexpr size_t kLoadHeaderBlock = 2 + plink::InfoRecord::kLoadHeaderSize;
constexpr size_t kPagePacket = 260;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

VirtualProgrammer::VirtualProgrammer(ProgrammerConfig config, Store store, Timing timing)
    : config_(std::move(config)), store_(std::move(store)), timing_(timing) {}

bool VirtualProgrammer::TakeStoreChanged() {
    const bool changed = storeChanged_;
    storeChanged_ = false;
    return changed;
}

void VirtualProgrammer::Busy(base::TimePoint now, base::Duration d) {
    busyUntil_ = std::max(now, busyUntil_) + d;
    if (config_.Has("stuck-busy")) stuck_ = true;
}

void VirtualProgrammer::Answer(std::vector<uint8_t> bytes) {
    if (config_.Has("silent")) return;
    if (config_.Has("garbage")) {
        for (auto& b : bytes) {
            garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
            b = static_cast<uint8_t>(garbageSeed_ >> 16);
        }
    }
    answer_.insert(answer_.end(), bytes.begin(), bytes.end());
}

void VirtualProgrammer::Promote(base::TimePoint now) {
    if (answer_.empty() || stuck_ || now < busyUntil_) return;
    output_.insert(output_.end(), answer_.begin(), answer_.end());
    answer_.clear();
}

void VirtualProgrammer::Fail(uint8_t code, bool withStatus) {
    errorCode_ = code;
    if (withStatus) Status(code);
    ExpectBytes(Expect::Ignore, 0);
}

void VirtualProgrammer::ExpectBytes(Expect what, size_t count) {
    expect_ = what;
    need_ = count;
    input_.clear();
}

void VirtualProgrammer::Receive(const uint8_t* bytes, size_t count, base::TimePoint now) {
    if (inReset_) return;
    for (size_t i = 0; i < count; ++i) {
        switch (expect_) {
            case Expect::Ignore: break;
            case Expect::Command: Dispatch(bytes[i], now); break;
            default:
                input_.push_back(bytes[i]);
                if (input_.size() == need_) Complete(now);
                break;
        }
    }
}

void VirtualProgrammer::Dispatch(uint8_t command, base::TimePoint now) {
    command_ = command;
    switch (command) {
        case plink::kCmdLink: ExpectBytes(Expect::LinkMode, 1); break;
        case plink::kCmdInfo: {
            Busy(now, timing_.info);
            std::vector<uint8_t> record(store_.record.bytes.begin(), store_.record.bytes.end());
            if (config_.Has("short-info")) record.resize(40);
            Answer(std::move(record));
            break;
        }
        case plink::kCmdConnect: ExpectBytes(Expect::ConnectParameters, 2); break;
        case plink::kCmdIdCheck: ExpectBytes(Expect::IdCode, 7); break;
        case plink::kCmdStore:
        case plink::kCmdStoreData:
            Busy(now, timing_.settingsCommand);
            Status(config_.Has("bad-status") ? 0x01 : 0x00);
            ExpectBytes(Expect::SettingsBlock, kSettingsBlock);
            break;
        default: break;  // not a command of this firmware: ignored
    }
}

void VirtualProgrammer::Complete(base::TimePoint now) {
    const uint8_t ok = config_.Has("bad-status") ? 0x01 : 0x00;
    switch (expect_) {
        case Expect::LinkMode:
            taken_ = input_[0] == plink::kLinkTake;
            ExpectBytes(Expect::Command, 0);
            break;
        case Expect::ConnectParameters: {
            Busy(now, timing_.connect);
            const uint8_t power = input_[1];
            const bool output = power == 0x30 || power == 0x50;
            ExpectBytes(Expect::Command, 0);
            if (config_.target.empty()) {
                Fail(0x32, false);
            } else if (!output && config_.targetPower == 0) {
                Fail(0x33, false);
            } else if (output && config_.targetPower != 0 && config_.targetPower != power) {
                Fail(0x34, false);
            } else {
                connected_ = true;
                Status(ok);
            }
            break;
        }
        case Expect::IdCode:
            Busy(now, timing_.idCheck);
            if (config_.Has("id-check-hangs")) stuck_ = true;
            if (!connected_) {
                Fail(0x32, false);
            } else if (!std::equal(input_.begin(), input_.end(), config_.targetId.begin())) {
                Fail(0x40, false);
            } else {
                Status(ok);
                ExpectBytes(Expect::Command, 0);
            }
            break;
        case Expect::SettingsBlock: {
            const bool withData = command_ == plink::kCmdStoreData;
            Busy(now, timing_.settingsStore + (withData ? timing_.storeErase : base::Duration{0}));
            if (config_.Has("crc-error") ||
                plink::CalcCrc16(input_.data() + 2, plink::InfoRecord::kSettingsSize) !=
                    Le16(input_.data())) {
                Fail(0x12, true);
            } else if (withData && config_.Has("store-erase")) {
                Fail(0x22, true);
            } else {
                std::copy(input_.begin() + 2, input_.end(), store_.record.bytes.begin());
                if (withData) {
                    // The old image is erased before the new one arrives: until 'H'
                    // completes the load, the store reads as holding no file.
                    std::fill(store_.record.bytes.begin() + plink::InfoRecord::kLoadHeaderOffset,
                              store_.record.bytes.end(), 0xFF);
                    store_.pages.clear();
                }
                storeChanged_ = true;
                Status(ok);
                ExpectBytes(withData ? Expect::LoadHeader : Expect::Command,
                            withData ? kLoadHeaderBlock : 0);
            }
            break;
        }
        case Expect::LoadHeader:
            Busy(now, timing_.loadHeader);
            if (config_.Has("crc-error") ||
                plink::CalcCrc16(input_.data() + 2, plink::InfoRecord::kLoadHeaderSize) !=
                    Le16(input_.data())) {
                Fail(0x12, false);
            } else {
                std::copy(input_.begin() + 2, input_.end(), loadHeader_.begin());
                pagesExpected_ = Le16(loadHeader_.data() + 16);
                loadPages_.clear();
                Status(ok);
                if (pagesExpected_ == 0) {
                    ExpectBytes(Expect::EndOfData, 1);
                } else {
                    ExpectBytes(Expect::PagePacket, kPagePacket);
                }
            }
            break;
        case Expect::PagePacket:
            Busy(now, timing_.pageWrite);
            if (config_.Has("crc-error") ||
                plink::CalcCrc16(input_.data() + 2, kPagePacket - 2) != Le16(input_.data())) {
                Fail(0x12, false);
            } else if (config_.Has("store-write")) {
                Fail(0x23, false);
            } else {
                StoredPage page;
                page.number = Le16(input_.data() + 2);
                std::copy(input_.begin() + 4, input_.end(), page.data.begin());
                loadPages_.push_back(page);
                if (loadPages_.size() == pagesExpected_) {
                    ExpectBytes(Expect::EndOfData, 1);
                } else {
                    ExpectBytes(Expect::PagePacket, kPagePacket);
                }
            }
            break;
        case Expect::EndOfData:
            Busy(now, timing_.endOfData);
            if (input_[0] != plink::kCmdEndOfData) {
                Fail(0x12, false);
                break;
            }
            std::copy(loadHeader_.begin(), loadHeader_.end(),
                      store_.record.bytes.begin() + plink::InfoRecord::kLoadHeaderOffset);
            store_.pages = std::move(loadPages_);
            loadPages_.clear();
            storeChanged_ = true;
            Status(ok);
            ExpectBytes(Expect::Command, 0);
            break;
        case Expect::Command:
        case Expect::Ignore: break;
    }
}

size_t VirtualProgrammer::Send(uint8_t* buffer, size_t count, base::TimePoint now) {
    Promote(now);
    size_t n = 0;
    while (n < count && !output_.empty()) {
        buffer[n++] = output_.front();
        output_.pop_front();
    }
    return n;
}

size_t VirtualProgrammer::Pending(base::TimePoint now) {
    Promote(now);
    return output_.size();
}

bool VirtualProgrammer::NextAnswerAt(base::TimePoint& at) const {
    if (answer_.empty() || stuck_) return false;
    at = busyUntil_;
    return true;
}

void VirtualProgrammer::Flush(bool transmit, bool receive) {
    (void)transmit;  // nothing waits to be sent: every write reaches the firmware at once
    if (receive) output_.clear();
}

void VirtualProgrammer::SetLines(const plink::FlowControl& lines, base::TimePoint now) {
    if (lines.Reset() && !inReset_) {
        inReset_ = true;
        stuck_ = false;
        taken_ = false;
        connected_ = false;
        errorCode_ = -1;
        answer_.clear();
        output_.clear();
        loadPages_.clear();
        ExpectBytes(Expect::Command, 0);
    } else if (!lines.Reset() && inReset_) {
        inReset_ = false;
        busyUntil_ = now + timing_.boot;
        if (config_.Has("reset-fail")) stuck_ = true;
    }
    if (lines.ErrorRequest() && !errorRequest_ && errorCode_ >= 0 &&
        !config_.Has("error-unreadable")) {
        output_.push_back(static_cast<uint8_t>(errorCode_));
    }
    errorRequest_ = lines.ErrorRequest();
}

uint8_t VirtualProgrammer::ModemStatus(base::TimePoint now) {
    Promote(now);
    const bool busy = inReset_ || stuck_ || now < busyUntil_;
    return static_cast<uint8_t>((busy ? plink::kBusyBit : 0) | (errorCode_ >= 0 ? 0 : plink::kErrorBit));
}

}  // namespace sim
