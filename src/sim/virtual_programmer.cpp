/*
 * Plays the programmer's side of the link against the time its caller passes in. Receive feeds
 * bytes one by one to Dispatch, or gathers a parameter or block in input_ until Complete can act
 * on it. Busy moves busyUntil_ on, Answer puts the reply in answer_, and Promote lets Send and
 * Pending see it in output_ once that time has passed. An Erase-Program-Verify run puts its
 * progress bytes into output_ directly, as AdvanceEpv catches up with the time. An error leaves
 * its code in errorCode_ and input ignored until SetLines sees a reset.
 */
#include "sim/virtual_programmer.h"

#include <algorithm>

#include "link/commands.h"
#include "link/selftest_protocol.h"

namespace sim {

namespace {

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
}  // namespace

// The register starts at 0 and takes the low bit of each byte first, so an empty block gives 0 and
// the single byte 0x01 gives 0x1189.
uint16_t FirmwareCrc16(const uint8_t* bytes, size_t length) {
    uint16_t reg = 0;
    for (size_t i = 0; i < length; ++i) {
        reg ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0x8408 : reg >> 1;
    }
    return reg;
}

VirtualProgrammer::VirtualProgrammer(ProgrammerConfig config, Store store, Timing timing,
                                     std::vector<uint8_t> target)
    : config_(std::move(config)),
      store_(std::move(store)),
      timing_(timing),
      target_(std::move(target)) {}

// Reading clears the flag, so several changes between two calls are reported as one.
bool VirtualProgrammer::TakeTargetChanged() {
    const bool changed = targetChanged_;
    targetChanged_ = false;
    return changed;
}

bool VirtualProgrammer::TakeSelfTestChanged() {
    const bool changed = selfTestChanged_;
    selfTestChanged_ = false;
    return changed;
}

bool VirtualProgrammer::TakeStoreChanged() {
    const bool changed = storeChanged_;
    storeChanged_ = false;
    return changed;
}

void VirtualProgrammer::Busy(base::TimePoint now, base::Duration d) {
    // Time is added to whatever is still running, so steps taken in one Receive follow each other:
    // with now at 10 ms, busy until 12 ms and d of 5 ms, the end is 17 ms.
    busyUntil_ = std::max(now, busyUntil_) + d;
    if (config_.Has(Fault::StuckBusy)) stuck_ = true;
}

// Garbage keeps the length of the answer and changes only its content. New bytes join those
// already waiting, so a second status does not displace the first.
void VirtualProgrammer::Answer(std::vector<uint8_t> bytes) {
    if (config_.Has(Fault::Silent)) return;
    if (config_.Has(Fault::Garbage)) {
        for (auto& b : bytes) {
            // The seed starts from a fixed value, so the same calls give the same garbage. The
            // unsigned product is meant to wrap.
            garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
            b = static_cast<uint8_t>(garbageSeed_ >> 16);
        }
    }
    answer_.insert(answer_.end(), bytes.begin(), bytes.end());
}

// All waiting answers share one busyUntil_: if another step extends it before they are moved, they
// wait for the later time as well.
void VirtualProgrammer::Promote(base::TimePoint now) {
    if (answer_.empty() || stuck_ || now < busyUntil_) return;
    output_.insert(output_.end(), answer_.begin(), answer_.end());
    answer_.clear();
}

// withStatus also sends the code as a status byte; otherwise the PC learns of the error from the
// error bit and fetches the code with the error request. Input stays ignored until SetLines
// handles a reset.
void VirtualProgrammer::Fail(Error code, bool withStatus) {
    errorCode_ = plink::CodeOf(code);
    if (withStatus) Status(plink::CodeOf(code));
    ExpectBytes(Expect::Ignore, 0);
}

// Empties input_, so a caller must have read its parameters first. The states that take their
// bytes singly get a count of 0, which Receive does not look at for them.
void VirtualProgrammer::ExpectBytes(Expect what, size_t count) {
    expect_ = what;
    need_ = count;
    input_.clear();
}

// expect_ is looked at afresh for each byte, so one buffer may hold a command, its parameters and
// the next command. Busy time does not matter here: bytes are taken while an earlier step still
// runs.
void VirtualProgrammer::Receive(const uint8_t* bytes, size_t count, base::TimePoint now) {
    AdvanceEpv(now);
    if (inReset_ || WithoutFirmware()) return;
    for (size_t i = 0; i < count; ++i) {
        switch (expect_) {
            case Expect::Ignore:
                break;
            case Expect::Command:
                Dispatch(bytes[i], now);
                break;
            case Expect::SelfTest:
                SelfTestCommand(bytes[i], now);
                break;
            default:
                input_.push_back(bytes[i]);
                if (input_.size() == need_) Complete(now);
                break;
        }
    }
}

void VirtualProgrammer::Dispatch(uint8_t command, base::TimePoint now) {
    // Both store commands wait in the same SettingsBlock state, and Complete tells them apart by
    // this value.
    command_ = command;
    online_ = false;
    switch (command) {
        case plink::kCmdLink:
            ExpectBytes(Expect::LinkMode, 1);
            break;
        case plink::kCmdInfo: {
            Busy(now, timing_.info);
            std::vector<uint8_t> record(store_.record.bytes.begin(), store_.record.bytes.end());
            if (config_.Has(Fault::ShortInfo)) record.resize(40);
            Answer(std::move(record));
            break;
        }
        case plink::kCmdConnect:
            ExpectBytes(Expect::ConnectParameters, 2);
            break;
        case plink::kCmdIdCheck:
            ExpectBytes(Expect::IdCode, 7);
            break;
        // These commands have two rounds: a status for the command itself, then the settings block
        // with its own status. A bad status in the first round does not stop the block from being
        // awaited.
        case plink::kCmdStore:
        case plink::kCmdStoreData:
            Busy(now, timing_.settingsCommand);
            Status(config_.Has(Fault::BadStatus) ? 0x01 : 0x00);
            ExpectBytes(Expect::SettingsBlock, plink::kSettingsBlockSize);
            break;
        case plink::kCmdStartEpv:
            StartEpv(now);
            break;
        case plink::kCmdProgram:
            StartProgram();
            break;
        case plink::kCmdErase:
            ExpectBytes(Expect::EraseBlock, 2);
            break;
        case plink::kCmdReadPage:
            ExpectBytes(Expect::ReadPageNumber, 2);
            break;
        case plink::kTestOpen:
            selfTest_.Begin();
            selfTestChanged_ = true;
            ExpectBytes(Expect::SelfTest, 0);
            break;
        default:
            break;  // not a command of this firmware: ignored
    }
}

// The header, page and end-of-data states serve both kinds of load: online_ sends them to
// ProgramStep, and otherwise they fill the store.
void VirtualProgrammer::Complete(base::TimePoint now) {
    const uint8_t ok = config_.Has(Fault::BadStatus) ? 0x01 : 0x00;
    if (online_) return ProgramStep(now);
    switch (expect_) {
        case Expect::LinkMode:
            taken_ = input_[0] == plink::kLinkTake;
            ExpectBytes(Expect::Command, 0);
            break;
        case Expect::ConnectParameters: {
            Busy(now, timing_.connect);
            const uint8_t power = input_[1];
            // True when the programmer is asked to supply the target. Without that, a targetPower
            // of 0 is an error; with it, a target that has its own power passes only if that
            // equals the code asked for.
            const bool output = power == plink::kPower3V || power == plink::kPower5V;
            ExpectBytes(Expect::Command, 0);
            if (config_.target.empty()) {
                Fail(Error::NoTarget, false);
            } else if (!output && config_.targetPower == 0) {
                Fail(Error::TargetNotPowered, false);
            } else if (output && config_.targetPower != 0 && config_.targetPower != power) {
                Fail(Error::PowerMismatch, false);
            } else {
                connected_ = true;
                Status(ok);
            }
            break;
        }
        case Expect::IdCode:
            Busy(now, timing_.idCheck);
            if (config_.Has(Fault::IdCheckHangs)) stuck_ = true;
            if (!connected_) {
                Fail(Error::NoTarget, false);
            } else if (!std::equal(input_.begin(), input_.end(), config_.targetId.begin())) {
                Fail(Error::IdMismatch, false);
            } else {
                Status(ok);
                ExpectBytes(Expect::Command, 0);
            }
            break;
        case Expect::SettingsBlock: {
            const bool withData = command_ == plink::kCmdStoreData;
            Busy(now, timing_.settingsStore + (withData ? timing_.storeErase : base::Duration{0}));
            // Both refusals come before anything is copied, so the stored settings and file
            // survive them. Unlike in the blocks that follow, the error code is also sent as the
            // status byte.
            if (config_.Has(Fault::CrcError) ||
                FirmwareCrc16(input_.data() + plink::kCrcWordSize,
                              plink::InfoRecord::kSettingsSize) != Le16(input_.data())) {
                Fail(Error::CommunicationCrc, true);
            } else if (withData && config_.Has(Fault::StoreErase)) {
                Fail(Error::StoreErase, true);
            } else {
                std::copy(input_.begin() + plink::kCrcWordSize, input_.end(),
                          store_.record.bytes.begin());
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
                            withData ? plink::kLoadHeaderBlockSize : 0);
            }
            break;
        }
        case Expect::LoadHeader:
            Busy(now, timing_.loadHeader);
            if (config_.Has(Fault::CrcError) ||
                FirmwareCrc16(input_.data() + plink::kCrcWordSize,
                              plink::InfoRecord::kLoadHeaderSize) != Le16(input_.data())) {
                Fail(Error::CommunicationCrc, false);
            } else {
                // The header is set aside until CommitLoad, so a load that breaks off leaves that
                // part of the store's record erased.
                std::copy(input_.begin() + plink::kCrcWordSize, input_.end(), loadHeader_.begin());
                pagesExpected_ = Le16(loadHeader_.data() + plink::InfoRecord::kHeaderPageCount);
                loadPages_.clear();
                Status(ok);
                if (pagesExpected_ == 0) {
                    // No page and no 'H' follow: the verdict comes at once.
                    EndLoad(ok);
                } else {
                    ExpectBytes(Expect::PagePacket, plink::kPagePacketSize);
                }
            }
            break;
        case Expect::PagePacket:
            Busy(now, timing_.pageWrite);
            if (config_.Has(Fault::CrcError) || config_.Has(Fault::PageCrcError) ||
                FirmwareCrc16(input_.data() + plink::kCrcWordSize,
                              plink::kPagePacketSize - plink::kCrcWordSize) !=
                    Le16(input_.data())) {
                Fail(Error::CommunicationCrc, false);
            } else if (config_.Has(Fault::StoreWrite)) {
                Fail(Error::StoreWrite, false);
            } else {
                StoredPage page;
                page.number = Le16(input_.data() + plink::kCrcWordSize);
                std::copy(input_.begin() + plink::kCrcWordSize + plink::kPageNumberSize,
                          input_.end(), page.data.begin());
                // Pages are kept in order of arrival, without a check on their numbers, and no
                // status is sent for them.
                loadPages_.push_back(page);
                if (loadPages_.size() == pagesExpected_) {
                    ExpectBytes(Expect::EndOfData, 1);
                } else {
                    ExpectBytes(Expect::PagePacket, plink::kPagePacketSize);
                }
            }
            break;
        case Expect::EndOfData:
            Busy(now, timing_.endOfData);
            if (input_[0] != plink::kCmdEndOfData) {
                Fail(Error::CommunicationCrc, false);
                break;
            }
            EndLoad(ok);
            break;
        case Expect::EraseBlock:
            EraseBlock(now);
            break;
        case Expect::ReadPageNumber:
            AnswerReadPage(now);
            break;
        case Expect::Command:
        case Expect::Ignore:
        case Expect::SelfTest:
            break;
    }
}

