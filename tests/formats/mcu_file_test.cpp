/*
 * Checks the readers of the product table and the values computed from one product line.
 * ProductText lays out such a line at fixed columns; the constants kA to kC are either written to
 * a temporary file, for the tests that read trees, nodes and products, or wrapped by Product, for
 * the tests of sizes, memory map, block items and block values. The tests that damage a line by
 * index depend on those columns, so a change of layout has to reach them too. The last group reads
 * the shipped table once and holds the results of the same functions against each other.
 */
#include "formats/mcu_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "test_files.h"

namespace formats {
namespace {

// Product line from its fields; items are "name size start" triples of text.
std::string ProductText(char type, const std::string& group, const std::string& series,
                        const std::string& name, const std::string& memory,
                        const std::vector<std::array<std::string, 3>>& items) {
    // Two hexadecimal digits and the terminator need three of the four bytes. The count is
    // hexadecimal: 18 items are written as "12".
    char count[4];
    std::snprintf(count, sizeof count, "%02X", static_cast<unsigned>(items.size()));
    std::string text = std::string(":") + type + " " + PadField(group, 10) + PadField(series, 10) +
                       PadField(name, 12) + PadField(memory, 8) + count + " ";
    // An item takes 14 characters: a name of 2, a size padded to 4 and a start of 5, each followed
    // by a space. Name and start are not padded here, so callers must pass them at full width or
    // the items behind them shift.
    for (const auto& [itemName, size, start] : items)
        text += itemName + " " + PadField(size, 4) + " " + start + " ";
    return text;
}

// Wraps the text without any file. The line number 7 is arbitrary, but the tests look for it in
// the errors to see that a fault is reported at the product's own line.
ProductLine Product(const std::string& text) {
    return ProductLine{text, "test.mcu", 7};
}

// 4K of data flash in two blocks, then 128K of user ROM in four: 64K + 32K + 16K + 16K, rising
// from 0xE0000 to 0x100000.
const std::string kA = ProductText('2', "Grp One", "Ser A", "PART-A1", "128K+4K",
                                   {{"0A", "2K", "03000"},
                                    {"0B", "2K", "03800"},
                                    {"03", "64K", "E0000"},
                                    {"02", "32K", "F0000"},
                                    {"01", "16K", "F8000"},
                                    {"00", "16K", "FC000"}});
// Shares group and series with kA, so the two lines in a row make one series node with two
// products.
const std::string kA2 =
    ProductText('3', "Grp One", "Ser A", "PART-A2", "128K", {{"00", "128K", "E0000"}});
// No data flash, and a first user ROM block whose name has two digits, "10".
const std::string kB = ProductText('1', "Grp One", "Ser B", "PART-B1", "16K",
                                   {{"10", "8K", "0C000"}, {"00", "8K", "0E000"}});
const std::string kC =
    ProductText('4', "Grp Two", "Ser C", "PART-C1", "8K", {{"00", "8K", "FE000"}});

class McuFileTest : public formats_test::TempDir {
protected:
    // Writes the four products in the order kA, kA2, kB, kC. With comments, three lines that are
    // no products stand before kA, kA2 and kC and after kC, which moves the line numbers but must
    // not change what is read.
    std::string File(bool comments) {
        const std::string note = comments ? "; a comment\r\n\r\nheading without colon\r\n" : "";
        return Write("MCUType.mcu", note + kA + "\r\n" + note + kA2 + "\r\n" + kB + "\r\n" + note +
                                        kC + "\r\n" + note);
    }
};

TEST_F(McuFileTest, TreeIsTheSameWithAndWithoutComments) {
    for (bool comments : {false, true}) {
        Result<std::vector<GroupNode>> tree = ReadTreeEntries(File(comments));
        ASSERT_TRUE(tree.ok());
        ASSERT_EQ(tree->size(), 2u);
        // Node names keep the padding of their ten-character field; ProductsOfNode is given the
        // name in this same form.
        EXPECT_EQ((*tree)[0].name, "Grp One   ");
        EXPECT_EQ((*tree)[0].series, (std::vector<std::string>{"Ser A     ", "Ser B     "}));
        EXPECT_EQ((*tree)[1].name, "Grp Two   ");
        EXPECT_EQ((*tree)[1].series, (std::vector<std::string>{"Ser C     "}));
    }
}

// A line is joined only to the node made by the lines directly before it. Here Ser A, Ser B, Ser A
// gives three series nodes in one group, because kB stands between the two Ser A products.
TEST_F(McuFileTest, NameComingBackMakesASecondNode) {
    const std::string path = Write("MCUType.mcu", kA + "\n" + kB + "\n" + kA2 + "\n");
    Result<std::vector<GroupNode>> tree = ReadTreeEntries(path);
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ(tree->size(), 1u);
    EXPECT_EQ((*tree)[0].series.size(), 3u);
}

TEST_F(McuFileTest, GroupNodeListsNoProductsAndSeriesNodeListsItsProductsInOrder) {
    const std::string path = File(true);
    Result<NodeProducts> group = ProductsOfNode(path, PadField("Grp One", 10));
    // A group is told from an unknown name by isGroup alone: both succeed and both come with an
    // empty product list.
    ASSERT_TRUE(group.ok());
    EXPECT_TRUE(group->isGroup);
    EXPECT_TRUE(group->products.empty());

    Result<NodeProducts> series = ProductsOfNode(path, PadField("Ser A", 10));
    ASSERT_TRUE(series.ok());
    EXPECT_FALSE(series->isGroup);
    ASSERT_EQ(series->products.size(), 2u);
    EXPECT_EQ(series->products[0].name, "PART-A1     ");
    EXPECT_EQ(series->products[0].memorySizeText, "128K+4K ");
    EXPECT_EQ(series->products[1].name, "PART-A2     ");

    // A name that no line holds is not an error; errors are kept for files that cannot be read or
    // hold no products.
    Result<NodeProducts> none = ProductsOfNode(path, PadField("Nothing", 10));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->isGroup);
    EXPECT_TRUE(none->products.empty());
}

TEST_F(McuFileTest, FindProductComparesTheWholePaddedName) {
    const std::string path = File(true);
    Result<std::optional<ProductLine>> found = FindProduct(path, PadField("PART-B1", 12));
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->typeCode(), '1');
    // Lines are counted over the whole file, not over products: three note lines, kA on 4, three
    // more note lines, kA2 on 8, kB on 9.
    EXPECT_EQ((*found)->line, 9u);
    // Two ways to miss: the right name without its padding, and a padded name that is only the
    // beginning of a real one. Both give a successful result without a value.
    EXPECT_FALSE(FindProduct(path, "PART-B1")->has_value());
    EXPECT_FALSE(FindProduct(path, PadField("PART-B", 12))->has_value());
}

