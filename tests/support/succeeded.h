#pragma once
// A base::Result as a test's verdict: a failure shows the Error's Message().
#include <gtest/gtest.h>

#include <utility>

#include "base/result.h"

namespace testing_support {

template <class T>
::testing::AssertionResult Succeeded(const base::Result<T>& result) {
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error().Message();
}

// The same, the value moved into `value` when there is one.
template <class T>
::testing::AssertionResult Succeeded(base::Result<T> result, T& value) {
    if (!result) return ::testing::AssertionFailure() << result.error().Message();
    value = std::move(*result);
    return ::testing::AssertionSuccess();
}

}  // namespace testing_support