// A refusal here is only a status of 0x01: errorCode_ stays unset and the next command is taken,
// unlike after Fail.
void VirtualProgrammer::EndLoad(uint8_t ok) {
    if (config_.Has(Fault::LoadRefused)) {
        // Every page was taken, yet the load is refused: the store keeps no file.
        loadPages_.clear();
        Status(0x01);
    } else {
        CommitLoad();
        Status(ok);
    }
    ExpectBytes(Expect::Command, 0);
}

void VirtualProgrammer::SelfTestCommand(uint8_t command, base::TimePoint now) {
    const SelfTestFirmware::Step step = selfTest_.Command(command, config_.selfTest);
    selfTestChanged_ = true;
    // A step without busy time must skip Busy, because with StuckBusy any call to it holds the
    // busy bit.
    if (step.busy.count()) Busy(now, step.busy);
    if (step.erasedFlash) {
        // The store lives in the on-board flash: a full erase leaves it empty.
        store_ = Store{};
        storeChanged_ = true;
    }
    if (step.answers) Status(step.reply);
}

void VirtualProgrammer::CommitLoad() {
    std::copy(loadHeader_.begin(), loadHeader_.end(),
              store_.record.bytes.begin() + plink::InfoRecord::kLoadHeaderOffset);
    store_.pages = std::move(loadPages_);
    loadPages_.clear();
    storeChanged_ = true;
}