// A file that cannot serve is an error naming the file and why, for every
// reader: never an empty tree, and never a wait on a FIFO.
TEST_F(McuFileTest, FilesWithoutProductsAreErrorsThatSayWhy) {
    Write("empty.mcu", "");
    Write("notes.mcu", "; only comments\r\n\r\n");
    std::filesystem::create_directory(Path("folder.mcu"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // reader that simply opened the path would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(Path("fifo.mcu").c_str(), 0600), 0);
    const std::tuple<const char*, ErrorKind, const char*> cases[] = {
        {"none", ErrorKind::kCannotOpen, "No such file or directory"},
        {"folder.mcu", ErrorKind::kCannotOpen, "is a folder"},
        {"fifo.mcu", ErrorKind::kCannotOpen, "is a pipe (FIFO)"},
        {"empty.mcu", ErrorKind::kBadContent, "holds no product line"},
        {"notes.mcu", ErrorKind::kBadContent, "holds no product line"},
    };
    for (const auto& [name, kind, says] : cases) {
        // The braced list holds copies of the four errors, so they stay valid in the loop body
        // after the temporary results they came from are gone.
        for (const auto& error :
             {ReadTreeEntries(Path(name)).error(), ProductsOfNode(Path(name), "x").error(),
              FindProduct(Path(name), "x").error(), ReadProductLines(Path(name)).error()}) {
            EXPECT_EQ(error.kind, kind) << name;
            EXPECT_EQ(error.file, Path(name));
            EXPECT_NE(error.Message().find(says), std::string::npos) << error.Message();
        }
    }
}

TEST_F(McuFileTest, OverlongCommentIsSkippedButAnOverlongProductLineIsAnError) {
    // Three times the limit, so the rest of the comment has to be skipped up to its line end
    // before kA can be found on the next line.
    const std::string comment(kMaxMcuLine * 3, ';');
    Result<std::vector<GroupNode>> tree =
        ReadTreeEntries(Write("a.mcu", comment + "\n" + kA + "\n"));
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(tree->size(), 1u);
    Result<std::vector<GroupNode>> bad =
        ReadTreeEntries(Write("b.mcu", kA + std::string(kMaxMcuLine, ' ') + "\n"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().line, 1u);
}

TEST(MemorySizesTest, ParsesRomAndDataFlash) {
    struct Case {
        const char* text;
        uint32_t rom;
        std::optional<uint32_t> dataFlash;
    };
    // The sizes are counted in K, 1024 bytes. A missing data flash size (nullopt) differs from one
    // given as zero: "K+" yields 0, "+4K" yields none. The huge number stops at 0xFFFFFC00, which
    // is 4194303 * 1024, the largest whole K in 32 bits; wrapping around would have given
    // 0xDB9FFC00.
    for (const Case& c :
         {Case{"128K    ", 128 * 1024, std::nullopt}, Case{"64K+4K  ", 64 * 1024, 4 * 1024},
          Case{"512K+32K", 512 * 1024, 32 * 1024}, Case{" 8K", 8 * 1024, std::nullopt},
          Case{"+4K", 0, std::nullopt}, Case{"K+", 0, 0}, Case{"", 0, std::nullopt},
          Case{"99999999999K", 0xFFFFFC00u, std::nullopt}}) {
        const MemorySizes sizes = ParseMemorySizes(c.text);
        EXPECT_EQ(sizes.romSize, c.rom) << c.text;
        EXPECT_EQ(sizes.dataFlashSize, c.dataFlash) << c.text;
    }
}

TEST(MemoryMapTest, WithAndWithoutDataFlash) {
    // The starts come from the items, the lengths from the memory field: data flash 0x03000 + 4K =
    // 0x04000, user ROM 0xE0000 + 128K = 0x100000. The second argument is the user ROM start to
    // keep when no item supplies one, so 0x1234 must not show up here.
    const MemoryMap a = ComputeMemoryMap(Product(kA), 0x1234);
    EXPECT_EQ(a.dataFlashStart, 0x03000u);
    EXPECT_EQ(a.dataFlashEnd, 0x04000u);
    EXPECT_EQ(a.userRomStart, 0xE0000u);
    EXPECT_EQ(a.userRomEnd, 0x100000u);

    // Without a "+" part in the memory field both data flash bounds are 0, which stands for no
    // data flash.
    const MemoryMap b = ComputeMemoryMap(Product(kA2), 0x1234);
    EXPECT_EQ(b.dataFlashStart, 0u);
    EXPECT_EQ(b.dataFlashEnd, 0u);
    EXPECT_EQ(b.userRomStart, 0xE0000u);

    // No user ROM item: the start stays, the end is the ROM size alone.
    const MemoryMap c = ComputeMemoryMap(
        Product(ProductText('2', "G", "S", "P", "8K+2K", {{"0A", "2K", "03000"}})), 0x1234);
    EXPECT_EQ(c.userRomStart, 0x1234u);
    EXPECT_EQ(c.userRomEnd, 8u * 1024);
}

TEST(BlockItemsTest, ItemsAndDisplayNames) {
    Result<std::vector<BlockItem>> items = ReadBlockItems(Product(kA));
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items->size(), 6u);
    // The display name drops a leading zero, "0A" to "A" and "03" to "3", but keeps both digits of
    // "10" and "12".
    EXPECT_EQ((*items)[0].displayName, "Block A");
    // The item's name decides its kind: "0A" is data flash, "03" is user ROM.
    EXPECT_TRUE((*items)[0].isDataFlash);
    EXPECT_EQ((*items)[0].sizeText, "2K  ");
    EXPECT_EQ((*items)[0].startText, "03000");
    EXPECT_EQ((*items)[2].displayName, "Block 3");
    EXPECT_FALSE((*items)[2].isDataFlash);
    EXPECT_EQ((*items)[2].start, 0xE0000u);
    EXPECT_EQ((*items)[2].size, 64u * 1024);
    EXPECT_EQ(BlockDisplayName("0A"), "Block A");
    EXPECT_EQ(BlockDisplayName("10"), "Block 10");
    EXPECT_EQ(BlockDisplayName("12"), "Block 12");
    EXPECT_EQ(BlockDisplayName("03"), "Block 3");
}

TEST(BlockItemsTest, CountThatTheLineDoesNotHoldIsAnError) {
    std::string text = kB;
    // Columns 43 and 44 hold the count, so this changes "02" to "03" and leaves the items alone.
    text[44] = '3';  // three items counted, two present
    Result<std::vector<BlockItem>> items = ReadBlockItems(Product(text));
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().line, 7u);
    EXPECT_NE(items.error().what.find("holds 2 block items, its count says 3"), std::string::npos);
    text[44] = 'x';
    EXPECT_FALSE(ReadBlockItems(Product(text)).ok());
    // This line ends long before the count column, which has to give an error and not a product
    // without blocks.
    EXPECT_FALSE(ReadBlockItems(Product(":1 short")).ok());
    std::string badStart = kB;
    // Items begin at column 46, and the start address is 8 characters into an item, behind the
    // name, the size and their spaces. This spoils the first digit of the first start.
    badStart[46 + 8] = 'Q';
    EXPECT_FALSE(ReadBlockItems(Product(badStart)).ok());
}

TEST(BlockValuesTest, DataFlashStartsThenTheFirstUserRomBlock) {
    Result<std::array<uint16_t, 17>> values = ComputeBlockValues(Product(kA));
    ASSERT_TRUE(values.ok());
    std::array<uint16_t, 17> expected;
    // Each value is a block start divided by 256, so 0x03000 becomes 0x030 and 0xE0000 becomes
    // 0xE00. Slots that are not used hold 0xFFFF, and the three user ROM blocks after the first
    // get no value.
    expected.fill(0xFFFF);
    expected[0] = 0x030;
    expected[1] = 0x038;
    expected[2] = 0xE00;
    EXPECT_EQ(*values, expected);

    // Starting with a user ROM block: exactly one value.
    values = ComputeBlockValues(Product(kB));
    ASSERT_TRUE(values.ok());
    expected.fill(0xFFFF);
    expected[0] = 0x0C0;
    EXPECT_EQ(*values, expected);
}

TEST(BlockValuesTest, SeventeenFitMoreDoNot) {
    // Makes up to 26 adjacent 1K data flash items, named "0A", "0B" and so on, the first at
    // 0x2000.
    auto dataFlashItems = [](int count) {
        std::vector<std::array<std::string, 3>> items;
        char start[16];
        for (int i = 0; i < count; ++i) {
            std::snprintf(start, sizeof start, "%05X", 0x2000 + 0x400 * i);
            items.push_back({std::string("0") + static_cast<char>('A' + i), "1K", start});
        }
        return items;
    };
    // Sixteen data flash starts and one user ROM start fill all 17 slots exactly. The last data
    // flash block is at 0x2000 + 15 * 0x400 = 0x5C00, hence 0x5C in slot 15.
    auto items = dataFlashItems(16);
    items.push_back({"00", "4K", "FF000"});
    Result<std::array<uint16_t, 17>> values =
        ComputeBlockValues(Product(ProductText('2', "G", "S", "P", "4K+16K", items)));
    ASSERT_TRUE(values.ok());
    EXPECT_EQ((*values)[15], 0x5C);
    EXPECT_EQ((*values)[16], 0xFF0);

    // One data flash block more would need 18 values; the result is an error, not a list that
    // silently lacks the user ROM block.
    items = dataFlashItems(17);
    items.push_back({"00", "4K", "FF000"});
    EXPECT_FALSE(
        ComputeBlockValues(Product(ProductText('2', "G", "S", "P", "4K+17K", items))).ok());

    // Only data flash blocks: the walk ends with the last counted item.
    values =
        ComputeBlockValues(Product(ProductText('2', "G", "S", "P", "0K+2K", dataFlashItems(2))));
    ASSERT_TRUE(values.ok());
    EXPECT_EQ((*values)[1], 0x24);
    EXPECT_EQ((*values)[2], 0xFFFF);
}

// A file name in UTF-8 loses whole characters at the end of its field, so the
// record never holds half a character.
TEST(PadNameFieldTest, CutsAtACharacterBoundary) {
    // The width of 16 counts bytes. Five of the three-byte characters take 15, a sixth would end
    // at 18, so one space fills the field.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc             "},
        {"0123456789abcdef", "0123456789abcdef"},
        {"0123456789abcdefXYZ", "0123456789abcdef"},
        {"\u6d4b\u8bd5\u6587\u4ef6\u540d\u5b57\u8d85",
         "\u6d4b\u8bd5\u6587\u4ef6\u540d "},               // 3 bytes each
        {"0123456789abcd\u00e9", "0123456789abcd\u00e9"},  // ends exactly
        {"0123456789abcde\u00e9", "0123456789abcde "},
        {"0123456789abc\U0001F600", "0123456789abc   "},  // 4 bytes from byte 13
        {"", "                "},
    };
    for (const auto& [name, field] : cases) {
        EXPECT_EQ(PadNameField(name, 16), field) << name;
        EXPECT_EQ(PadNameField(name, 16).size(), 16u);
    }
}

