/*
 * Reads the product file line by line and answers questions about its groups, series and products.
 * ForEachProductLine does the opening, the filtering and the error reports, while the callers pass
 * a visitor that collects or compares and may stop the reading early. ProductCatalog runs the same
 * loop once and then searches the lines it kept, under a mutex. Names are compared as whole
 * fixed-width fields, so a caller pads its text with PadField before it asks.
 */
#include "formats/mcu_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "base/safe_file.h"
#include "formats/line_reader.h"

namespace formats {

namespace {

// unique_ptr calls this only for a file that was opened, so it needs no null check.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Only a count: no other data is published through it, which is why relaxed order is enough.
std::atomic<uint64_t> gProductFileOpens{0};

// Calls visit for each product line until it returns false.
Status ForEachProductLine(const std::string& path,
                          const std::function<bool(const ProductLine&)>& visit) {
    // Counted before the open, so an attempt that fails counts as well.
    gProductFileOpens.fetch_add(1, std::memory_order_relaxed);
    std::string why;
    std::unique_ptr<std::FILE, FileCloser> file(base::OpenRegularFile(path, &why));
    if (!file) return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be opened: " + why};
    LineReader reader(file.get(), kMaxMcuLine);
    // One object serves all lines: file is set once, text and line change with each product line.
    // A visitor that wants to keep a line must copy it.
    ProductLine product;
    product.file = path;
    std::string_view line;
    bool any = false;
    for (;;) {
        switch (reader.Read(line)) {
            case LineReader::Next::kEnd:
                // An empty or truncated file would read as a tree without products.
                if (!any)
                    return Error{ErrorKind::kBadContent, path, 0, "the file holds no product line"};
                return Ok();
            case LineReader::Next::kReadFailed:
                // The line that could not be read is the one after the last line counted, hence +
                // 1.
                return Error{ErrorKind::kReadFailed, path, reader.lineNumber() + 1,
                             "the file cannot be read"};
            case LineReader::Next::kTooLong:
                // A long comment does no harm; a product line that long is no product line.
                if (!line.empty() && line[0] == ':') {
                    return Error{ErrorKind::kBadContent, path, reader.lineNumber(),
                                 "the product line is longer than " + std::to_string(kMaxMcuLine) +
                                     " characters"};
                }
                continue;
            case LineReader::Next::kLine:
                if (line.empty() || line[0] != ':') continue;
                product.text.assign(line);
                product.line = reader.lineNumber();
                any = true;
                // Stopping early is a success. The rest of the file stays unread, so a fault
                // further down is not reported.
                if (!visit(product)) return Ok();
                continue;
        }
    }
}

}  // namespace

// "AB" at width 4 gives "AB" and two blanks; "ABCDE" gives "ABCD".
std::string PadField(std::string_view text, size_t width) {
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    return field;
}

// With "a" and a two-byte character at width 2, cut starts at 2 on a continuation byte, backs off
// to 1, and the result is "a" and one blank.
std::string PadNameField(std::string_view text, size_t width) {
    size_t cut = std::min(width, text.size());
    // Back off over continuation bytes (10xxxxxx) to the start of the cut character.
    if (cut < text.size()) {
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    return PadField(text.substr(0, cut), width);
}

Result<std::vector<GroupNode>> ReadTreeEntries(const std::string& path) {
    std::vector<GroupNode> groups;
    std::string lastGroup;
    std::string lastSeries;
    bool first = true;
    Status status = ForEachProductLine(path, [&](const ProductLine& product) {
        // first forces a node for the opening line whatever its names are, so groups.back() below
        // has a group to refer to.
        if (first || product.group() != lastGroup) {
            groups.push_back(GroupNode{std::string(product.group()), {}});
        }
        if (first || product.series() != lastSeries) {
            groups.back().series.emplace_back(product.series());
        }
        first = false;
        lastGroup = product.group();
        lastSeries = product.series();
        return true;
    });
    if (!status) return status.error();
    return groups;
}

Result<NodeProducts> ProductsOfNode(const std::string& path, std::string_view nodeText) {
    NodeProducts answer;
    Status status = ForEachProductLine(path, [&](const ProductLine& product) {
        // A group name wins over a series of the same name: products gathered from earlier lines
        // are dropped and the reading ends.
        if (product.group() == nodeText) {
            answer.isGroup = true;
            answer.products.clear();
            return false;
        }
        if (product.series() == nodeText) {
            answer.products.push_back(
                {std::string(product.productName()), std::string(product.memorySizeText())});
        }
        return true;
    });
    if (!status) return status.error();
    return answer;
}

Result<std::optional<ProductLine>> FindProduct(const std::string& path,
                                               std::string_view productName) {
    // Stays empty when no line matches, which is an answer and not an error.
    std::optional<ProductLine> found;
    Status status = ForEachProductLine(path, [&](const ProductLine& product) {
        if (product.productName() != productName) return true;
        found = product;
        return false;
    });
    if (!status) return status.error();
    return found;
}

Result<std::vector<ProductLine>> ReadProductLines(const std::string& path) {
    std::vector<ProductLine> lines;
    Status status = ForEachProductLine(path, [&](const ProductLine& product) {
        lines.push_back(product);
        return true;
    });
    if (!status) return status.error();
    return lines;
}

uint64_t ProductFileOpens() {
    return gProductFileOpens.load(std::memory_order_relaxed);
}

// The mutex is held through the file read, so threads that ask at the same time wait for one
// reading instead of each starting their own.
Result<std::optional<ProductLine>> ProductCatalog::Find(std::string_view productName) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!read_) {
        Status status = ForEachProductLine(path_, [this](const ProductLine& product) {
            lines_.push_back(product);
            return true;
        });
        if (!status) refused_ = status.error();
        // Set after a failure too: the error is kept and the file is not tried again.
        read_ = true;
    }
    for (const auto& line : lines_) {
        if (line.productName() == productName) return std::optional<ProductLine>(line);
    }
    if (refused_) return *refused_;
    return std::optional<ProductLine>();
}

}  // namespace formats
