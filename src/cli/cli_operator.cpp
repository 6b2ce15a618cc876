/*
 * Writes a message to the error stream and, when it is a question, settles the answer in a fixed
 * order: the assume-yes flag first, then Cancel without a terminal, then a line typed on standard
 * input. Error messages are counted whatever their buttons.
 */
#include "cli/cli_operator.h"

#include <iostream>
#include <string>

namespace cli {

CliOperator::CliOperator(std::ostream& err, bool assumeYes, bool interactive)
    : err_(err), assumeYes_(assumeYes), interactive_(interactive) {}

base::Answer CliOperator::MessageBox(const base::Message& message) {
    if (message.icon == base::Icon::Error) ++errors_;
    err_ << message.title << ": " << message.text << "\n";
    switch (message.buttons) {
        case base::Buttons::Ok:
            return base::Answer::Ok;
        case base::Buttons::OkCancel:
        case base::Buttons::YesNo:
        case base::Buttons::YesNoCancel:
            break;
    }
    const bool yesNo = message.buttons != base::Buttons::OkCancel;
    const base::Answer yes = yesNo ? base::Answer::Yes : base::Answer::Ok;
    if (assumeYes_) {
        err_ << "  -> " << base::AnswerName(yes) << " (--yes)\n";
        return yes;
    }
    if (!interactive_) {
        err_ << "  -> cancel (no terminal to ask; give --yes to confirm)\n";
        return base::Answer::Cancel;
    }
    for (;;) {
        err_ << (yesNo ? (message.buttons == base::Buttons::YesNoCancel ? "  [y]es/[n]o/[c]ancel? "
                                                                        : "  [y]es/[n]o? ")
                       : "  [o]k/[c]ancel? ")
             << std::flush;
        std::string line;
        // End of input is Cancel even for a YesNo question, which offers no such key; otherwise
        // the loop would ask forever.
        if (!std::getline(std::cin, line)) return base::Answer::Cancel;
        const char c = line.empty() ? ' ' : static_cast<char>(std::tolower(line[0]));
        if (yesNo && c == 'y') return base::Answer::Yes;
        if (yesNo && c == 'n') return base::Answer::No;
        if (!yesNo && c == 'o') return base::Answer::Ok;
        // To a YesNo question 'c' is no answer: it is asked again, as after an empty line.
        if (c == 'c' && message.buttons != base::Buttons::YesNo) return base::Answer::Cancel;
    }
}

}  // namespace cli
