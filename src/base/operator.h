#pragma once
// How the programs talk to the operator. Every failure is reported where it
// happens through this interface: a window host shows a modal box, the command
// line prints it, and tests answer it from a script.
#include <optional>
#include <string>

namespace base {

enum class Icon { None, Error, Warning, Question, Information };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

struct Message {
    std::string title;
    std::string text;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    // The button Enter presses; none: the box's own choice (its first).
    std::optional<Answer> defaultAnswer = std::nullopt;
};

class Operator {
public:
    virtual ~Operator() = default;
    // Shows a modal message box and returns the button the operator chose.
    virtual Answer MessageBox(const Message& message) = 0;
};

// The console's standard boxes.
inline Message ErrorBox(std::string text) {
    return {"ERROR", std::move(text), Icon::Error};
}
inline Message WarningBox(std::string text) {
    return {"WARNING", std::move(text), Icon::Warning};
}
inline Message InfoBox(std::string text) {
    return {"INFO", std::move(text), Icon::None};
}

const char* IconName(Icon icon);
const char* ButtonsName(Buttons buttons);
const char* AnswerName(Answer answer);

}  // namespace base
