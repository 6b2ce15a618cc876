/*
 * Parses and prints the selftest_ keys of a programmer's settings and plays the self-test sequence
 * they influence. ApplySelfTestSetting changes one field per key, and FormatSelfTestSettings
 * writes back just the fields that differ from the defaults. Begin must start each sequence,
 * because Command picks its answer from counters of the commands seen since then. The settings are
 * passed in with every command, so a change made in the middle of a sequence affects the commands
 * that follow.
 */
#include "sim/self_test_firmware.h"

#include <cstdio>
#include <cstdlib>

#include "base/hex_text.h"
#include "link/selftest_protocol.h"

namespace sim {

namespace {

// Command indexes these three tables with a counter modulo 3, 5 and 4, so a table and its modulus
// must change together.
const char* const kPowerStates[] = {"3V", "5V", "off"};
const char* const kLampPatterns[] = {"POWER", "ACT", "ERROR", "ALL", "off"};
const char* const kDisplayPatterns[] = {"welcome", "animation", "black", "clear"};

std::string Hex2(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// The end pointer must reach the terminating null, so "5x" is refused. An empty string would pass
// that test, hence its own check. Numbers too large for a long are clamped by strtol and then fail
// the range check. `number` is written only on success.
bool ParseNumber(const std::string& value, int low, int high, int& number) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != 0 || n < low || n > high) return false;
    number = static_cast<int>(n);
    return true;
}

}  // namespace

base::Status ApplySelfTestSetting(SelfTestSettings& settings, const std::string& key,
                                  const std::string& value) {
    const auto refused = [](std::string what) {
        return base::Error{base::ErrorKind::kBadContent, "", 0, std::move(what)};
    };
    if (key == "selftest_volts") {
        // Three bytes in hexadecimal, as the programmer measures them.
        std::array<uint8_t, 3> volts{};
        size_t at = 0;
        for (size_t i = 0; i < volts.size(); ++i) {
            const size_t comma = value.find(',', at);
            const std::string part =
                value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            const uint64_t byte = base::ParseHexText(part);
            // Parts 0 and 1 must end at a comma and part 2 must not: "9E,FF" fails at i=1, where
            // no comma follows, and "9E,FF,00,11" fails at i=2, where one does.
            if (part.empty() || part.size() > 2 || byte > 0xFF ||
                (i < 2) != (comma != std::string::npos)) {
                return refused("selftest_volts must be three hexadecimal bytes, e.g. 9E,FF,00");
            }
            volts[i] = static_cast<uint8_t>(byte);
            at = comma + 1;
        }
        // Assigned only after all three parts have parsed, so a bad value leaves the earlier
        // voltages in place.
        settings.volts = volts;
    } else if (key == "selftest_erase_fails") {
        if (value != "0" && value != "1") {
            return refused("selftest_erase_fails must be 0 or 1");
        }
        settings.eraseFails = value == "1";
    } else if (key == "selftest_scan_fails") {
        // A range by its hexadecimal digit, as the report names it; empty: none.
        const uint64_t digit = base::ParseHexText(value);
        if (value.size() > 1 || digit >= kSelfTestRanges) {
            return refused(
                "selftest_scan_fails must be one hexadecimal digit (the range), or empty");
        }
        // "A" gives range 10. An empty value gives -1, which equals no range in Command.
        settings.scanFailsAt = value.empty() ? -1 : static_cast<int>(digit);
    } else if (key == "selftest_no_reply") {
        if (!ParseNumber(value, 0, kSelfTestReplies, settings.noReplyAt)) {
            return refused("selftest_no_reply must be 0 (none) to 20");
        }
    } else {
        return refused("unknown key '" + key + "'");
    }
    return base::Ok();
}

