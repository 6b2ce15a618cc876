/*
 * Plays back the message boxes a test has queued: Expect adds at the back of expected_, MessageBox
 * takes from the front and compares, and the destructor reports those left over.
 */
#include "support/scripted_operator.h"

#include <gtest/gtest.h>

namespace testing_support {

ScriptedOperator::~ScriptedOperator() {
    for (const auto& e : expected_) {
        ADD_FAILURE() << "expected message box never shown: " << e.message.title << ": "
                      << e.message.text;
    }
}

ScriptedOperator& ScriptedOperator::Expect(const std::string& title, const std::string& text,
                                           base::Icon icon, base::Answer answer) {
    // The buttons are a filler: MessageBox compares title, text and icon.
    expected_.push_back({{title, text, icon, base::Buttons::Ok}, answer});
    return *this;
}

base::Answer ScriptedOperator::MessageBox(const base::Message& message) {
    shown_.push_back(message);
    if (expected_.empty()) {
        ADD_FAILURE() << "unexpected message box: " << message.title << ": " << message.text;
        return base::Answer::Cancel;
    }
    // Taken off before the checks, so a mismatch uses up its entry and the next box meets the next
    // one.
    Expected e = expected_.front();
    expected_.pop_front();
    EXPECT_EQ(e.message.title, message.title);
    EXPECT_EQ(e.message.text, message.text);
    EXPECT_EQ(base::IconName(e.message.icon), std::string(base::IconName(message.icon)));
    return e.answer;
}

}  // namespace testing_support
