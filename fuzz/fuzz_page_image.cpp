// The page image reader on any image file beside a fixed S-record file: no
// crash; an image is reused only when it is byte for byte the one a conversion
// of that file makes, the intact one always is; whatever is on disk, the pages
// prepared for sending are the conversion's.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/page_conversion.h"
#include "formats/page_image.h"
#include "work_folder.h"

namespace {

// Three pages, one of them filled only in part, and a gap between them.
constexpr const char* kSource =
    "S00E000068656C6C6F2E6D6F7420201F\r\n"
    "S21400000000112233445566778899AABBCCDDEEFFF3\r\n"
    "S2140000100123456789ABCDEF0123456789ABCDEF5B\r\n"
    "S2140001F0FFEEDDCCBBAA9988776655443322110002\r\n"
    "S214000200000102030405060708090A0B0C0D0E0F71\r\n"
    "S804000000FB\r\n";
// 2026-01-02 03:04:05 UTC, so that the image in the seed corpus matches.
constexpr time_t kSourceTime = 1767323045;

std::string gSource;
std::string gImage;
std::string gConverted;  // the image a conversion of gSource makes

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC0", 1);
    tzset();
    const std::string folder = MakeWorkFolder("fuzz_page_image");
    gSource = folder + "firmware.mot";
    gImage = folder + formats::kPageImageFileName;
    const std::string text = kSource;
    WriteWholeFile(gSource, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const timespec times[2] = {{kSourceTime, 0}, {kSourceTime, 0}};
    if (utimensat(AT_FDCWD, gSource.c_str(), times, 0) != 0) std::abort();
    const std::string reference = folder + "reference.kvz";
    formats::Result<formats::SourceIdentity> identity = formats::ReadSourceIdentity(gSource);
    if (!identity || !formats::BuildPageImage(gSource, reference, *identity)) std::abort();
    gConverted = ReadWholeFile(reference);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteWholeFile(gImage, data, size);
    const std::string_view given(reinterpret_cast<const char*>(data), size);
    formats::Result<formats::ImageDecision> decision = formats::OpenPageImage(gSource, gImage);
    if (!decision || decision->reuse != (given == gConverted)) std::abort();
    {
        formats::Result<formats::PreparedImage> prepared =
            formats::PreparePageImage(gSource, gImage);
        if (!prepared || prepared->reused != decision->reuse) std::abort();
        // What would be sent: the header, then every page, as converted.
        std::string sent;
        formats::Result<formats::LoadHeader> header = prepared->reader.ReadHeader();
        if (!header) std::abort();
        sent.append(header->bytes.begin(), header->bytes.end());
        for (uint16_t i = 0; i < header->pageCount(); ++i) {
            formats::Result<formats::DecodedPage> page = prepared->reader.ReadNextPage();
            if (!page) std::abort();
            sent.push_back(static_cast<char>(page->bytes[0]));
            sent.push_back(static_cast<char>(page->bytes[1]));
            for (size_t b = 0; b < formats::kPageSize; ++b) {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                sent.push_back(kDigits[page->data()[b] >> 4]);
                sent.push_back(kDigits[page->data()[b] & 15]);
            }
        }
        if (gConverted.compare(0, gConverted.size() - formats::kTrailerSize, sent) != 0)
            std::abort();
    }
    // A rebuilt image is the conversion's, and its temporary is gone.
    if (ReadWholeFile(gImage) != gConverted ||
        formats::RemoveStalePageImageTemporaries(gImage) != 0)
        std::abort();
    return 0;
}