// Fields are cut from fixed columns, so a line that ends early gives a shortened or empty field.
// The functions that use them must then fall back to 0 for the size and to the caller's start
// address.
TEST(ProductLineTest, ShortLinesGiveShortFields) {
    const ProductLine line = Product(":2 Grp");
    EXPECT_EQ(line.typeCode(), '2');
    EXPECT_EQ(line.group(), "Grp");
    EXPECT_EQ(line.series(), "");
    EXPECT_EQ(ParseMemorySizes(line.memorySizeText()).romSize, 0u);
    EXPECT_EQ(ComputeMemoryMap(line, 5).userRomStart, 5u);
}

// The product data shipped with the programs.
class ShippedMcuFile : public ::testing::Test {
protected:
    // Runs once before the tests of this suite, which share the list and only read it. If the file
    // cannot be read, the assertion leaves this function and the list stays empty.
    static void SetUpTestSuite() {
        Result<std::vector<ProductLine>> read = ReadProductLines(KVZ_SHIPPED_MCU_FILE);
        ASSERT_TRUE(read.ok()) << read.error().Message();
        products_ = *read;
    }
    static std::vector<ProductLine> products_;
};
std::vector<ProductLine> ShippedMcuFile::products_;

// Compares what the item list, the memory field and the memory map say about the same product. An
// ASSERT ends the test at the first bad product, while an EXPECT lets the remaining ones be
// checked too.
TEST_F(ShippedMcuFile, EveryProductIsConsistent) {
    std::set<std::string> names;
    for (const ProductLine& product : products_) {
        SCOPED_TRACE(product.text);
        // FindProduct looks a product up by this name alone, so a name may stand in the table only
        // once.
        EXPECT_TRUE(names.insert(std::string(product.productName())).second)
            << "product name twice";
        Result<std::vector<BlockItem>> items = ReadBlockItems(product);
        ASSERT_TRUE(items.ok()) << items.error().Message();
        ASSERT_TRUE(ComputeBlockValues(product).ok());

        const MemorySizes sizes = ParseMemorySizes(product.memorySizeText());
        // 0xDEAD is no multiple of 1024, as block starts must be, so getting it back can only mean
        // that no user ROM block was found.
        const MemoryMap map = ComputeMemoryMap(product, 0xDEAD);
        ASSERT_NE(map.userRomStart, 0xDEADu) << "no user ROM block";
        EXPECT_EQ(map.userRomEnd, map.userRomStart + sizes.romSize);
        EXPECT_GE(sizes.romSize, 8u * 1024);
        EXPECT_LE(sizes.romSize, 512u * 1024);
        // Products of type '1' have to end within the first 64 KiB, those of other types within 1
        // MiB.
        const uint32_t top = product.typeCode() == '1' ? 0x10000 : 0x100000;
        EXPECT_LE(map.userRomEnd, top);

        uint32_t romSum = 0;
        uint32_t dataFlashSum = 0;
        uint32_t previousEnd = 0;
        // Data flash blocks must come first because ComputeBlockValues stops at the first user ROM
        // block and would leave out a data flash block behind it.
        bool inRom = false;
        for (const BlockItem& item : *items) {
            SCOPED_TRACE(item.name);
            EXPECT_GT(item.size, 0u);
            EXPECT_EQ(item.start % 1024, 0u);
            EXPECT_GE(item.start, previousEnd) << "blocks overlap or are not in rising order";
            previousEnd = item.end();
            if (item.isDataFlash) {
                EXPECT_FALSE(inRom) << "data flash block after a user ROM block";
                EXPECT_GE(item.start, map.dataFlashStart);
                EXPECT_LE(item.end(), map.dataFlashEnd);
                dataFlashSum += item.size;
            } else {
                inRom = true;
                EXPECT_GE(item.start, map.userRomStart);
                EXPECT_LE(item.end(), map.userRomEnd);
                romSum += item.size;
            }
        }
        // The blocks rise without overlap and lie inside the map's bounds, so sums equal to the
        // stated sizes also prove that no gap is left between them.
        EXPECT_EQ(romSum, sizes.romSize);
        EXPECT_EQ(dataFlashSum, sizes.dataFlashSize.value_or(0));
        if (sizes.dataFlashSize) {
            EXPECT_LE(map.dataFlashEnd, map.userRomStart);
        } else {
            EXPECT_EQ(map.dataFlashEnd, 0u);
        }
    }
}

