#include "cli/side_by_side.h"

#include <cstdio>
#include <ostream>
#include <thread>
#include <utility>

#include "formats/srecord_reader.h"

namespace cli {

void PrefixedLines::Flush() {
    if (line_.empty()) return;
    std::lock_guard<std::mutex> hold(mutex_);
    to_ << prefix_ << line_ << (line_.back() == '\n' ? "" : "\n") << std::flush;
    line_.clear();
}

int PrefixedLines::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    // A redrawn progress line starts again with "\r": here each is a line of its own.
    if (c == '\r') {
        Flush();
        return c;
    }
    line_.push_back(static_cast<char>(c));
    if (c == '\n') Flush();
    return c;
}

int PrefixedLines::sync() {
    return 0;  // whole lines only; the rest goes out at the next line end
}

base::Answer SlotOperator::MessageBox(const base::Message& message) {
    if (message.icon == base::Icon::Error || message.icon == base::Icon::Warning)
        lastProblem_ = message.text.substr(0, message.text.find('\n'));
    return cli_.MessageBox(message);
}

namespace {
std::string PrefixOf(int line) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[%02d] ", line);
    return prefix;
}
}  // namespace

Slot::Slot(Context& parent, const FoundProgrammer& programmer, std::mutex& errMutex)
    : listed(programmer),
      errLines(parent.err, errMutex, PrefixOf(programmer.line)),
      err(&errLines),
      op(err, parent.yes),
      ctx({}, out, err) {
    ctx.json = parent.json;
    ctx.yes = parent.yes;
    ctx.programFolder = parent.programFolder;
    ctx.shareFolder = parent.shareFolder;
    ctx.simFolder = parent.simFolder;
    ctx.op = &op;
    ctx.clock = parent.clock;
    if (auto* shared = dynamic_cast<base::VirtualClock*>(parent.clock)) {
        ownClock = std::make_unique<base::VirtualClock>();
        ownClock->Advance(shared->Now());
        ctx.clock = ownClock.get();
    }
}

int MakeSlots(Context& ctx, const std::string& who, const ProgrammerList& list,
              std::mutex& errMutex, Slots& slots) {
    slots.clear();
    std::vector<FoundProgrammer> attached, chosen;
    {
        Session probe(ctx);
        if (const int r = probe.Devices(attached); r != kOk) return r;
    }
    if (const int r = ResolveProgrammerList(ctx.err, who, list, attached, chosen); r != kOk)
        return r;
    for (const auto& p : chosen) slots.push_back(std::make_unique<Slot>(ctx, p, errMutex));
    return kOk;
}

void RunSideBySide(Context& ctx, Slots& slots, const std::function<void(Slot&, size_t)>& step) {
    std::vector<std::thread> threads;
    threads.reserve(slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
        threads.emplace_back([&step, s = slots[i].get(), i] { step(*s, i); });
    for (auto& thread : threads) thread.join();
    for (auto& slot : slots) slot->errLines.Flush();
    if (auto* shared = dynamic_cast<base::VirtualClock*>(ctx.clock)) {
        for (const auto& slot : slots) {
            if (slot->ownClock && slot->ownClock->Now() > shared->Now())
                shared->Advance(slot->ownClock->Now() - shared->Now());
        }
    }
}

formats::Result<formats::PreparedImage> ShareImage(const std::string& imagePath,
                                                   const formats::PreparedImage& made) {
    formats::PreparedImage shared;
    shared.identity = made.identity;
    shared.reused = true;
    if (formats::Status opened = shared.reader.Open(imagePath); !opened) return opened.error();
    formats::Result<formats::ImageContents> read = formats::VerifyPageImage(shared.reader);
    if (!read) return read.error();
    if (read->sourceDigest != made.contents.sourceDigest ||
        read->header.bytes != made.contents.header.bytes ||
        read->pageNumbers != made.contents.pageNumbers)
        return formats::Error{formats::ErrorKind::kBadContent, imagePath, 0,
                              "the page image changed while it was being sent"};
    shared.contents = std::move(*read);
    return shared;
}

std::optional<formats::PreparedImage> PrepareSharedImage(Context& ctx, const std::string& who,
                                                         const std::string& file,
                                                         const std::string& imagePath) {
    formats::Error problem;
    switch (formats::CheckHeader(file, &problem)) {
        case formats::HeaderCheck::kCannotOpen:
            ctx.err << who << ": Can not open selected file! " << problem.Message() << "\n";
            return std::nullopt;
        case formats::HeaderCheck::kNotSRecord:
            ctx.err << who << ": Selected file is not mot file. " << problem.Message() << "\n";
            return std::nullopt;
        case formats::HeaderCheck::kOpened:
            break;
    }
    auto made = formats::PreparePageImage(file, imagePath);
    if (!made) {
        ctx.err << who << ": " << made.error().Message() << "\n";
        return std::nullopt;
    }
    return std::move(*made);
}

formats::Result<formats::PreparedImage> ImageContentsOf(const formats::PreparedImage& made) {
    formats::PreparedImage contents;
    contents.identity = made.identity;
    contents.reused = true;
    contents.contents = made.contents;
    return contents;
}

int SummarizeSlots(Context& ctx, const std::string& who, const Slots& slots) {
    int common = kOk;
    bool mixed = false;
    for (const auto& slot : slots) {
        if (slot->exit == kOk) continue;
        ctx.err << who << ": programmer " << PrefixOf(slot->listed.line).substr(1, 2) << " ("
                << slot->listed.usbSerial << ") failed: " << slot->reason << "\n";
        if (common == kOk)
            common = slot->exit;
        else if (common != slot->exit)
            mixed = true;
    }
    return mixed ? kFailed : common;
}

}  // namespace cli
