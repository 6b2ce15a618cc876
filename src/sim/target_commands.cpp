// The virtual programmer's on-line commands: 'P' programs the target straight
// from the page packets that follow it, 'E' erases one block of the target.
#include <algorithm>

#include "link/commands.h"
#include "sim/virtual_programmer.h"

namespace sim {

// A refusal goes through Fail, which leaves input ignored until the next reset, so the header
// bytes the PC sends after 'P' are dropped and not read as commands. On success nothing is
// answered yet: the first status follows the load header.
void VirtualProgrammer::StartProgram() {
    if (!connected_) {
        Fail(Error::NoTarget, false);  // 'P' without a connected target
        return;
    }
    // While this is set, Complete hands each finished block to ProgramStep; without it the same
    // header and pages would go into the store.
    online_ = true;
    onlinePages_ = 0;
    ExpectBytes(Expect::LoadHeader, plink::kLoadHeaderBlockSize);
}

// Each case takes what it needs from input_ before it calls Fail or ExpectBytes, since both of
// them empty it. A good page gets no status byte: the PC sees only the busy time end with no error
// raised.
void VirtualProgrammer::ProgramStep(base::TimePoint now) {
    const uint8_t ok = config_.Has(Fault::BadStatus) ? 0x01 : 0x00;
    switch (expect_) {
        case Expect::LoadHeader:
            Busy(now, timing_.loadHeader);
            if (config_.Has(Fault::CrcError) || FirmwareCrc16(input_.data() + plink::kCrcWordSize,
                                                              plink::InfoRecord::kLoadHeaderSize) !=
                                                    plink::PageNumberOf(input_.data())) {
                return Fail(Error::CommunicationCrc, false);
            }
            pagesExpected_ = plink::PageNumberOf(input_.data() + plink::kCrcWordSize +
                                                 plink::InfoRecord::kHeaderPageCount);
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
            if (config_.Has(Fault::CrcError) || config_.Has(Fault::PageCrcError) ||
                FirmwareCrc16(input_.data() + plink::kCrcWordSize,
                              plink::kPagePacketSize - plink::kCrcWordSize) !=
                    plink::PageNumberOf(input_.data())) {
                return Fail(Error::CommunicationCrc, false);
            }
            if (config_.target.empty())
                return Fail(Error::TargetLost, false);  // taken off the socket
            // A page the target does not have: its write gets no answer from the
            // target, as from one that is gone, and nothing is programmed.
            const size_t at = size_t{plink::PageNumberOf(input_.data() + plink::kCrcWordSize)} *
                              plink::kPageBytes;
            // The page must fit whole into one area. An area from 0 with size 0x180 takes page 0
            // but refuses page 1, whose 256 bytes would end at 0x200.
            if (std::none_of(targetMemory_.areas.begin(), targetMemory_.areas.end(),
                             [&](const TargetBlock& area) {
                                 return at >= area.start &&
                                        at + plink::kPageBytes <= size_t{area.start} + area.size;
                             })) {
                return Fail(Error::TargetLost, false);
            }
            // The fault strikes at the middle page, before it is written: with 5 pages, 5 / 2 = 2,
            // so the first two stay programmed and the third is refused.
            if (onlinePages_ == pagesExpected_ / 2 && config_.Has(Fault::TargetProgram)) {
                return Fail(Error::TargetProgram, false);
            }
            if (onlinePages_ == pagesExpected_ / 2 && config_.Has(Fault::TargetLost)) {
                return Fail(Error::TargetLost, false);
            }
            // Flash cells only go from 1 to 0 when programmed: a page that was not
            // erased first reads back wrong, and the verify of the page says so.
            if (target_.size() < at + plink::kPageBytes)
                target_.resize(at + plink::kPageBytes, 0xFF);
            const uint8_t* data = input_.data() + plink::kCrcWordSize + plink::kPageNumberSize;
            // ANDing models those cells: a byte at 0xF0 given 0x3C becomes 0x30, which differs
            // from the data and fails the comparison below.
            for (size_t i = 0; i < plink::kPageBytes; ++i) target_[at + i] &= data[i];
            if (onlinePages_ == 0 && config_.Has(Fault::TargetVerify)) target_[at] ^= 0x01;
            // Set before the comparison, because a page that fails its verify has still altered
            // the flash.
            targetChanged_ = true;
            if (!std::equal(data, data + plink::kPageBytes,
                            target_.begin() + static_cast<long>(at))) {
                return Fail(Error::ProgramVerify, false);
            }
            ++onlinePages_;
            return ExpectBytes(
                onlinePages_ == pagesExpected_ ? Expect::EndOfData : Expect::PagePacket,
                onlinePages_ == pagesExpected_ ? 1 : plink::kPagePacketSize);
        }
        case Expect::EndOfData:
            Busy(now, timing_.endOfData);
            if (input_[0] != plink::kCmdEndOfData) return Fail(Error::CommunicationCrc, false);
            online_ = false;
            Status(ok);
            return ExpectBytes(Expect::Command, 0);
        default:
            online_ = false;
            return;
    }
}

void VirtualProgrammer::EraseBlock(base::TimePoint now) {
    // The page number has to be read before ExpectBytes empties input_. Expecting a command is the
    // normal outcome; a later Fail replaces it with ignoring input.
    const uint16_t page = plink::PageNumberOf(input_.data());
    ExpectBytes(Expect::Command, 0);
    if (!connected_) return Fail(Error::NoTarget, false);
    if (config_.target.empty()) return Fail(Error::TargetLost, false);
    // A block is named by its first page: one at 0x1400 is found by page 0x14, while page 0x15,
    // inside it, does not find it.
    const auto block = std::find_if(
        targetMemory_.blocks.begin(), targetMemory_.blocks.end(), [&](const TargetBlock& b) {
            return b.start % plink::kPageBytes == 0 && b.start >> 8 == page;
        });
    if (block == targetMemory_.blocks.end())
        return Fail(Error::TargetErase, false);  // no block starts there
    // Only whole kilobytes count: with the default timing an 8192-byte block takes 40 + 6 * 8 = 88
    // ms.
    Busy(now, timing_.blockEraseBase + timing_.blockErasePerKb * (block->size / 1024));
    if (config_.Has(Fault::TargetErase)) return Fail(Error::TargetErase, false);
    if (config_.Has(Fault::EraseHangs)) {
        stuck_ = true;
        return;
    }
    if (config_.Has(Fault::EraseRefused)) return Status(0x01);
    // Bytes past the end of target_ already read as FF, so the erase stops there and does not grow
    // the vector.
    const size_t end = std::min<size_t>(target_.size(), size_t{block->start} + block->size);
    for (size_t at = block->start; at < end; ++at) target_[at] = 0xFF;
    targetChanged_ = true;
    if (config_.Has(Fault::EraseNoStatus)) return;
    Status(config_.Has(Fault::BadStatus) ? 0x01 : 0x00);
}

}  // namespace sim
