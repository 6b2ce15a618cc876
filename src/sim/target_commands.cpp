// The virtual programmer's on-line commands: 'P' programs the target straight
// from the page packets that follow it, 'E' erases one block of the target.
#include <algorithm>

#include "link/commands.h"
#include "sim/virtual_programmer.h"

namespace sim {

namespace {
constexpr size_t kLoadHeaderBlock = 2 + plink::InfoRecord::kLoadHeaderSize;
}  // namespace

void VirtualProgrammer::StartProgram() {
    if (!connected_) {
        Fail(0x32, false);  // 'P' without a connected target
        return;
    }
    online_ = true;
    onlinePages_ = 0;
    ExpectBytes(Expect::LoadHeader, kLoadHeaderBlock);
}

void VirtualProgrammer::ProgramStep(base::TimePoint now) {
    const uint8_t ok = config_.Has("bad-status") ? 0x01 : 0x00;
    switch (expect_) {
        case Expect::LoadHeader:
            Busy(now, timing_.loadHeader);
            if (config_.Has("crc-error") ||
                FirmwareCrc16(input_.data() + 2, plink::InfoRecord::kLoadHeaderSize) !=
                    plink::PageNumberOf(input_.data())) {
                return Fail(0x12, false);
            }
            pagesExpected_ = plink::PageNumberOf(input_.data() + 2 + 16);
            Status(ok);
            if (pagesExpected_ == 0) {
                // No page and no 'H' follow: the verdict comes at once.
                Status(ok);
                online_ = false;
                return ExpectBytes(Expect::Command, 0);
            }
            return ExpectBytes(Expect::PagePacket, plink::kPagePacketSize);
        case Expect::PagePacket: {
            Busy(now, timing_.targetPage);
            if (config_.Has("crc-error") || config_.Has("page-crc-error") ||
                FirmwareCrc16(input_.data() + 2, plink::kPagePacketSize - 2) !=
                    plink::PageNumberOf(input_.data())) {
                return Fail(0x12, false);
            }
            if (config_.target.empty()) return Fail(0x70, false);  // taken off the socket
            if (onlinePages_ == pagesExpected_ / 2 && config_.Has("target-program")) {
                return Fail(0x60, false);
            }
            if (onlinePages_ == pagesExpected_ / 2 && config_.Has("target-lost")) {
                return Fail(0x70, false);
            }
            // Flash cells only go from 1 to 0 when programmed: a page that was not
            // erased first reads back wrong, and the verify of the page says so.
            const size_t at = size_t{plink::PageNumberOf(input_.data() + 2)} * 256;
            if (target_.size() < at + 256) target_.resize(at + 256, 0xFF);
            const uint8_t* data = input_.data() + 4;
            for (size_t i = 0; i < 256; ++i) target_[at + i] &= data[i];
            if (onlinePages_ == 0 && config_.Has("target-verify")) target_[at] ^= 0x01;
            targetChanged_ = true;
            if (!std::equal(data, data + 256, target_.begin() + static_cast<long>(at))) {
                return Fail(0x13, false);
            }
            ++onlinePages_;
            return ExpectBytes(
                onlinePages_ == pagesExpected_ ? Expect::EndOfData : Expect::PagePacket,
                onlinePages_ == pagesExpected_ ? 1 : plink::kPagePacketSize);
        }
        case Expect::EndOfData:
            Busy(now, timing_.endOfData);
            if (input_[0] != plink::kCmdEndOfData) return Fail(0x12, false);
            online_ = false;
            Status(ok);
            return ExpectBytes(Expect::Command, 0);
        default:
            online_ = false;
            return;
    }
}

void VirtualProgrammer::EraseBlock(base::TimePoint now) {
    const uint16_t page = plink::PageNumberOf(input_.data());
    ExpectBytes(Expect::Command, 0);
    if (!connected_) return Fail(0x32, false);
    if (config_.target.empty()) return Fail(0x70, false);
    const auto block = std::find_if(
        targetBlocks_.begin(), targetBlocks_.end(),
        [&](const TargetBlock& b) { return b.start % 256 == 0 && b.start >> 8 == page; });
    if (block == targetBlocks_.end()) return Fail(0x50, false);  // no block starts there
    Busy(now, timing_.blockEraseBase + timing_.blockErasePerKb * (block->size / 1024));
    if (config_.Has("target-erase")) return Fail(0x50, false);
    if (config_.Has("erase-hangs")) {
        stuck_ = true;
        return;
    }
    if (config_.Has("erase-refused")) return Status(0x01);
    const size_t end = std::min<size_t>(target_.size(), size_t{block->start} + block->size);
    for (size_t at = block->start; at < end; ++at) target_[at] = 0xFF;
    targetChanged_ = true;
    Status(config_.Has("bad-status") ? 0x01 : 0x00);
}

}  // namespace sim