// Default settings give an empty string. Each line is in the form ApplySelfTestSetting reads once
// it is split at the equals sign.
std::string FormatSelfTestSettings(const SelfTestSettings& settings) {
    const SelfTestSettings defaults;
    std::string text;
    // One differing byte is enough to write all three, since the key is only accepted with three.
    if (settings.volts != defaults.volts) {
        text += "selftest_volts=" + Hex2(settings.volts[0]) + "," + Hex2(settings.volts[1]) + "," +
                Hex2(settings.volts[2]) + "\n";
    }
    if (settings.eraseFails) text += "selftest_erase_fails=1\n";
    if (settings.scanFailsAt >= 0) {
        text += "selftest_scan_fails=";
        // The digit is picked by index, 10 giving 'A', so scanFailsAt must stay below 16;
        // ApplySelfTestSetting keeps it so.
        text += "0123456789ABCDEF"[settings.scanFailsAt];
        text += "\n";
    }
    if (settings.noReplyAt)
        text += "selftest_no_reply=" + std::to_string(settings.noReplyAt) + "\n";
    return text;
}

const char* SelfTestSettingsHelp() {
    return "  selftest_volts=A,B,C the self-test's voltage bytes at 3 V, 5 V and no output\n"
           "                       (hexadecimal; default 9E,FF,00: 3.01V, 4.85V, 0.00V)\n"
           "  selftest_erase_fails=0|1\n"
           "                       1: the self-test's full erase of the on-board flash fails\n"
           "  selftest_scan_fails=D\n"
           "                       the self-test's scan of range D (0-F, 64 KB each) fails;\n"
           "                       empty: none\n"
           "  selftest_no_reply=N  the self-test's reply N never comes (1-3 the voltages,\n"
           "                       4 the erase, 5-20 the scans of ranges 0-F; 0 none)\n";
}

// Assigning a fresh object clears the counters and the old log together, so a second 'T' starts
// again at 3 V and at the erase.
void SelfTestFirmware::Begin() {
    *this = SelfTestFirmware{};
    log_.push_back("T");
}

// Commands that answer leave the switch by break and reach the reply count at the end. Lamp,
// display and unknown commands return early, so they never use up a reply number.
SelfTestFirmware::Step SelfTestFirmware::Command(uint8_t command, const SelfTestSettings& settings,
                                                 const SelfTestTiming& timing) {
    Step step;
    std::string line;
    switch (command) {
        case plink::kTestPower: {
            const int state = powerStates_++ % 3;
            step.answers = true;
            step.reply = settings.volts[static_cast<size_t>(state)];
            step.busy = timing.measure;
            line = std::string("P ") + kPowerStates[state];
            break;
        }
        case plink::kTestFlash: {
            // n is 0 for the erase and 1 to 16 for the scans. From n=17 on, the command is logged
            // but gets no answer and no busy time.
            const int n = flashCommands_++;
            if (n > kSelfTestRanges) {
                log_.push_back("F (every range scanned already)");
                return step;
            }
            step.answers = true;
            if (n == 0) {
                step.busy = timing.fullErase;
                step.reply = settings.eraseFails ? 0x01 : 0x00;
                step.erasedFlash = !settings.eraseFails;
                line = "F erase";
            } else {
                // The eleventh scan has n=11 and so range 10, logged as "F A0000-AFFFF".
                const int range = n - 1;
                step.busy = timing.scanRange;
                step.reply = range == settings.scanFailsAt ? 0x01 : 0x00;
                char text[32];
                std::snprintf(text, sizeof text, "F %X0000-%XFFFF", range, range);
                line = text;
            }
            break;
        }
        case plink::kTestLamp:
            step.busy = timing.pattern;
            log_.push_back(std::string("L ") + kLampPatterns[lampPatterns_++ % 5]);
            return step;
        case plink::kTestDisplay:
            step.busy = timing.pattern;
            log_.push_back(std::string("S ") + kDisplayPatterns[displayPatterns_++ % 4]);
            return step;
        default:
            return step;  // not a self-test command: ignored
    }
    // Replies are counted from 1, so noReplyAt=0 never matches. The count follows the order of
    // arrival, not the kind of command: a fourth 'P' sent before the first 'F' would be reply 4. A
    // withheld reply keeps its busy time and its effect on the flash.
    if (++replies_ == settings.noReplyAt) step.answers = false;
    log_.push_back(line + " -> " + (step.answers ? Hex2(step.reply) : std::string("none")));
    return step;
}

}  // namespace sim
