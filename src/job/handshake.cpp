/*
 * Decides whether a programmer's store still holds what a job loaded into it, and whether a board
 * ID may be used. ReadJournalFacts goes through the journal once and gathers the latest store
 * change per programmer and the boards that passed. WhyStoreLacksJob then sets the store's
 * information record against the job and against those facts, so the facts must have been read for
 * the serial number it is given. The refusals are texts, and an empty text means yes.
 */
#include "job/handshake.h"

#include <regex>

#include "operations/settings.h"

namespace job {

namespace {

bool IsBoardRun(const journal::Record& r) {
    return r.operation == "epv" || r.operation == "program";
}

// The length 2 is needed: without it the set would end at the NUL and hold only the blank. Blanks
// and NULs inside the text stay.
std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// What the store shows, for the operator.
std::string Described(const std::string& title, uint32_t size, uint32_t pages,
                      const std::string& stamp) {
    return (title.empty() ? std::string("an image without a name") : title) + ", " +
           std::to_string(size) + " bytes, " + std::to_string(pages) +
           (pages == 1 ? " page" : " pages") + ", stamp " + stamp;
}

std::string JobText(const journal::JobRef& job) {
    return "job " + job.name + " revision " + job.revision;
}

}  // namespace

// "out/blinky.v2.mot" gives "blinky.v2", as only the last extension goes. A dot in front, as in
// ".mot", is part of the name. The cut at 16 matches the title width WhyStoreLacksJob takes from
// the store.
std::string StoredTitle(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name.substr(0, 16);
}

std::string WhyBoardIdRefused(const Job& job, const std::string& id) {
    if (id.empty()) return "the board ID is empty";
    if (id.size() > kMaxBoardIdLength)
        return "the board ID is longer than " + std::to_string(kMaxBoardIdLength) + " characters";
    // Bytes from 0x80 up are refused whether char is signed or not: they are either below 0x20 as
    // negative numbers or above 0x7E.
    for (const char c : id) {
        if (c < 0x20 || c > 0x7E) return "the board ID holds a character that is not printable";
    }
    if (id.front() == ' ' || id.back() == ' ') return "the board ID begins or ends with a blank";
    if (job.board && !job.board->pattern.empty()) {
        // The pattern was checked when the job was opened; a pattern std::regex
        // gives up on refuses the ID rather than passing it.
        try {
            // regex_match needs the whole ID to fit: the pattern "[0-9]{4}" takes "1234" and
            // refuses "A1234".
            if (!std::regex_match(id, std::regex(job.board->pattern, std::regex::ECMAScript)))
                return "the board ID does not match the job's pattern " + job.board->pattern;
        } catch (const std::regex_error&) {
            return "the board ID could not be matched against the job's pattern";
        }
    }
    return {};
}

JournalFacts ReadJournalFacts(const std::filesystem::path& journal, const std::string& jobSha256,
                              const std::set<std::string>& serials,
                              const std::set<std::string>& boards) {
    JournalFacts facts;
    // Most lines are the runs of the station's programmers: only a load or a
    // self-test of one of these programmers, or a line naming one of these
    // boards, is read at all.
    std::vector<std::string> serialPairs, boardPairs;
    // The pairs are searched for in the raw line, before it is parsed. They must therefore be
    // spelled as the journal writes them, which is why JsonPair makes them.
    for (const auto& serial : serials) serialPairs.push_back(journal::JsonPair("serial", serial));
    for (const auto& board : boards) boardPairs.push_back(journal::JsonPair("board", board));
    const std::string load = journal::JsonPair("operation", "load");
    const std::string selftest = journal::JsonPair("operation", "selftest");
    const auto any = [](std::string_view line, const std::vector<std::string>& pairs) {
        for (const auto& pair : pairs) {
            if (line.find(pair) != std::string_view::npos) return true;
        }
        return false;
    };
    journal::RecordSink sink{
        [&](journal::Record&& r, std::uint64_t) {
            // A later record replaces an earlier one, so the last one read stays. Failed runs are
            // kept too: a failed load must hide the good one before it, or the store would pass
            // for loaded.
            if ((r.operation == "load" || r.operation == "selftest") && serials.count(r.serial)) {
                facts.lastStoreChange[r.serial] = std::move(r);
                return;
            }
            // A pass counts only for the job with this digest, so a board that passed another
            // revision is not reported as done.
            if (IsBoardRun(r) && r.result_code == 0 && r.job && r.job->sha256 == jobSha256 &&
                boards.count(r.board))
                facts.boardsPassed.insert(r.board);
        },
        [&](std::string warning) { facts.warnings.push_back(std::move(warning)); },
        {}};
    // A coarse sieve on the text. It may let through a line that merely contains the pairs, as the
    // record callback looks at the parsed fields again; it must not hold back a line that callback
    // would want.
    sink.wanted = [&](std::string_view line) {
        const bool storeChange = line.find(load) != std::string_view::npos ||
                                 line.find(selftest) != std::string_view::npos;
        return (storeChange && any(line, serialPairs)) || any(line, boardPairs);
    };
    const journal::ReadResult read = journal::Read(journal, 0, sink);
    // What was gathered up to then stays in facts, so a caller has to look at unreadable first, as
    // WhyStoreLacksJob does.
    if (read.unreadable) {
        facts.unreadable = true;
        facts.unreadableWhy = read.warnings.empty() ? "it can not be read" : read.warnings.back();
    }
    return facts;
}

std::string WhyStoreLacksJob(const Job& job, const std::string& serial,
                             const plink::InfoRecord& store, const JournalFacts& facts) {
    using plink::InfoRecord;
    // Comes before any field is put into words, because fields with these values describe no
    // image.
    if (store.TypeCode() == 0xFF || store.bytes[InfoRecord::kProductNumber] == 0xFF ||
        store.FileSize() == 0xFFFFFFFF)
        return "holds no image";
    const std::string text = store.ProductText();
    // The product text is 12 characters of product name followed by 16 of title, both filled up at
    // the end.
    const std::string product = Trimmed(text.substr(0, 12));
    const std::string title = Trimmed(text.size() > 12 ? text.substr(12, 16) : "");
    const std::string stamp = journal::StampText(store.ModifyTime());
    const std::string held = Described(title, store.FileSize(), store.PageCount(), stamp);
    // From here on each refusal could rest on the journal in the end, so an unreadable one refuses
    // the store even if all it shows fits the job.
    if (facts.unreadable)
        return "holds " + held + "; the journal that would tell its content can not be read (" +
               facts.unreadableWhy + ")";
    if (product != job.product)
        return "holds " + held + " for product " + product + ", not the job's " + job.product;
    if (store.bytes[InfoRecord::kPowerCode] != job.power)
        return "holds " + held + " with another power output than the job's";
    // CheckJob accepts only a complete ID code, so for a checked job the loop compares the whole
    // code.
    const operations::IdInput id = operations::ParseIdInput(job.idCode, false);
    for (size_t i = 0; i < id.bytes.size(); ++i) {
        if (store.bytes[InfoRecord::kIdCode + i] != id.bytes[i])
            return "holds " + held + " with another ID code than the job's";
    }
    // A programmer without a serial number can not be found in the journal, and its store is
    // refused for that.
    const auto last = facts.lastStoreChange.find(serial);
    if (serial.empty() || last == facts.lastStoreChange.end())
        return "holds " + held + "; no load of it is recorded on this station";
    const journal::Record& r = last->second;
    // Asked before the result code: a self-test rules the store out whether it passed or failed.
    if (r.operation != "load")
        return "holds " + held + "; a self-test ran on it since its last load";
    if (r.result_code != 0) return "its last load failed: " + r.result_text;
    if (!r.job) return "holds " + held + ", loaded without a job";
    // The digest decides, not the name. A job made again under the same name and revision has
    // another digest, and the added words keep the message from seeming to contradict itself.
    if (r.job->sha256 != job.sha256) {
        const bool sameName = r.job->name == job.name;
        return "holds " + held + ", loaded from " + JobText(*r.job) +
               (sameName && r.job->revision == job.revision ? " (another job of that name)" : "");
    }
    // The store must show exactly what that load left: anything else was put there
    // since, by a hand this journal does not know.
    if (!r.image || StoredTitle(r.image->name) != title || r.image->size != store.FileSize() ||
        r.image->pages != store.PageCount() || r.image->stamp != stamp ||
        r.image->sha256 != job.image.sha256)
        return "holds " + held + ", not what this station last loaded from this job";
    return {};
}

}  // namespace job
