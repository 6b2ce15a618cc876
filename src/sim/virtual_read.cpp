// The firmware's answer to 'R': the CRC word and the 256 bytes of one page of
// the target on the socket, with the read faults of the station.
#include <algorithm>

#include "sim/virtual_programmer.h"

namespace sim {

void VirtualProgrammer::AnswerReadPage(base::TimePoint now) {
    const size_t pageNumber = size_t{input_[0]} | size_t{input_[1]} << 8;
    ExpectBytes(Expect::Command, 0);
    Busy(now, timing_.readPage);
    if (config_.Has("read-hangs")) {
        stuck_ = true;
        return;
    }
    ++pageReads_;
    if (!connected_) return Fail(0x32, false);
    if (config_.Has("read-error") && pageReads_ == 2) return Fail(0x70, false);

    std::vector<uint8_t> reply(2 + 256);
    for (size_t i = 0; i < 256; ++i) reply[2 + i] = TargetByte(pageNumber * 256 + i);
    uint16_t crc = FirmwareCrc16(reply.data() + 2, 256);
    if (config_.Has("read-crc-once") && !readCrcSpoilt_) {
        readCrcSpoilt_ = true;
        crc = static_cast<uint16_t>(crc ^ 0x0101);
    }
    if (config_.Has("read-short")) reply.resize(2 + 128);
    reply[0] = static_cast<uint8_t>(crc);
    reply[1] = static_cast<uint8_t>(crc >> 8);
    Answer(std::move(reply));
}

}  // namespace sim
