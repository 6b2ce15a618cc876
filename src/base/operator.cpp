/*
 * Turns message-box enumerators into fixed lowercase words; the returned pointers refer to string
 * literals, so callers must not free them.
 */
#include "base/operator.h"

namespace base {

const char* IconName(Icon icon) {
    switch (icon) {
        case Icon::None:
            return "none";
        case Icon::Error:
            return "error";
        case Icon::Warning:
            return "warning";
        case Icon::Question:
            return "question";
        case Icon::Information:
            return "information";
    }
    // Reached only by a value outside the enum, such as a bad cast; having no default label lets
    // compilers warn about an enumerator without a case.
    return "?";
}

const char* ButtonsName(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
            return "ok";
        case Buttons::OkCancel:
            return "ok-cancel";
        case Buttons::YesNo:
            return "yes-no";
        case Buttons::YesNoCancel:
            return "yes-no-cancel";
    }
    return "?";
}

const char* AnswerName(Answer answer) {
    switch (answer) {
        case Answer::Ok:
            return "ok";
        case Answer::Cancel:
            return "cancel";
        case Answer::Yes:
            return "yes";
        case Answer::No:
            return "no";
    }
    return "?";
}

}  // namespace base
