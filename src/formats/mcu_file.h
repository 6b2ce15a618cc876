#pragma once
// "MCUType.mcu": the products the console can handle. Only lines that start
// with ":" are product lines; every other line is a heading or a comment. The
// file is read afresh from the start by every operation.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/product_line.h"
#include "formats/result.h"

namespace formats {

inline constexpr const char* kMcuFileName = "MCUType.mcu";
inline constexpr size_t kMaxMcuLine = 4096;

struct GroupNode {
    std::string name;                 // 10 characters as in the file
    std::vector<std::string> series;  // 10 characters each
};

// Group nodes with their series in file order: a group or series name that
// differs from the previous product line's starts a new node.
Result<std::vector<GroupNode>> ReadTreeEntries(const std::string& path);

struct ProductEntry {
    std::string name;            // 12 characters
    std::string memorySizeText;  // 8 characters
};

struct NodeProducts {
    bool isGroup = false;  // the node is a group: no products are listed
    std::vector<ProductEntry> products;
};

// The products of a tree node, nodeText padded to 10 characters.
Result<NodeProducts> ProductsOfNode(const std::string& path, std::string_view nodeText);

// The first product line whose product name equals productName (12 characters).
Result<std::optional<ProductLine>> FindProduct(const std::string& path,
                                               std::string_view productName);

// Every product line, in file order.
Result<std::vector<ProductLine>> ReadProductLines(const std::string& path);

// text blank padded (or cut) to width, as names are compared in the file.
std::string PadField(std::string_view text, size_t width);

// The same for a file name: a UTF-8 character that does not fit whole is left
// out, never cut in two (the blanks make up the width).
std::string PadNameField(std::string_view text, size_t width);

// How many times this process has opened a product file (every reader of one
// opens it in one place): a test compares it before and after a command.
uint64_t ProductFileOpens();

// "MCUType.mcu" read once and asked many times: its product lines are kept from
// the first question on, so that a command serving several programmers reads
// the file once. A question answers as FindProduct would: a product found before
// a line the reader refuses is found. Shared between threads.
class ProductCatalog {
public:
    explicit ProductCatalog(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // `productName` blank padded to the field's width, as FindProduct takes it.
    Result<std::optional<ProductLine>> Find(std::string_view productName);

private:
    std::string path_;
    std::mutex mutex_;
    bool read_ = false;
    std::vector<ProductLine> lines_;  // up to the first line refused
    std::optional<Error> refused_;
};

}  // namespace formats
