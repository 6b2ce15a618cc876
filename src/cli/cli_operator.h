#pragma once
// Message boxes on a terminal: errors and warnings on stderr; a question is asked
// only when stdin is a terminal, otherwise --yes answers it or it is refused.
#include <iosfwd>

#include "base/operator.h"

namespace cli {

class CliOperator final : public base::Operator {
public:
    CliOperator(std::ostream& err, bool assumeYes, bool interactive);
    base::Answer MessageBox(const base::Message& message) override;
    int ErrorsShown() const { return errors_; }

private:
    std::ostream& err_;
    bool assumeYes_;
    bool interactive_;
    int errors_ = 0;
};

}  // namespace cli
