// kvz products: the product tree of "MCUType.mcu", or the products of a node.
#include <ostream>

#include "cli/command.h"
#include "cli/json.h"
#include "formats/mcu_file.h"

namespace cli {
namespace {

// Prints the group and series tree of the product file, or what one named node holds, as text or
// JSON. RunProducts checks the arguments, reads the file through formats and picks one of three
// outputs: the full tree, the series of one group, or the products of one series. Both tree
// outputs go through PrintTree and so share one layout. Every failure returns before anything is
// written to ctx.out.
std::string Trimmed(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

int PrintTree(Context& ctx, const std::vector<formats::GroupNode>& tree) {
    if (ctx.json) {
        Json groups = Json::array();
        for (const auto& group : tree) {
            Json series = Json::array();
            for (const auto& name : group.series) series.push_back(Field(name));
            groups.push_back({{"group", Field(group.name)}, {"series", std::move(series)}});
        }
        ctx.out << Dump(groups) << "\n";
        return kOk;
    }
    for (const auto& group : tree) {
        ctx.out << Trimmed(group.name) << "\n";
        for (const auto& series : group.series) ctx.out << "  " << Trimmed(series) << "\n";
    }
    return kOk;
}

int RunProducts(Context& ctx) {
    // One NODE at most, and no option of its own.
    std::vector<std::string> rest = ctx.args;
    // Works on a copy because ctx.args[0] is read again below as the node name. A first argument
    // that starts with '-' is not taken as a name and stays for RefuseRest.
    if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-') rest.erase(rest.begin());
    if (const int r = RefuseRest(rest, ctx.err, "products"); r != kOk) return r;
    const std::string path = ctx.McuFilePath();
    if (ctx.args.empty()) {
        auto tree = formats::ReadTreeEntries(path);
        if (!tree) {
            ctx.err << "Can not find MCU file! (" << tree.error().Message() << ")\n";
            return kFailed;
        }
        return PrintTree(ctx, *tree);
    }

    // Tree names carry trailing blanks, which PrintTree trims, and the comparison with group.name
    // below is exact, so the typed name is padded first.
    const std::string node = formats::PadField(ctx.args[0], formats::kSeriesWidth);
    auto products = formats::ProductsOfNode(path, node);
    if (!products) {
        ctx.err << "Can not find MCU file! (" << products.error().Message() << ")\n";
        return kFailed;
    }
    if (products->isGroup) {
        // A group lists no products of its own: show its series instead.
        auto tree = formats::ReadTreeEntries(path);
        if (!tree) return kFailed;
        std::vector<formats::GroupNode> groups;
        for (const auto& group : *tree) {
            if (group.name == node) groups.push_back(group);
        }
        return PrintTree(ctx, groups);
    }
    // An empty list for a node that is no group is reported as an unknown name, with --json too,
    // instead of printing an empty array.
    if (products->products.empty()) {
        ctx.err << "kvz products: no group or series is named \"" << ctx.args[0] << "\"\n";
        return kFailed;
    }
    Json list = Json::array();
    for (const auto& product : products->products) {
        if (ctx.json) {
            list.push_back(
                {{"product", Field(product.name)}, {"memory", Field(product.memorySizeText)}});
        } else {
            ctx.out << product.name << " " << Trimmed(product.memorySizeText) << "\n";
        }
    }
    if (ctx.json) ctx.out << Dump(list) << "\n";
    return kOk;
}

// Nothing calls this object by name: constructing it at program start hands over the command's
// name, texts and handler.
const Registrar registrar({
    "products",
    "show the product tree, or the products of a group or series",
    "usage: kvz products [NODE] [--json]\n\n"
    "Reads \"MCUType.mcu\" in the program folder. Without NODE prints the tree:\n"
    "each group, and its series indented below it. With the name of a series\n"
    "prints its products (product name and memory sizes) in file order; with the\n"
    "name of a group prints that group's series.\n\n"
    "Exit codes: 0 printed; 1 the file cannot be read or no node has that name.\n",
    RunProducts,
});

}  // namespace
}  // namespace cli
