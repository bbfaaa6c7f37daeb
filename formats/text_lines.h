// Reads a text stream line by line in large blocks, without a per-line allocation. Lines of any
// length are returned whole (a line that spans blocks is gathered once). Lines end as other systems
// write them (NextLineStart), and a UTF-8 byte-order mark before the first line is skipped.
#pragma once

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/math.h"

namespace LMX {

// The line rule of every text reader: a line ends at a line feed, at a carriage return with the
// line feed after it (Windows), or at a carriage return alone (older Mac tools); none of them is
// part of the line. The position after the end of the line that holds text[from] (text.size()
// when the text ends first).
size_t NextLineStart(std::string_view text, size_t from);
// The text without the UTF-8 byte-order mark that may open it.
std::string_view WithoutByteOrderMark(std::string_view text);
// The name of the encoding of a text that opens with `first` (its first bytes) when it is one the
// readers do not read: "UTF-16 (little-endian)" or "UTF-16 (big-endian)", told by its byte-order
// mark or by the zero byte beside each character of plain text; empty otherwise.
std::string_view UnreadTextEncoding(std::string_view first);
// The reason a text reader gives for such a file.
std::string UnreadEncodingReason(std::string_view encoding);

// The size of the blocks every text reader reads in: a reader's own (`own`), unless a size was set
// for all of them (SetTextBlockBytes).
size_t TextBlockBytes(size_t own);
// Sets the block size of every LineReader made from now on (0: each reader's own). The product
// never sets one; the fuzz targets and the readers' tests set small blocks, so that lines cross the
// blocks' edges and an input costs what its bytes cost, not a block of megabytes.
void SetTextBlockBytes(size_t bytes);

class LineReader {
public:
    explicit LineReader(std::istream& in, size_t blockSize = size_t(1) << 22);
    // False at the end of the stream (after the last line, which may lack a line end).
    bool Next(std::string_view& line);
    // UnreadTextEncoding of the stream's first bytes (read before the first line if need be).
    std::string_view UnreadEncoding();
    // Bytes taken from the stream so far.
    size_t Consumed() const { return mConsumed; }

private:
    bool Fill();
    bool NextRaw(std::string_view& line);
    std::istream& mIn;
    std::vector<char> mBlock;
    size_t mBegin = 0, mEnd = 0;
    // The next carriage return alone and the next line feed at or after mBegin in the block (mEnd:
    // none), when known: each is searched for once and kept until the lines pass it, so that a
    // file of lone carriage returns (or of line feeds) is searched once through, not once a line.
    size_t mCarriage = 0, mLineFeed = 0;
    bool mCarriageKnown = false, mLineFeedKnown = false;
    std::string mLong;
    bool mEof = false, mFirst = true, mFilled = false;
    size_t mConsumed = 0;
};

// Writes formatted lines through a large buffer: Begin() gives room for one line of at most 512
// characters, Commit() takes the end of what was written.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : mOut(out), mBuffer(size_t(1) << 20) {}
    ~LineWriter() { Flush(); }
    char* Begin() {
        if (mUsed + 512 > mBuffer.size()) Flush();
        return mBuffer.data() + mUsed;
    }
    char* End() { return mBuffer.data() + mBuffer.size(); }
    void Commit(char* p) { mUsed = static_cast<size_t>(p - mBuffer.data()); }
    void Flush() {
        if (mUsed) mOut.write(mBuffer.data(), static_cast<std::streamsize>(mUsed));
        mUsed = 0;
    }

private:
    std::ostream& mOut;
    std::vector<char> mBuffer;
    size_t mUsed = 0;
};

// Appends a value as "%f" prints it (six decimals), the same in every locale.
char* AppendFixed(char* p, char* end, double value);
char* AppendInt(char* p, char* end, long long value);
// Appends a position's x, y and z (AppendFixed) with `offset` added in double precision (the
// offset of a far-away file, which the vertices are relative to), joined by the separator.
char* AppendPosition(char* p, char* end, Vec3 v, Vec3 offset, std::string_view separator);
char* AppendText(char* p, std::string_view text);

// Number tokens of the text formats, the same in every locale. A token is a number only when all
// of it converts (white space around it aside): "2.5mm" and "0.:" are not numbers.
// As the standard float conversion reads a number: "nan" and "inf" taken; a value beyond the
// float range gives infinity (and one below it 0), so that the import can say that a coordinate
// is not a finite number; false when the token is not a number.
bool TokenToFloat(std::string_view token, float& out);
// The same number in double precision (beyond the double range: infinity, or 0 below it), for
// coordinates, which the readers take far from the origin; FloatOfNumber(out) is what
// TokenToFloat gives.
bool TokenToDouble(std::string_view token, double& out);
// A number read in double as single precision holds it: rounded to the nearest float, infinite
// where it rounds beyond the largest float (2^128 - 2^103 and above), as the standard conversion
// gives; below the float range 0 or subnormal.
inline float FloatOfNumber(double v) {
    // Within the float range (the common case, one comparison) the conversion rounds to nearest.
    if (std::fabs(v) <= double(std::numeric_limits<float>::max())) return static_cast<float>(v);
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double kFloatOverflow = 0x1.ffffffp127;
    const double magnitude = std::fabs(v);
    const float f = magnitude >= kFloatOverflow ? std::numeric_limits<float>::infinity()
                                                : static_cast<float>(std::min<double>(magnitude, std::numeric_limits<float>::max()));
    return std::signbit(v) ? -f : f;
}
// A base 10 integer with an optional sign; false when the token is not one or it lies outside the
// 32-bit range.
bool TokenToInt(std::string_view token, int& out);
// Whether a token is a number written with a decimal comma ("0,25", "-1,5e3"): one comma between
// digits, and a number when a point stands for it.
bool IsDecimalCommaNumber(std::string_view token);
// A token as a log line can show it: quoted without the blanks around it, printable, and short
// whatever the file holds.
std::string QuotedToken(std::string_view token);
// Like atoi and atof: what does not convert gives 0 (integers saturate at the 32-bit range).
int TokenToIntOrZero(std::string_view token);
double TokenToRealOrZero(std::string_view token);

// Lines of values that a text reader cannot use, counted as the file is read and told afterwards
// in one log line that names the file.
class LinesLeftOut {
public:
    // The line numbered `lineNumber` (from 1) holds `values` values, a count the reader does not take.
    void Add(size_t lineNumber, int values);
    // The line holds `token` where the reader needs `kind` ("a number", "an integer"), and it is not
    // one; a number written with a decimal comma ("0,25") is named as such.
    void AddNotNumber(size_t lineNumber, std::string_view token, const char* kind = "a number");
    // The line holds what `holds` says ("an empty value"; "\"266\", which is not ...").
    void AddHolds(size_t lineNumber, const std::string& holds);
    size_t Count() const { return mCount; }
    // What the first line left out holds: "4" (values) or "\"x\", which is not a number".
    const std::string& FirstHolds() const { return mFirstHolds; }
    // Nothing when no line was left out; else "<source>: 2 of its 5 lines of values are left out:
    // a line holds <takes>; line 3, the first, holds 4".
    void Log(const std::string& source, size_t dataLines, const char* takes) const;

private:
    size_t mCount = 0, mFirstLine = 0;
    std::string mFirstHolds;
};

}  // namespace LMX