size_t VirtualProgrammer::Send(uint8_t* buffer, size_t count, base::TimePoint now) {
    if (WithoutFirmware()) return 0;
    AdvanceEpv(now);
    Promote(now);
    size_t n = 0;
    while (n < count && !output_.empty()) {
        buffer[n++] = output_.front();
        output_.pop_front();
    }
    return n;
}

size_t VirtualProgrammer::Pending(base::TimePoint now) {
    if (WithoutFirmware()) return 0;
    AdvanceEpv(now);
    Promote(now);
    return output_.size();
}

// Changes nothing, and leaves `at` alone when it returns false. Bytes already in output_ do not
// count, and the time given may already have passed.
bool VirtualProgrammer::NextAnswerAt(base::TimePoint& at) const {
    if (stuck_ || WithoutFirmware()) return false;
    if (!answer_.empty()) {
        at = busyUntil_;
        return true;
    }
    if (EpvRunning()) {
        at = epv_.next;  // the next progress byte, or the end of the run
        return true;
    }
    return false;
}

void VirtualProgrammer::Flush(bool transmit, bool receive) {
    (void)transmit;  // nothing waits to be sent: every write reaches the firmware at once
    // An answer still waiting in answer_ survives and arrives when its time comes.
    if (receive) output_.clear();
}

