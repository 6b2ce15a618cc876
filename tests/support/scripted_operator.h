#pragma once
// An operator for tests: each message box must have been expected, in order,
// with its title, text and icon; the scripted answer is returned. An unexpected
// box fails the test.
#include <deque>
#include <string>
#include <vector>

#include "base/operator.h"

namespace testing_support {

class ScriptedOperator : public base::Operator {
public:
    ~ScriptedOperator() override;

    // Expects the next box to be exactly this one.
    ScriptedOperator& Expect(const std::string& title, const std::string& text, base::Icon icon,
                             base::Answer answer = base::Answer::Ok);
    ScriptedOperator& ExpectError(const std::string& text) {
        return Expect("ERROR", text, base::Icon::Error);
    }
    ScriptedOperator& ExpectWarning(const std::string& text) {
        return Expect("WARNING", text, base::Icon::Warning);
    }

    base::Answer MessageBox(const base::Message& message) override;

    // Every box shown so far, for tests that look at the whole history.
    const std::vector<base::Message>& Shown() const { return shown_; }
    bool AllSeen() const { return expected_.empty(); }

private:
    struct Expected {
        base::Message message;
        base::Answer answer;
    };
    std::deque<Expected> expected_;
    std::vector<base::Message> shown_;
};

}  // namespace testing_support
