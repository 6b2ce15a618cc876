// The firmware's answer to 'R': the CRC word and the 256 bytes of one page of
// the target on the socket, with the read faults of the station.
#include <algorithm>

#include "sim/virtual_programmer.h"

namespace sim {

void VirtualProgrammer::AnswerReadPage(base::TimePoint now) {
    const size_t pageNumber = size_t{input_[0]} | size_t{input_[1]} << 8;
    ExpectBytes(Expect::Command, 0);
    Busy(now, timing_.readPage);
    if (config_.Has(Fault::ReadHangs)) {
        stuck_ = true;
        return;
    }
    ++pageReads_;
    if (!connected_) return Fail(Error::NoTarget, false);
    if (config_.Has(Fault::ReadError) && pageReads_ == 2) return Fail(Error::TargetLost, false);

    std::vector<uint8_t> reply(plink::kCrcWordSize + plink::kPageBytes);
    uint8_t* const data = reply.data() + plink::kCrcWordSize;
    for (size_t i = 0; i < plink::kPageBytes; ++i)
        data[i] = TargetByte(pageNumber * plink::kPageBytes + i);
    uint16_t crc = FirmwareCrc16(data, plink::kPageBytes);
    if ((config_.Has(Fault::ReadCrcOnce) && !readCrcSpoilt_) ||
        readCrcErrorsServed_ < config_.readCrcErrors) {
        readCrcSpoilt_ = true;
        ++readCrcErrorsServed_;
        crc = static_cast<uint16_t>(crc ^ 0x0101);
    }
    if (config_.Has(Fault::ReadShort)) reply.resize(plink::kCrcWordSize + plink::kPageBytes / 2);
    reply[0] = static_cast<uint8_t>(crc);
    reply[1] = static_cast<uint8_t>(crc >> 8);
    Answer(std::move(reply));
}

}  // namespace sim
