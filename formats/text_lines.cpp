#include "formats/text_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/log.h"
#include "framework/text.h"

namespace LMX {

size_t NextLineStart(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\n') return i + 1;
        // A carriage return with the line feed after it ends the line as one.
        if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
    }
    return text.size();
}

std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

std::string_view UnreadTextEncoding(std::string_view first) {
    if (first.starts_with("\xFF\xFE")) return "UTF-16 (little-endian)";
    if (first.starts_with("\xFE\xFF")) return "UTF-16 (big-endian)";
    // Without a byte-order mark: plain text has a zero byte after (little-endian) or before each
    // character; text of the formats read never holds a zero byte.
    const size_t n = std::min<size_t>(first.size(), 64) & ~size_t(1);
    if (n < 4) return {};
    bool little = true, big = true;
    for (size_t i = 0; i < n; i += 2) {
        little = little && first[i] != 0 && first[i + 1] == 0;
        big = big && first[i] == 0 && first[i + 1] != 0;
    }
    return little ? "UTF-16 (little-endian)" : big ? "UTF-16 (big-endian)" : std::string_view();
}

std::string UnreadEncodingReason(std::string_view encoding) {
    return "it is text in " + std::string(encoding) + ", which is not read: text files are read as UTF-8 (or ASCII)";
}

namespace {
size_t gTextBlockBytes = 0;
}  // namespace

size_t TextBlockBytes(size_t own) { return gTextBlockBytes != 0 ? gTextBlockBytes : own; }

void SetTextBlockBytes(size_t bytes) { gTextBlockBytes = bytes; }

LineReader::LineReader(std::istream& in, size_t blockSize)
    : mIn(in), mBlock(std::max<size_t>(TextBlockBytes(blockSize), 1)) {}

bool LineReader::Fill() {
    if (mEof) return false;
    mIn.read(mBlock.data(), static_cast<std::streamsize>(mBlock.size()));
    const size_t got = static_cast<size_t>(mIn.gcount());
    if (got < mBlock.size()) mEof = true;
    mBegin = 0;
    mEnd = got;
    mConsumed += got;
    mCarriageKnown = mLineFeedKnown = false;
    mFilled = true;
    return got > 0;
}

std::string_view LineReader::UnreadEncoding() {
    if (!mFilled) Fill();
    return mConsumed == mEnd ? UnreadTextEncoding(std::string_view(mBlock.data(), mEnd)) : std::string_view();
}

bool LineReader::Next(std::string_view& line) {
    if (!NextRaw(line)) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (mFirst) line = WithoutByteOrderMark(line);
    mFirst = false;
    return true;
}

namespace {
// The first carriage return in data[from, end - 1) that no line feed follows (end: none). The last
// byte is left out: what follows it lies in the next block. Chunks are tested whole, so that the
// test runs on vector registers; a chunk with a hit is searched byte by byte.
size_t FindLoneCarriage(const char* data, size_t from, size_t end) {
    constexpr size_t kChunk = 64;
    size_t i = from;
    while (i + kChunk < end) {
        unsigned char hit = 0;
        for (size_t k = 0; k < kChunk; ++k)
            hit |= static_cast<unsigned char>((data[i + k] == '\r') & (data[i + k + 1] != '\n'));
        if (hit) break;
        i += kChunk;
    }
    for (; i + 1 < end; ++i)
        if (data[i] == '\r' && data[i + 1] != '\n') return i;
    return end;
}
}  // namespace

// The rule of NextLineStart, over blocks: the next line feed is found with memchr, and the next
// lone carriage return once for all the lines before it, so that LF and CRLF files pay one search
// a block for it, and lone-CR files one for the line feed.
bool LineReader::NextRaw(std::string_view& line) {
    mLong.clear();
    bool gathering = false;
    for (;;) {
        if (mBegin >= mEnd && !Fill()) {
            if (gathering) {
                line = mLong;
                return true;
            }
            return false;
        }
        // A gathered line whose last byte was a carriage return ended there, with the line feed
        // that may open this block.
        if (gathering && !mLong.empty() && mLong.back() == '\r') {
            if (mBlock[mBegin] == '\n') ++mBegin;
            line = mLong;
            return true;
        }
        const char* data = mBlock.data();
        if (!mCarriageKnown || mCarriage < mBegin) {
            mCarriage = FindLoneCarriage(data, mBegin, mEnd);
            mCarriageKnown = true;
        }
        if (!mLineFeedKnown || mLineFeed < mBegin) {
            const void* lf = std::memchr(data + mBegin, '\n', mEnd - mBegin);
            mLineFeed = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : mEnd;
            mLineFeedKnown = true;
        }
        const size_t lineFeed = mLineFeed;
        size_t end = lineFeed, next = lineFeed + 1;
        if (mCarriage < lineFeed) {
            end = mCarriage;  // a carriage return alone
            next = mCarriage + 1;
        } else if (lineFeed == mEnd) {
            mLong.append(data + mBegin, mEnd - mBegin);
            gathering = true;
            mBegin = mEnd;
            continue;
        }
        const std::string_view piece(data + mBegin, end - mBegin);
        mBegin = next;
        if (!gathering) {
            line = piece;
            return true;
        }
        mLong.append(piece);
        line = mLong;
        return true;
    }
}