TEST_F(ShippedMcuFile, CoversTheFamily) {
    std::set<char> typeCodes;
    std::set<uint32_t> romSizes;
    int withDataFlash = 0;
    for (const ProductLine& product : products_) {
        typeCodes.insert(product.typeCode());
        const MemorySizes sizes = ParseMemorySizes(product.memorySizeText());
        romSizes.insert(sizes.romSize);
        withDataFlash += sizes.dataFlashSize.has_value();
    }
    EXPECT_GE(products_.size(), 30u);
    EXPECT_TRUE(typeCodes.count('1') && typeCodes.count('2') && typeCodes.count('3'));
    EXPECT_GE(typeCodes.size(), 4u);
    // A set is sorted, so its first and last elements are the smallest and largest ROM size. Both
    // limits of the consistency test are thus really reached by some product.
    EXPECT_EQ(*romSizes.begin(), 8u * 1024);
    EXPECT_EQ(*romSizes.rbegin(), 512u * 1024);
    EXPECT_GT(withDataFlash, 0);
    EXPECT_LT(withDataFlash, static_cast<int>(products_.size()));
}

TEST_F(ShippedMcuFile, TreeReachesEveryProductOnce) {
    Result<std::vector<GroupNode>> tree = ReadTreeEntries(KVZ_SHIPPED_MCU_FILE);
    ASSERT_TRUE(tree.ok());
    EXPECT_GE(tree->size(), 3u);
    // Groups and series share one set because ProductsOfNode is given nothing but a name: a series
    // named like another node could not be told from it.
    std::set<std::string> nodeNames;
    size_t seriesCount = 0;
    size_t listed = 0;
    for (const GroupNode& group : *tree) {
        EXPECT_TRUE(nodeNames.insert(group.name).second) << "node name twice: " << group.name;
        for (const std::string& series : group.series) {
            ++seriesCount;
            EXPECT_TRUE(nodeNames.insert(series).second) << "node name twice: " << series;
            Result<NodeProducts> products = ProductsOfNode(KVZ_SHIPPED_MCU_FILE, series);
            ASSERT_TRUE(products.ok());
            EXPECT_FALSE(products->isGroup);
            listed += products->products.size();
        }
    }
    EXPECT_GE(seriesCount, 6u);
    // Equal totals show that no product is out of reach in the tree; with the unique node names,
    // none is listed under two nodes.
    EXPECT_EQ(listed, products_.size());
}

}  // namespace
}  // namespace formats
