// Text and number helpers. Every number written or parsed as text goes through here, so that
// numbers read the same whatever the process locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace LMX {

// The UTF-8 byte-order mark that many Windows tools write before a text file's first line; the text
// readers skip it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);
std::string NextNumberedName(const std::string& name);
std::string CurrentDateTimeString();
std::string FormatFixed(double value, int precision, const std::string& nanText);
std::string FormatSignificant(double value, int digits);
std::string FormatFloat(float value);

// Locale-independent number text.
// Fixed notation with the given number of decimals ("inf", "-inf", "nan" for the others).
std::string ToFixedText(double value, int decimals);
// Shortest text that reads back to the same value.
std::string ToShortestText(double value);
std::string ToShortestText(float value);
// Parses a number at the start of text like strtod in the C locale: leading white space skipped,
// an optional '+', conversion stops at the first character that cannot continue the number,
// "nan" and "inf" accepted. Returns the characters consumed (0: no number); an out-of-range
// value consumes its characters and gives NaN.
size_t ParseNumberPrefix(std::string_view text, double& out);
size_t ParseNumberPrefix(std::string_view text, float& out);
// Whole-token parses: true only when the whole text (surrounding white space aside) is a number;
// the one test of every text reader that a token is a number ("2.5mm" is not).
bool ParseNumber(std::string_view text, double& out);
bool ParseNumber(std::string_view text, float& out);
// A base 10 integer, the one rule of every text reader: an optional sign, digits, and optionally a
// point followed by zeros only ("3.0" and "3." are 3; "3.5", ".0" and "3e0" are not integers).
bool ParseInteger(std::string_view text, long long& out);

}  // namespace LMX