void VirtualProgrammer::SetLines(const plink::FlowControl& lines, base::TimePoint now) {
    if (WithoutFirmware()) return;
    // Steps due by this moment must run first, since a reset below ends the run and their writes
    // would be lost.
    AdvanceEpv(now);
    // Acts on the change of the line, so holding reset does nothing more. store_, target_ and
    // their change flags are kept, while the error, the connection and unread answers go.
    if (lines.Reset() && !inReset_) {
        inReset_ = true;
        epv_.stage = EpvStage::Idle;  // a reset stops a run where it stands
        online_ = false;
        stuck_ = false;
        taken_ = false;
        connected_ = false;
        pageReads_ = 0;
        errorCode_ = -1;
        answer_.clear();
        output_.clear();
        loadPages_.clear();
        ExpectBytes(Expect::Command, 0);
    } else if (!lines.Reset() && inReset_) {
        inReset_ = false;
        // Assigned, not added through Busy: busy time left from before the reset no longer counts.
        busyUntil_ = now + timing_.boot;
        if (config_.Has(Fault::ResetFail)) stuck_ = true;
    }
    // Each rise of the line sends one byte. It goes straight to output_, without busy time, and
    // the code stays set, so another rise sends it again.
    if (lines.ErrorRequest() && !errorRequest_ && errorCode_ >= 0 &&
        !config_.Has(Fault::ErrorUnreadable)) {
        output_.push_back(config_.Has(Fault::ErrorCodeZero) ? plink::CodeOf(Error::None)
                                                            : static_cast<uint8_t>(errorCode_));
    }
    // Stored even with no error pending: a line that was already high when the error came must
    // fall and rise again to fetch the code.
    errorRequest_ = lines.ErrorRequest();
}