char* AppendText(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* AppendFixed(char* p, char* end, double value) {
    if (std::isnan(value)) return AppendText(p, std::signbit(value) ? "-nan" : "nan");
    if (std::isinf(value)) return AppendText(p, value < 0 ? "-inf" : "inf");
    return std::to_chars(p, end, value, std::chars_format::fixed, 6).ptr;
}

char* AppendInt(char* p, char* end, long long value) { return std::to_chars(p, end, value).ptr; }

char* AppendPosition(char* p, char* end, Vec3 v, Vec3 offset, std::string_view separator) {
    p = AppendFixed(p, end, double(v.x) + offset.x);
    p = AppendText(p, separator);
    p = AppendFixed(p, end, double(v.y) + offset.y);
    p = AppendText(p, separator);
    return AppendFixed(p, end, double(v.z) + offset.z);
}

namespace {
size_t SkipSpace(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f' || t[i] == '\v'))
        ++i;
    return i;
}
}  // namespace

namespace {
// Sign and digits after leading white space; false without digits. `value` saturates.
bool LeadingInteger(std::string_view token, long long& value, bool& overflow) {
    size_t i = SkipSpace(token);
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    const size_t first = i;
    long long v = 0;
    overflow = false;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
        if (v > (std::numeric_limits<long long>::max() - 9) / 10) overflow = true;
        else v = v * 10 + (token[i] - '0');
        ++i;
    }
    if (i == first) return false;
    value = negative ? -v : v;
    return true;
}
}  // namespace

namespace {
// Whether a number token whose value lies beyond the double range lies above it rather than
// below: the power of ten of its first significant digit, with the written exponent, is positive.
bool AboveDoubleRange(std::string_view token) {
    size_t i = SkipSpace(token);
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    long long digitsBeforePoint = 0, index = 0, firstSignificant = -1;
    bool point = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        if (firstSignificant < 0 && c != '0') firstSignificant = index;
        ++index;
        if (!point) ++digitsBeforePoint;
    }
    long long exponent = 0;
    bool overflow = false;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E') && !LeadingInteger(token.substr(i + 1), exponent, overflow))
        exponent = 0;
    // The digits' count is bounded by the token's length; an exponent beyond that bound decides
    // alone (held to it, so that the sum cannot overflow).
    const long long bound = static_cast<long long>(token.size()) + 1;
    exponent = std::clamp(exponent, -bound, bound);
    return firstSignificant >= 0 && digitsBeforePoint - 1 - firstSignificant + exponent > 0;
}
}  // namespace

bool TokenToDouble(std::string_view token, double& out) {
    double v = 0;
    if (!ParseNumber(token, v)) return false;
    size_t i = SkipSpace(token);
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    // NaN here is a spelled-out NaN or a value beyond the double range.
    if (std::isnan(v) && (i >= token.size() || (token[i] != 'n' && token[i] != 'N'))) {
        const bool negative = token[SkipSpace(token)] == '-';
        v = AboveDoubleRange(token) ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) v = -v;
    }
    out = v;
    return true;
}

bool TokenToFloat(std::string_view token, float& out) {
    double v = 0;
    if (!TokenToDouble(token, v)) return false;
    out = FloatOfNumber(v);
    return true;
}

bool TokenToInt(std::string_view token, int& out) {
    long long v = 0;
    if (!ParseInteger(token, v) || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return false;
    out = static_cast<int>(v);
    return true;
}

int TokenToIntOrZero(std::string_view token) {
    long long v = 0;
    bool overflow = false;
    if (!LeadingInteger(token, v, overflow)) return 0;
    if (overflow) return v < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double TokenToRealOrZero(std::string_view token) {
    double v = 0;
    if (ParseNumberPrefix(token, v) == 0) return 0;
    return v;
}

bool IsDecimalCommaNumber(std::string_view token) {
    const size_t comma = token.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 >= token.size() ||
        token.find(',', comma + 1) != std::string_view::npos)
        return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(token[comma - 1]) || !digit(token[comma + 1])) return false;
    std::string withPoint(token);
    withPoint[comma] = '.';
    double value = 0;
    return ParseNumber(withPoint, value);
}

std::string QuotedToken(std::string_view token) {
    constexpr size_t kShown = 24;
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    token.remove_prefix(std::min(token.find_first_not_of(kBlanks), token.size()));
    token.remove_suffix(token.size() - std::min(token.find_last_not_of(kBlanks) + 1, token.size()));
    std::string quoted = "\"";
    for (size_t i = 0; i < std::min(token.size(), kShown); ++i)
        quoted += token[i] >= ' ' && token[i] < 0x7F ? token[i] : '?';
    quoted += token.size() > kShown ? "...\"" : "\"";
    return quoted;
}

void LinesLeftOut::Add(size_t lineNumber, int values) { AddHolds(lineNumber, std::to_string(values)); }

void LinesLeftOut::AddNotNumber(size_t lineNumber, std::string_view token, const char* kind) {
    if (mCount > 0) {
        ++mCount;
        return;
    }
    AddHolds(lineNumber, QuotedToken(token) + (IsDecimalCommaNumber(token) ? ", a number written with a decimal comma"
                                                                           : std::string(", which is not ") + kind));
}

void LinesLeftOut::AddHolds(size_t lineNumber, const std::string& holds) {
    if (mCount++ > 0) return;
    mFirstLine = lineNumber;
    mFirstHolds = holds;
}

void LinesLeftOut::Log(const std::string& source, size_t dataLines, const char* takes) const {
    if (mCount == 0) return;
    LogInfo(source + ": " + std::to_string(mCount) + " of its " + std::to_string(dataLines) + " lines of values " +
            (mCount == 1 ? "is" : "are") + " left out: a line holds " + takes + "; line " + std::to_string(mFirstLine) +
            (mCount == 1 ? "" : ", the first,") + " holds " + mFirstHolds);
}

}  // namespace LMX
