#include "framework/length_units.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "framework/text.h"

using namespace LMX;

TEST(LengthUnits, EachUnitShowsAMicrometre) {
    struct Case {
        double metres;
        int decimals;
        const char* text;  // 0.322 mm
        const char* name;
    };
    const Case cases[] = {
        {0.001, 3, "0.322", "mm"},        {0.01, 4, "0.0322", "cm"},      {1.0, 6, "0.000322", "m"},
        {0.0254, 5, "0.01268", "in"},     {0.3048, 6, "0.001056", "ft"},  {1e-6, 0, "322", "\u00b5m"},
        {2.54e-5, 2, "12.68", "mil"},     {1e-9, 0, "322000", "nm"},
        // A scale that travelled as a float is its unit exactly; anything else is the metre.
        {double(0.001f), 3, "0.322", "mm"}, {double(0.0254f), 5, "0.01268", "in"},
        {0.0, 6, "0.000322", "m"},         {-0.001, 6, "0.000322", "m"},
        {std::numeric_limits<double>::quiet_NaN(), 6, "0.000322", "m"},
        {std::numeric_limits<double>::infinity(), 6, "0.000322", "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metres);
        EXPECT_EQ(LengthDecimals(c.metres), c.decimals);
        EXPECT_EQ(FormatLength(3.22e-4, c.metres, "-"), c.text);
        EXPECT_EQ(LengthUnitName(c.metres), c.name);
    }
    // In every unit of the host, one micrometre more or less changes the text, and the text is the
    // length within half its last digit.
    for (const HostLengthUnit& u : kHostLengthUnits) {
        SCOPED_TRACE(u.name);
        const double lengths[] = {3.22e-4, -2.9e-4, 0.0125, 1.000001};
        for (double length : lengths) {
            const std::string text = FormatLength(length, u.metres, "-");
            EXPECT_NE(text, FormatLength(length + 1e-6, u.metres, "-"));
            double shown = 0;
            ASSERT_TRUE(ParseNumber(text, shown)) << text;
            EXPECT_LE(std::fabs(shown - length / u.metres), 0.5 * std::pow(10.0, -LengthDecimals(u.metres)) * 1.000001);
        }
    }
    EXPECT_EQ(FormatLength(std::nan(""), 0.001, "NAN"), "NAN");
    EXPECT_EQ(LengthUnitName(0.5), "0.5 m");
    EXPECT_EQ(LengthUnitName(double(0.3f)), "0.3 m");
}