uint8_t VirtualProgrammer::ModemStatus(base::TimePoint now) {
    // The status inputs rest high while no firmware drives them: busy, no error.
    if (WithoutFirmware()) return plink::kBusyBit | plink::kErrorBit;
    AdvanceEpv(now);
    Promote(now);
    const bool busy = inReset_ || stuck_ || now < busyUntil_;
    // The error bit is inverted: set means no error. It drops as soon as a code is set, even while
    // busy.
    return static_cast<uint8_t>((busy ? plink::kBusyBit : 0) |
                                (errorCode_ >= 0 ? 0 : plink::kErrorBit));
}

// Erase-Program-Verify from the store. The run is computed lazily: every call
// first catches up with the steps that fell due since the last one, so it runs
// the same whether the PC polls every millisecond or not at all for a while.
void VirtualProgrammer::StartEpv(base::TimePoint now) {
    Busy(now, timing_.epvStart);
    ExpectBytes(Expect::Ignore, 0);  // nothing more is taken until the next reset
    const auto& record = store_.record;
    // Erased flash reads FF, so either byte at FF means that no file is stored. Setting errorCode_
    // is enough here, as input is already ignored.
    if (record.TypeCode() == 0xFF || record.bytes[plink::InfoRecord::kFileSize] == 0xFF) {
        errorCode_ = plink::CodeOf(Error::NothingStored);
        return;
    }
    // With the default timing and no earlier busy time, the first step is due after 5 + 50 = 55
    // ms. A percent of -1 makes even 0 count as a new value to send.
    epv_ = Epv{EpvStage::Connect, std::max(now, busyUntil_) + timing_.epvConnect, 0, -1};
}

// EpvStep moves the due time on from its old value, not from now, so a late call runs each missed
// step in turn until the run catches up or goes idle.
void VirtualProgrammer::AdvanceEpv(base::TimePoint now) {
    while (EpvRunning() && !inReset_ && !stuck_ && epv_.next <= now) EpvStep();
}

void VirtualProgrammer::EpvFail(Error code) {
    epv_.stage = EpvStage::Idle;
    errorCode_ = plink::CodeOf(code);
}

void VirtualProgrammer::Progress(uint8_t byte) {
    if (config_.Has(Fault::Garbage)) {
        // Bytes that mean nothing: neither a percentage nor "erasing".
        garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(plink::kEpvErasing + 1 +
                                    (garbageSeed_ >> 16) % (0xFF - plink::kEpvErasing));
    }
    output_.push_back(byte);
}

uint8_t VirtualProgrammer::TargetByte(size_t address) const {
    return address < target_.size() ? target_[address] : 0xFF;
}

