#include "framework/text.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace LMX {

void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
    out.clear();
    const std::string delims(delimiters.c_str());  // up to the first NUL
    if (delims.empty()) {
        if (!text.empty()) out.push_back(text);
        return;
    }
    size_t start = 0;
    while (start <= text.size()) {
        const size_t cut = text.find_first_of(delims, start);
        const size_t end = cut == std::string::npos ? text.size() : cut;
        if (end > start) out.emplace_back(text, start, end - start);
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
}

std::string NextNumberedName(const std::string& name) {
    const size_t open = name.find('(');
    const size_t close = name.find(')');
    if (open != std::string::npos && close != std::string::npos && close >= open + 2) {
        const std::string_view digits(name.data() + open + 1, close - open - 1);
        bool allDigits = true;
        for (char c : digits)
            if (c < '0' || c > '9') allDigits = false;
        long long n = 0;
        if (allDigits) {
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // Numbers that do not fit, or whose successor would not, take the plain suffix.
            if (ec == std::errc() && n < INT_MAX)
                return name.substr(0, open) + "(" + std::to_string(n + 1) + ")";
        }
    }
    return name + " (1)";
}

std::string CurrentDateTimeString() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

std::string ToFixedText(double value, int decimals) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (decimals < 0) decimals = 0;
    char buf[400];
    const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "nan";
    return std::string(buf, p);
}

std::string ToShortestText(double value) {
    char buf[64];
    const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, p) : std::string("nan");
}

std::string ToShortestText(float value) {
    char buf[64];
    const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, p) : std::string("nan");
}

std::string FormatFixed(double value, int precision, const std::string& nanText) {
    if (std::isnan(value)) return nanText;
    return ToFixedText(value, precision);
}

std::string FormatSignificant(double value, int digits) {
    if (std::isnan(value) || std::isinf(value)) return "NAN";
    if (value == 0) return "0";
    const int p = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    if (digits - p - 1 >= 0) return ToFixedText(value, digits - p - 1);
    const double c = std::pow(10.0, p);
    return ToFixedText(std::round(value / c) * c, 0);
}

std::string FormatFloat(float value) { return ToFixedText(value, 6); }

namespace {
template <typename T>
size_t ParsePrefix(std::string_view text, T& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    size_t start = i;
    if (i < text.size() && text[i] == '+') {
        // from_chars takes no '+': skip it unless a sign follows.
        if (i + 1 < text.size() && text[i + 1] == '-') return 0;
        ++start;
    }
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    T value{};
    const auto [p, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (p == first) return 0;
    if (ec == std::errc::result_out_of_range) {
        out = std::numeric_limits<T>::quiet_NaN();
    } else {
        out = value;
    }
    return static_cast<size_t>(p - text.data());
}
template <typename T>
bool ParseWhole(std::string_view text, T& out) {
    T v{};
    size_t used = ParsePrefix(text, v);
    if (used == 0) return false;
    for (size_t i = used; i < text.size(); ++i)
        if (!(text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) return false;
    out = v;
    return true;
}
}  // namespace

size_t ParseNumberPrefix(std::string_view text, double& out) { return ParsePrefix(text, out); }
size_t ParseNumberPrefix(std::string_view text, float& out) { return ParsePrefix(text, out); }
bool ParseNumber(std::string_view text, double& out) { return ParseWhole(text, out); }
bool ParseNumber(std::string_view text, float& out) { return ParseWhole(text, out); }

bool ParseInteger(std::string_view text, long long& out) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
    if (b < e && text[b] == '+') {
        // from_chars takes no '+': skip it unless a sign follows.
        if (b + 1 < e && text[b + 1] == '-') return false;
        ++b;
    }
    // A whole number written with a point and zeros ("3.", "3.0"), as some writers give integers,
    // is that number; any other fraction is not an integer.
    const size_t point = text.find('.', b);
    if (point != std::string_view::npos && point < e) {
        if (point == b || text[point - 1] < '0' || text[point - 1] > '9') return false;
        for (size_t i = point + 1; i < e; ++i)
            if (text[i] != '0') return false;
        e = point;
    }
    long long v = 0;
    const auto [p, ec] = std::from_chars(text.data() + b, text.data() + e, v);
    if (ec != std::errc() || p != text.data() + e || b == e) return false;
    out = v;
    return true;
}

}  // namespace LMX
