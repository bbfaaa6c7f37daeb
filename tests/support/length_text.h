// Checks of lengths as the user reads them: a text that shows a length in a unit.
#pragma once

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "framework/text.h"

namespace kelvane::test {

// The text (leading spaces aside) shows `metres` in a unit of `unitMetres` with exactly `decimals`
// decimals, within half its last digit plus `slackMetres` (the rounding of the value measured).
inline void ExpectShowsLength(std::string text, double metres, double unitMetres, int decimals,
                              double slackMetres = 1e-9) {
    SCOPED_TRACE(text);
    text.erase(0, text.find_first_not_of(' '));
    const size_t point = text.find('.');
    EXPECT_EQ(point == std::string::npos ? 0 : int(text.size() - point - 1), decimals);
    double shown = 0;
    ASSERT_TRUE(LMX::ParseNumber(text, shown));
    EXPECT_LE(std::fabs(shown - metres / unitMetres), 0.5 * std::pow(10.0, -decimals) + slackMetres / unitMetres);
}

}  // namespace kelvane::test
