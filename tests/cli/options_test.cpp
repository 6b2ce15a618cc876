// The options several commands share are taken and refused alike by each, and a
// wrong command line prints the usage of the command table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "operations/settings.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"

namespace {

using testing_support::KvzRun;

// A command's usage as its help begins.
std::string Usage(const cli::Command& command) {
    return command.help.substr(0, command.help.find("\n\n") + 1);
}

// `text` with "kvz NAME" written "kvz COMMAND": the words of two commands compared.
std::string Generic(std::string text, const std::string& name) {
    const std::string own = "kvz " + name;
    for (size_t at = 0; (at = text.find(own, at)) != std::string::npos;)
        text.replace(at, own.size(), "kvz COMMAND");
    return text;
}

class KvzSharedOptions : public testing::Test {
protected:
    KvzSharedOptions() {
        EXPECT_TRUE(testing_support::Succeeded(station.Create(1, "OV10A116SP")));
        std::filesystem::copy_file(KVZ_SHIPPED_MCU_FILE, folder + "MCUType.mcu");
        std::ofstream(folder + "image.mot") << "S2140C000000000000000000000000000000000000DF\n";
    }
    KvzRun Kvz(const std::string& name, std::vector<std::string> args, bool yes = false) {
        return testing_support::Kvz({folder + "station", folder}, name, std::move(args), false,
                                    yes);
    }

