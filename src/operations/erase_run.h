#pragma once
// Erasing chosen blocks of the connected target: one 'E' per block, its answer
// polled on ticks of 100 ms. The Erase dialog runs the steps on its timer 131
// and shows the ending; kvz runs them on its own loop. Neither reads the other's
// texts: how the run ended, per block and as a whole, is in `EraseResult`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "link/link_control.h"
#include "operations/console_state.h"
#include "operations/outcome.h"

namespace operations {

// What is chosen: the product's blocks in the order MCUType.mcu lists them (the
// order they are erased in), and which of them to erase.
struct EraseRequest {
    plink::BridgeHandle programmer{};
    std::string product;  // for the record, as the link state holds it
    struct Block {
        std::string name;   // "Block A"
        uint16_t page = 0;  // its start page
        bool chosen = false;
    };
    std::vector<Block> blocks;
};

enum class BlockResult { NotChosen, NotTried, Erased, NotSent, Failed };

// How the run ended. `ending` tells apart a run that went through every block
// (`Completed`, with `NotSent` blocks or none) from one stopped at a block.
struct EraseResult {
    enum class End { None, Completed, ProgrammerError, Refused, TimeOut };
    End end = End::None;
    Outcome outcome;
    std::vector<BlockResult> blocks;  // one per request block
    bool journalLost = false;
    std::string journalWhy;  // why the record could not be written
};

class EraseRun {
public:
    static constexpr int kTickMs = 100;
    // `countdown()` when the next erase command is due, and the ticks a block has
    // to answer.
    static constexpr int kSendNext = 1000;
    static constexpr int kAnswerTicks = 100;

    // The record's times come from `clock`.
    EraseRun(plink::Link& link, ConsoleState& console, EraseRequest request, base::Clock& clock);

    // Begins the record; the first tick sends the first chosen block's 'E'.
    void Start();
    // One tick. `onSending(i)` before block i's command goes out, `onErased(i)`
    // when its status 0 came.
    void Tick();
    std::function<void(int)> onSending;
    std::function<void(int)> onErased;

    bool Running() const { return running_; }
    int index() const { return index_; }
    int countdown() const { return countdown_; }
    const EraseResult& result() const { return result_; }
    const EraseRequest& request() const { return request_; }

    // After a stop at a block, once the failure was shown: the reset that ends it.
    void ResetAfterStop();
    // Writes the run's record: its result, or "stopped before its end" for a
    // run still going. Once; false when it could not be written.
    bool CloseRecord();

private:
    void SendNext();
    void AwaitAnswer();
    void Stop(EraseResult::End end, std::string reason);

    plink::Link& link_;
    ConsoleState& console_;
    base::Clock& clock_;
    EraseRequest request_;
    EraseResult result_;
    std::optional<journal::Entry> record_;
    bool running_ = false;
    int index_ = 0;
    int countdown_ = kSendNext;
};

// kvz's erase: connect, every step of the run on `link.clock` until it ends or
// `interrupted()` says stop (looked at after each tick), and the resets that end
// an erase. Without a connect the result is `NoProgrammer`-less `Failed` with no
// block tried.
EraseResult EraseBlocks(plink::Link& link, ConsoleState& console, EraseRequest request,
                        const std::function<bool()>& interrupted);

}  // namespace operations
