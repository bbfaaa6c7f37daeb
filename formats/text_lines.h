// Reads a text stream line by line in large blocks, without a per-line allocation. Lines of any
// length are returned whole (a line that spans blocks is gathered once). Lines end as other systems
// write them: neither the line feed nor a carriage return before it is part of the line, and a
// UTF-8 byte-order mark before the first line is skipped.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace LMX {

class LineReader {
public:
    explicit LineReader(std::istream& in, size_t blockSize = size_t(1) << 22);
    // False at the end of the stream (after the last line, which may lack a line feed).
    bool Next(std::string_view& line);
    // Bytes taken from the stream so far.
    size_t Consumed() const { return mConsumed; }

private:
    bool Fill();
    bool NextRaw(std::string_view& line);
    std::istream& mIn;
    std::vector<char> mBlock;
    size_t mBegin = 0, mEnd = 0;
    std::string mLong;
    bool mEof = false, mFirst = true;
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
char* AppendText(char* p, std::string_view text);

// Number tokens of the text formats, the same in every locale. A token is a number only when all
// of it converts (white space around it aside): "2.5mm" and "0.:" are not numbers.
// As the standard float conversion reads a number: "nan" and "inf" taken; a value beyond the
// float range gives infinity (and one below it 0), so that the import can say that a coordinate
// is not a finite number; false when the token is not a number.
bool TokenToFloat(std::string_view token, float& out);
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
