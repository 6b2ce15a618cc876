#include "cli/command.h"

#include <algorithm>

#include "formats/mcu_file.h"

namespace cli {

namespace {
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}
}  // namespace

void Register(Command command) {
    auto& table = Table();
    table.push_back(std::move(command));
    std::sort(table.begin(), table.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
}

const std::vector<Command>& Commands() {
    return Table();
}

std::string Context::McuFilePath() const {
    return (shareFolder.empty() ? programFolder : shareFolder) + formats::kMcuFileName;
}

bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value) {
    const std::string flag = "--" + name;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag && i + 1 < args.size()) {
            value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
            return true;
        }
        if (args[i].rfind(flag + "=", 0) == 0) {
            value = args[i].substr(flag.size() + 1);
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
    const auto it = std::find(args.begin(), args.end(), "--" + name);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

}  // namespace cli