    // Each command that takes the settings options, with a command line that is
    // right but for them. An accepted value ends with `accepted` before anything
    // is sent: programmer 9 is not attached (config sends nothing).
    struct SettingsCommand {
        std::vector<std::string> args;
        int accepted;
    };
    std::map<std::string, SettingsCommand> SettingsCommands() const {
        const std::string product = "OV10A116SP";
        const std::string mot = folder + "image.mot";
        return {
            {"set", {{"--programmer", "9", "--product", product}, 3}},
            {"config", {{"--product", product}, 0}},
            {"load", {{mot, "--programmer", "9", "--product", product}, 3}},
            {"program", {{mot, "--programmer", "9", "--product", product}, 3}},
            {"erase", {{"--programmer", "9", "--all", "--product", product}, 3}},
            {"read",
             {{"--programmer", "9", "--blocks", "0", "-o", folder + "out.mot", "--product",
               product},
              3}},
        };
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    sim::Station station{folder + "station"};
};

// The commands above are those whose usage names --power. `kvz job create`
// takes the same options through the same parser, but needs all of them at
// once; its own tests try them.
TEST_F(KvzSharedOptions, EveryCommandThatTakesPowerIsTried) {
    const auto tried = SettingsCommands();
    for (const auto& command : cli::Commands()) {
        if (command.name == "job") continue;
        const bool takesPower = Usage(command).find("--power") != std::string::npos;
        EXPECT_EQ(takesPower, tried.count(command.name) == 1) << command.name;
    }
}

TEST(KvzPowerValue, EverySpellingGivesItsPowerCode) {
    const std::map<std::string, uint8_t> codes = {
        {"0", operations::kPowerNone},    {"00", operations::kPowerNone},
        {"none", operations::kPowerNone}, {"3", operations::kPower3V},
        {"3.0", operations::kPower3V},    {"30", operations::kPower3V},
        {"5", operations::kPower5V},      {"5.0", operations::kPower5V},
        {"50", operations::kPower5V},
    };
    for (const auto& [text, code] : codes) {
        std::ostringstream err;
        uint8_t parsed = 0xEE;
        EXPECT_TRUE(cli::ParsePower(err, "kvz x", text, parsed)) << text;
        EXPECT_EQ(parsed, code) << text;
        EXPECT_EQ(err.str(), "") << text;
    }
    for (const char* bad : {"", "4", "3.3", "3V", "05", "5.00", "NONE", " 3", "-1", "03"}) {
        std::ostringstream err;
        uint8_t parsed = 0xEE;
        EXPECT_FALSE(cli::ParsePower(err, "kvz x", bad, parsed)) << bad;
        EXPECT_EQ(parsed, 0xEE) << bad;
        EXPECT_NE(err.str().find(std::string("not \"") + bad + "\""), std::string::npos)
            << err.str();
    }
}

// Every spelling of every power is taken by every command; a bad value is
// refused by each with the same words and exit 2, before any programmer is
// looked for.
TEST_F(KvzSharedOptions, EveryCommandTakesAndRefusesPowerAlike) {
    const std::vector<std::vector<std::string>> accepted = {
        {"--power", "0"},   {"--power", "00"}, {"--power", "none"}, {"--power", "3"},
        {"--power", "3.0"}, {"--power", "30"}, {"--power", "5"},    {"--power", "5.0"},
        {"--power", "50"},  {"--power=3.0"},   {"--power=none"},
    };
    const std::vector<std::vector<std::string>> refused = {
        {"--power", "4"},  {"--power", ""},     {"--power", "3.3"}, {"--power", "3V"},
        {"--power", "05"}, {"--power", "five"}, {"--power=50.0"},   {"--power"},
    };
    for (const auto& [name, command] : SettingsCommands()) {
        for (const auto& power : accepted) {
            std::vector<std::string> args = command.args;
            args.insert(args.end(), power.begin(), power.end());
            const KvzRun run = Kvz(name, args);
            EXPECT_EQ(run.exit, command.accepted) << name << " " << power.back() << "\n" << run.err;
            EXPECT_EQ(run.err.find("--power"), std::string::npos) << name << "\n" << run.err;
        }
        for (const auto& power : refused) {
            std::vector<std::string> args = command.args;
            args.insert(args.end(), power.begin(), power.end());
            const KvzRun run = Kvz(name, args);
            const KvzRun asSet = Kvz("set", [&] {
                std::vector<std::string> setArgs = SettingsCommands().at("set").args;
                setArgs.insert(setArgs.end(), power.begin(), power.end());
                return setArgs;
            }());
            EXPECT_EQ(run.exit, 2) << name << " " << power.back() << "\n" << run.err;
            EXPECT_EQ(run.out, "") << name;
            EXPECT_NE(run.err.find("--power"), std::string::npos) << name << "\n" << run.err;
            EXPECT_EQ(Generic(run.err, name), Generic(asSet.err, "set"))
                << name << " " << power.back();
        }
    }
}

// The ID code likewise: its forms, its checks and the question a short one asks.
TEST_F(KvzSharedOptions, EveryCommandTakesAndRefusesIdCodesAlike) {
    struct Case {
        std::vector<std::string> id;
        bool refused;  // false: taken, the command goes on to its programmer
    };
    const Case cases[] = {
        {{"--id", "11223344556677"}, false},
        {{"--id-string", "ABCDEFG"}, false},
        {{"--id", "12G4"}, true},
        {{"--id", "0123456789abc"}, true},
        {{"--id", "112233445566778899"}, true},
        {{"--id", "1122"}, true},  // short: not confirmed without --yes
        {{"--id", ""}, true},
        {{"--id", "11", "--id-string", "A"}, true},
    };
    for (const auto& [name, command] : SettingsCommands()) {
        for (const auto& c : cases) {
            std::vector<std::string> args = command.args;
            args.insert(args.end(), c.id.begin(), c.id.end());
            const KvzRun run = Kvz(name, args);
            std::vector<std::string> setArgs = SettingsCommands().at("set").args;
            setArgs.insert(setArgs.end(), c.id.begin(), c.id.end());
            const KvzRun asSet = Kvz("set", setArgs);
            if (!c.refused) {
                EXPECT_EQ(run.exit, command.accepted) << name << " " << c.id[1] << "\n" << run.err;
                continue;
            }
            EXPECT_NE(run.exit, command.accepted) << name << " " << c.id[1];
            EXPECT_EQ(run.exit, asSet.exit) << name << " " << c.id[1] << "\n" << run.err;
            EXPECT_EQ(Generic(run.err, name), Generic(asSet.err, "set")) << name << " " << c.id[1];
        }
        // A short code confirmed fills the higher bytes with FF, as everywhere.
        std::vector<std::string> args = command.args;
        args.insert(args.end(), {"--id", "1122"});
        EXPECT_EQ(Kvz(name, args, true).exit, command.accepted) << name;
    }
}

// A product MCUType.mcu does not list, and an empty name, are refused by each
// command with the same words and exit 2, before any programmer is looked for.
TEST_F(KvzSharedOptions, EveryCommandRefusesAnUnknownProductAlike) {
    const auto withProduct = [](std::vector<std::string> args, const std::string& product) {
        *(std::find(args.begin(), args.end(), "--product") + 1) = product;
        return args;
    };
    for (const char* product : {"NOPE", "OV10A116SPX", ""}) {
        const KvzRun asSet = Kvz("set", withProduct(SettingsCommands().at("set").args, product));
        EXPECT_FALSE(asSet.err.empty());
        for (const auto& [name, command] : SettingsCommands()) {
            const KvzRun run = Kvz(name, withProduct(command.args, product));
            EXPECT_EQ(run.exit, 2) << name << " " << product << "\n" << run.err;
            EXPECT_EQ(Generic(run.err, name), Generic(asSet.err, "set")) << name << " " << product;
        }
    }
}

// What the power values mean: set sends the code to the programmer, config keeps
// it in the settings file; both print it.
TEST_F(KvzSharedOptions, PowerSpellingsSetTheSamePower) {
    const std::map<std::string, std::string> shown = {
        {"none", "Do not output"}, {"00", "Do not output"}, {"3.0", "Output 3.0V"},
        {"30", "Output 3.0V"},     {"5.0", "Output 5.0V"},  {"50", "Output 5.0V"},
    };
    for (const auto& [value, text] : shown) {
        const KvzRun set =
            Kvz("set", {"--programmer", "1", "--product", "OV10A116SP", "--power", value});
        EXPECT_EQ(set.exit, 0) << value << "\n" << set.err;
        EXPECT_NE(set.out.find("Power    " + text + "\n"), std::string::npos) << set.out;
        const KvzRun config = Kvz("config", {"--product", "OV10A116SP", "--power", value});
        EXPECT_EQ(config.exit, 0) << value << "\n" << config.err;
        EXPECT_NE(config.out.find("Power    " + text + "\n"), std::string::npos) << config.out;
    }
}

// Every command of the table, given an option it does not know, prints its usage
// from the table and nothing of its own.
TEST_F(KvzSharedOptions, AWrongCommandLinePrintsTheTablesUsage) {
    ASSERT_FALSE(cli::Commands().empty());
    for (const auto& command : cli::Commands()) {
        const std::string usage = Usage(command);
        ASSERT_EQ(usage.rfind("usage: kvz " + command.name, 0), 0u) << command.help;
        const KvzRun run = Kvz(command.name, {"--no-such-option"});
        EXPECT_EQ(run.exit, 2) << command.name << "\n" << run.err;
        EXPECT_NE(run.err.find(usage), std::string::npos) << command.name << "\n" << run.err;
        // No other usage text besides the table's.
        EXPECT_EQ(run.err.find("usage:"), run.err.rfind("usage:")) << run.err;
        EXPECT_EQ(run.out, "") << command.name;
    }
}

// The wrong command lines each command checks itself print that usage too.
TEST_F(KvzSharedOptions, EachWrongCommandLinePrintsTheTablesUsage) {
    const std::string mot = folder + "image.mot";
    const std::vector<std::pair<std::string, std::vector<std::string>>> wrong = {
        {"load", {mot}},
        {"load", {mot, "--programmer", "1", "--programmers", "1"}},
        {"load", {"--programmer", "1"}},
        {"load", {mot, mot, "--programmer", "1"}},
        {"program", {mot}},
        {"program", {"--programmers", "all"}},
        {"set", {"--product", "OV10A116SP"}},
        {"set", {"--programmer", "1"}},
        {"erase", {"--programmer", "1"}},
        {"erase", {"--programmer", "1", "--all", "--blocks", "0"}},
        {"erase", {"--all"}},
        {"read", {"--programmer", "1", "--blocks", "0"}},
        {"read", {"--programmer", "1", "-o", "x.mot"}},
        {"read", {"--programmer", "1", "--start", "0", "-o", "x.mot"}},
        {"selftest", {}},
        {"selftest", {"--programmer", "1", "--min-3v", "x"}},
        {"epv", {"extra"}},
        {"firmware", {}},
        {"firmware", {mot, mot}},
        {"image", {}},
        {"image", {mot, "--check", "x"}},
        {"list", {"extra"}},
        {"products", {"A", "B"}},
        {"journal", {"--sync", "--failed"}},
        {"sim", {}},
        {"sim", {"create"}},
        {"sim", {"set", folder + "station"}},
        {"sim", {"show"}},
        {"sim", {"check", folder + "station"}},
        {"sim", {"unknown"}},
        {"station", {}},
        {"station", {"show", "extra"}},
        {"station", {"teach", "extra"}},
    };
    for (const auto& [name, args] : wrong) {
        const cli::Command* command = cli::FindCommand(name);
        ASSERT_NE(command, nullptr) << name;
        const KvzRun run = Kvz(name, args);
        std::string line = name;
        for (const auto& arg : args) line += " " + arg;
        EXPECT_EQ(run.exit, 2) << line << "\n" << run.err;
        EXPECT_NE(run.err.find(Usage(*command)), std::string::npos) << line << "\n" << run.err;
    }
}

}  // namespace
