// The S-record reader on any input: no crash, and every page it gives is
// complete, numbered in ascending order.
#include <cstdlib>

#include "formats/page_conversion.h"
#include "formats/srecord_reader.h"
#include "memory_file.h"

namespace {

// A page is judged only when the next one begins, so the last page is left for Check.
class CheckingSink : public formats::PageSink {
public:
    void BeginPage(uint16_t pageNumber) override {
        // A whole page is 256 bytes at two digits each, hence 512; an equal page number fails too,
        // so no page may come twice.
        if (pages_ > 0 && (characters_ != 512 || pageNumber <= last_)) std::abort();
        ++pages_;
        last_ = pageNumber;
        characters_ = 0;
    }
    void Append(std::string_view hexText) override {
        // Text must follow a BeginPage and hold whole bytes, two digits each.
        if (pages_ == 0 || hexText.size() % 2 != 0) std::abort();
        characters_ += hexText.size();
    }
    void Check(uint32_t pageCount) const {
        if (pageCount != pages_ || (pages_ > 0 && characters_ != 512)) std::abort();
    }

private:
    uint32_t pages_ = 0;
    uint16_t last_ = 0;
    size_t characters_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    (void)formats::CheckHeader(file.path());
    (void)formats::FirstDataAddress(file.path());
    CheckingSink sink;
    formats::Result<uint16_t> pages = formats::ConvertSRecordFile(file.path(), sink);
    // A refused file may stop in the middle of a page, so the last page and the count are checked
    // only on success.
    if (pages) sink.Check(*pages);
    return 0;
}