// One call does one step. Paths that return have sent their own byte or ended the run; those that
// break go on to the percentage at the end.
void VirtualProgrammer::EpvStep() {
    const auto& record = store_.record.bytes;
    const size_t pages = store_.pages.size();
    switch (epv_.stage) {
        case EpvStage::Idle:
            return;
        case EpvStage::Connect: {
            // As 'C' and 'U' do it, with the product, power and ID code stored.
            const uint8_t power = record[plink::InfoRecord::kPowerCode];
            const bool output = power == plink::kPower3V || power == plink::kPower5V;
            if (config_.target.empty()) return EpvFail(Error::NoTarget);
            if (config_.Has(Fault::ShortCircuit)) return EpvFail(Error::ShortCircuit);
            if (!output && config_.targetPower == 0) return EpvFail(Error::TargetNotPowered);
            if (output && config_.targetPower != 0 && config_.targetPower != power)
                return EpvFail(Error::PowerMismatch);
            if (config_.Has(Fault::TargetBaud)) return EpvFail(Error::TargetBaudRate);
            if (!std::equal(config_.targetId.begin(), config_.targetId.end(),
                            record.begin() + plink::InfoRecord::kIdCode)) {
                return EpvFail(Error::IdMismatch);
            }
            Progress(plink::kEpvErasing);
            if (config_.Has(Fault::EpvStall)) {
                epv_.stage = EpvStage::Idle;  // never heard of again
                return;
            }
            epv_.stage = EpvStage::Erase;
            epv_.next += timing_.epvErase;
            return;
        }
        case EpvStage::Erase:
            if (config_.Has(Fault::TargetErase)) return EpvFail(Error::TargetErase);
            // An empty vector stands for a wholly erased chip, as TargetByte returns FF past its
            // end.
            target_.clear();
            targetChanged_ = true;
            // With no pages the run goes to Verify at the same due time: 0 percent is sent, then
            // the end byte.
            epv_.stage = pages ? EpvStage::Program : EpvStage::Verify;
            epv_.next += pages ? timing_.epvPage : base::Duration{0};
            break;
        case EpvStage::Program: {
            if (epv_.page == pages / 2 && config_.Has(Fault::TargetProgram))
                return EpvFail(Error::TargetProgram);
            if (epv_.page == pages / 2 && config_.Has(Fault::TargetLost))
                return EpvFail(Error::TargetLost);
            const StoredPage& page = store_.pages[epv_.page];
            // The number is not checked against targetMemory_, as a 'P' page is. A plain copy will
            // do below, because the chip was just erased.
            const size_t at = size_t{page.number} * plink::kPageBytes;
            if (target_.size() < at + plink::kPageBytes)
                target_.resize(at + plink::kPageBytes, 0xFF);
            std::copy(page.data.begin(), page.data.end(), target_.begin() + static_cast<long>(at));
            // One bad cell: the first of the first page, or the last of the last.
            if (epv_.page == 0 && config_.Has(Fault::TargetVerify)) target_[at] ^= 0x01;
            if (epv_.page + 1 == pages && config_.Has(Fault::TargetVerifyLast))
                target_[at + 255] ^= 0x80;
            targetChanged_ = true;
            if (++epv_.page == pages) {
                epv_.stage = EpvStage::Verify;
                epv_.page = 0;
                epv_.next += timing_.epvVerifyPage;
            } else {
                epv_.next += timing_.epvPage;
            }
            break;
        }
        case EpvStage::Verify: {
            // The end is a step of its own after the last page, so one more epvVerifyPage passes
            // before kEpvDone is sent.
            if (epv_.page == pages) {
                epv_.stage = EpvStage::Idle;
                Progress(plink::kEpvDone);
                return;
            }
            const StoredPage& page = store_.pages[epv_.page];
            for (size_t i = 0; i < page.data.size(); ++i) {
                if (TargetByte(size_t{page.number} * plink::kPageBytes + i) != page.data[i])
                    return EpvFail(Error::ProgramVerify);
            }
            ++epv_.page;
            epv_.next += timing_.epvVerifyPage;
            break;
        }
    }
    // Programming counts four parts of the work per page, reading back one;
    // 100 is kept for the end of a good run.
    const size_t done = epv_.stage == EpvStage::Program ? 4 * epv_.page : 4 * pages + epv_.page;
    const int percent =
        pages ? static_cast<int>(std::min<size_t>(99, done * 100 / (5 * pages))) : 0;
    // With many pages several share one percentage, and only a change is sent; with few,
    // percentages are skipped.
    if (percent != epv_.percent) {
        epv_.percent = percent;
        Progress(static_cast<uint8_t>(percent));
    }
}

}  // namespace sim
