/*
 * Parses a PLY file held in memory into element definitions and rows that can be read by column.
 * ParseHeader comes first: it fills mElements and leaves the cursor mPos on the first data byte.
 * Elements are then visited in file order: LoadElementData readies the current one's rows,
 * CopyProperties and ColumnEquals read them, and AdvanceElement releases them or, if they were not
 * loaded, steps over their bytes. mRows points either into the caller's bytes or into mOwnRows, so
 * those bytes must outlive the parser's use. RestartElement rewinds the current element so that
 * its rows can be read under another layout.
 */
#include "formats/ply_parser.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/text_lines.h"
#include "framework/text.h"

namespace LMX {

// ReadTextValue depends on this too: it stores an integer by copying the low bytes of a 32-bit
// value.
static_assert(std::endian::native == std::endian::little, "binary PLY rows are used in place");

namespace {

constexpr size_t kMaxNameLength = 131071;
// Loops over at most this many rows (32768) stay on one thread. The number affects speed alone, as
// each pass writes nothing outside its own row.
constexpr int64_t kParallelRows = 1 << 15;

inline bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool ContinuesName(uint8_t c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
// A carriage return counts as a blank here, so it ends a token; SkipBlanks decides whether it may
// also be passed over.
inline bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }
// Relies on the enumeration listing the integer types before the floating-point ones.
inline bool IsIntegerType(PlyScalarType t) { return t <= ePlyUInt32; }
inline bool IsFloatType(PlyScalarType t) { return t == ePlyFloat32 || t == ePlyFloat64; }

// Same bytes: equal types, or integer types that differ only in signedness.
inline bool SameBytes(PlyScalarType a, PlyScalarType b) {
    if (a == b) return true;
    // Works because each signed type sits at an even number with its unsigned partner right after
    // it, the order that kSizes follows too: the two-byte types are 2 and 3, and both give 1 when
    // shifted.
    return IsIntegerType(a) && IsIntegerType(b) && (a >> 1) == (b >> 1);
}

// Goes through memcpy because values in packed rows can start at any address. One-byte values fall
// to the default and stay as they are.
inline void SwapInPlace(uint8_t* p, uint32_t size) {
    switch (size) {
        case 2: { uint16_t v; std::memcpy(&v, p, 2); v = __builtin_bswap16(v); std::memcpy(p, &v, 2); break; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); v = __builtin_bswap32(v); std::memcpy(p, &v, 4); break; }
        case 8: { uint64_t v; std::memcpy(&v, p, 8); v = __builtin_bswap64(v); std::memcpy(p, &v, 8); break; }
        default: break;
    }
}

inline void SwapArray(uint8_t* p, size_t count, uint32_t size) {
    if (size < 2) return;
    for (size_t i = 0; i < count; ++i) SwapInPlace(p + i * size, size);
}

// A stored value as a signed 64-bit integer (integer sources) or a double (float sources).
inline int64_t LoadInteger(const uint8_t* p, PlyScalarType t) {
    switch (t) {
        case ePlyInt8: return static_cast<int8_t>(*p);
        case ePlyUInt8: return *p;
        case ePlyInt16: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case ePlyUInt16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case ePlyInt32: { int32_t v; std::memcpy(&v, p, 4); return v; }
        case ePlyUInt32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        // Floating-point types end here as 0, so callers test IsFloatType first.
        default: return 0;
    }
}

inline double LoadReal(const uint8_t* p, PlyScalarType t) {
    if (t == ePlyFloat32) { float v; std::memcpy(&v, p, 4); return v; }
    if (t == ePlyFloat64) { double v; std::memcpy(&v, p, 8); return v; }
    // Integers have at most 32 bits, so a double holds them exactly.
    return static_cast<double>(LoadInteger(p, t));
}

// Truncation toward zero without undefined behaviour: NaN gives 0, values beyond the 64-bit range
// saturate; the caller keeps the low bits it needs.
inline int64_t TruncateToInteger(double v) {
    if (std::isnan(v)) return 0;
    // The literal is 2^63 as a double, the first value above the 64-bit range, hence >= and not >:
    // casting 2^63 itself would be undefined.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Converts one stored value to D. Integer targets keep the low bits rather than clamp: 300 becomes
// 44 as uint8_t, and -1 becomes 65535 as uint16_t. Floating-point sources are truncated first and
// not scaled, so 0.5 becomes 0. A float of 1e30 saturates at 64 bits, and its low 32 bits then
// read as -1 in an int32_t.
template <typename D>
inline D ConvertValue(const uint8_t* p, PlyScalarType source) {
    if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(LoadReal(p, source));
    } else {
        const int64_t v = IsFloatType(source) ? TruncateToInteger(LoadReal(p, source)) : LoadInteger(p, source);
        return static_cast<D>(static_cast<std::make_unsigned_t<D>>(static_cast<uint64_t>(v)));
    }
}

// Writes `count` values per row without gaps, in the order of `offsets`, so the destination needs
// room for rowCount * count values of D and must be aligned for D.
template <typename D>
void ConvertRows(const uint8_t* rows, size_t rowSize, int64_t rowCount, const uint32_t* offsets,
                 const PlyScalarType* types, uint32_t count, void* destination) {
    D* out = static_cast<D*>(destination);
#pragma omp parallel for schedule(static) if (rowCount > kParallelRows)
    for (int64_t r = 0; r < rowCount; ++r) {
        const uint8_t* row = rows + static_cast<size_t>(r) * rowSize;
        D* o = out + static_cast<size_t>(r) * count;
        for (uint32_t j = 0; j < count; ++j) o[j] = ConvertValue<D>(row + offsets[j], types[j]);
    }
}

// Copies in blocks of 4 MiB, on several threads once there are more than four. 10 MiB makes three
// blocks of 4, 4 and 2 MiB; zero bytes make no block, so memcpy is not called at all.
void ParallelCopy(uint8_t* dst, const uint8_t* src, size_t bytes) {
    constexpr size_t kBlock = size_t(1) << 22;
    const int64_t blocks = static_cast<int64_t>((bytes + kBlock - 1) / kBlock);
#pragma omp parallel for schedule(static) if (blocks > 4)
    for (int64_t b = 0; b < blocks; ++b) {
        const size_t start = static_cast<size_t>(b) * kBlock;
        std::memcpy(dst + start, src + start, std::min(kBlock, bytes - start));
    }
}

}  // namespace

uint32_t PlyTypeSize(PlyScalarType type) {
    // Indexed by the enumeration's value, so both must change together. The last entry is
    // ePlyNone, with size 0.
    static constexpr uint32_t kSizes[] = {1, 1, 2, 2, 4, 4, 4, 8, 0};
    return type <= ePlyNone ? kSizes[type] : 0;
}

int64_t PlyValueAsInteger(const uint8_t* value, PlyScalarType type) {
    return IsFloatType(type) ? TruncateToInteger(LoadReal(value, type)) : LoadInteger(value, type);
}

double PlyValueAsReal(const uint8_t* value, PlyScalarType type) { return LoadReal(value, type); }

// ---------------------------------------------------------------------------------------------
// Element definitions

uint32_t PlyElementDef::FindProperty(std::string_view propertyName) const {
    // With duplicate names the first property wins.
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == propertyName) return static_cast<uint32_t>(i);
    return kPlyNotFound;
}

// Turns list property i into a count and n scalar items, so that an element whose lists all have n
// items can be read as fixed rows. For n = 3, a list "v" with a uchar count and int items becomes
// v_count at offset 0 and v_0, v_1, v_2 at 1, 5 and 9, in rows of 13 bytes. Nothing here checks
// that the rows really hold n items; once they are loaded, ColumnEquals on the count column can
// tell.
bool PlyElementDef::FlattenList(uint32_t i, uint32_t n, uint32_t* out) {
    if (isFixed || i >= properties.size() || properties[i].listCountType == ePlyNone) return false;
    PlyPropertyDef& list = properties[i];
    // Name and item type are copied out first, because the property itself is about to become the
    // count.
    const std::string base = list.name;
    const PlyScalarType item = list.type;
    list.name = base + "_count";
    list.type = list.listCountType;
    list.listCountType = ePlyNone;
    list.size = PlyTypeSize(list.type);
    list.listBytes.clear();
    list.listLengths.clear();
    std::vector<PlyPropertyDef> items(n);
    for (uint32_t k = 0; k < n; ++k) {
        items[k].name = base + "_" + std::to_string(k);
        items[k].type = item;
        // These are the indices after the insertion below. Properties behind the list move up by
        // n, so indices found for them earlier no longer hold.
        if (out) out[k] = i + 1 + k;
    }
    // The insertion may move the vector's storage, so `list` must not be used from here on.
    properties.insert(properties.begin() + i + 1, items.begin(), items.end());
    UpdateLayout();
    return true;
}

// Lays the scalars out without padding, just as a binary file stores them, which lets fixed rows
// be used in place. Lists take no room in the row, as their items are kept apart: float, list,
// uchar gives offsets 0 and 4 and a row size of 5. Must run after each change to the properties.
void PlyElementDef::UpdateLayout() {
    isFixed = true;
    uint32_t offset = 0;
    for (PlyPropertyDef& p : properties) {
        if (p.listCountType != ePlyNone) {
            isFixed = false;
            p.offset = 0;
            continue;
        }
        p.offset = offset;
        offset += PlyTypeSize(p.type);
    }
    rowSize = offset;
}

// ---------------------------------------------------------------------------------------------
// Tokens

PlyParser::PlyParser(const uint8_t* bytes, size_t length) : mBytes(bytes), mLength(length) {
    mElements.reserve(4);
}

// A carriage return alone ends a line (NextLineStart) and is not skipped as a blank: a row's value
// is never taken from the next line.
void PlyParser::SkipBlanks() {
    while (mPos < mLength && IsBlank(mBytes[mPos]) &&
           (mBytes[mPos] != '\r' || (mPos + 1 < mLength && mBytes[mPos + 1] == '\n')))
        ++mPos;
}

// Matches a whole word: "int" does not match the start of "int8". On failure only blanks have been
// passed, so callers can try one word after another at the same place.
bool PlyParser::Keyword(std::string_view word) {
    SkipBlanks();
    if (Remaining() < word.size() || std::memcmp(mBytes + mPos, word.data(), word.size()) != 0) return false;
    if (mPos + word.size() < mLength && ContinuesName(mBytes[mPos + word.size()])) return false;
    mPos += word.size();
    return true;
}

bool PlyParser::Name(std::string& out) {
    SkipBlanks();
    if (mPos >= mLength || !(IsLetter(mBytes[mPos]) || mBytes[mPos] == '_')) return false;
    const size_t start = mPos;
    while (mPos < mLength && ContinuesName(mBytes[mPos])) ++mPos;
    // Here the cursor has already moved past the name; ParseHeader gives up on this failure, so
    // nothing reads on from there.
    if (mPos - start > kMaxNameLength) return false;
    out.assign(reinterpret_cast<const char*>(mBytes + start), mPos - start);
    return true;
}

// A value of a text row is a token that ends at a blank or the line's end: a number is read only
// when all of its token converts ("0>2" is not 0).
bool PlyParser::EndsToken(size_t p) const { return p >= mLength || IsBlank(mBytes[p]) || mBytes[p] == '\n'; }

// Reads a 32-bit integer in one of two ways; on failure the cursor has moved over blanks at most.
bool PlyParser::Integer(int64_t& out, bool wholeToken) {
    SkipBlanks();
    size_t p = mPos;
    long long value = 0;
    if (wholeToken) {
        // The token up to its blank or line end, read by the one integer rule of the text readers
        // ("3.0" is 3, "3.5" and "3x" are no integers).
        while (!EndsToken(p)) ++p;
        if (!ParseInteger(std::string_view(reinterpret_cast<const char*>(mBytes + mPos), p - mPos), value)) return false;
    } else {
        // The major version of "1.0": digits up to the point.
        bool negative = false;
        if (p < mLength && (mBytes[p] == '-' || mBytes[p] == '+')) negative = mBytes[p++] == '-';
        if (p >= mLength || !IsDigit(mBytes[p])) return false;
        while (p < mLength && mBytes[p] == '0') ++p;
        int digits = 0;
        while (p < mLength && IsDigit(mBytes[p])) {
            // Leading zeros were skipped uncounted. Ten digits are enough for 4294967295 and keep
            // `value` far from overflow; the range test below does the rest.
            if (++digits > 10) return false;
            value = value * 10 + (mBytes[p++] - '0');
        }
        // "1.0" stops at the point, which is left for ParseHeader, while "1x" is refused.
        if (p < mLength && (IsLetter(mBytes[p]) || mBytes[p] == '_')) return false;
        if (negative) value = -value;
    }
    // Signed and unsigned 32-bit values are both accepted; anything wider is refused.
    if (value < -2147483648LL || value > 4294967295LL) return false;
    out = value;
    mPos = p;
    return true;
}

// Scans the token by hand before from_chars converts it, because the scan also finds where the
// token must end and the sign of its exponent, which is needed when the value is out of range.
bool PlyParser::Real(double& out) {
    SkipBlanks();
    size_t p = mPos;
    const size_t start = p;
    if (p < mLength && (mBytes[p] == '-' || mBytes[p] == '+')) ++p;
    // Infinities and NaNs as C's printf writes them ("inf", "-nan", "nan(...)", any case): the
    // value is read as what it is, and the import's check of the file's values decides.
    for (const std::string_view word : {"infinity", "inf", "nan"}) {
        // The order of the words matters: were "inf" tried first, it would match the start of
        // "infinity" and EndsToken would then refuse the token. Setting bit 0x20 turns capitals
        // into small letters.
        size_t q = p;
        while (q < mLength && q - p < word.size() && (mBytes[q] | 0x20) == word[q - p]) ++q;
        if (q - p != word.size()) continue;
        if (word == "nan" && q < mLength && mBytes[q] == '(') {
            while (q < mLength && (ContinuesName(mBytes[q]) || mBytes[q] == '(')) ++q;
            if (q >= mLength || mBytes[q] != ')') return false;
            ++q;
        }
        if (!EndsToken(q)) return false;
        const bool negative = mBytes[start] == '-';
        const double value =
            word == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        out = negative ? -value : value;
        mPos = q;
        return true;
    }
    size_t intDigits = 0, fracDigits = 0;
    while (p < mLength && IsDigit(mBytes[p])) ++p, ++intDigits;
    if (p < mLength && mBytes[p] == '.') {
        ++p;
        while (p < mLength && IsDigit(mBytes[p])) ++p, ++fracDigits;
    }
    // ".5" and "5." pass; a lone sign, a lone point or an empty token does not.
    if (intDigits == 0 && fracDigits == 0) return false;
    bool negativeExponent = false;
    if (p < mLength && (mBytes[p] == 'e' || mBytes[p] == 'E')) {
        // The exponent is taken only if a digit follows. For "1e" or "1e+", p stays on the 'e' and
        // EndsToken refuses the token.
        size_t q = p + 1;
        if (q < mLength && (mBytes[q] == '-' || mBytes[q] == '+')) negativeExponent = mBytes[q++] == '-';
        if (q < mLength && IsDigit(mBytes[q])) {
            while (q < mLength && IsDigit(mBytes[q])) ++q;
            p = q;
        }
    }
    if (!EndsToken(p)) return false;
    const char* first = reinterpret_cast<const char*>(mBytes + start);
    // from_chars accepts a leading minus but no plus.
    if (*first == '+') ++first;
    const char* last = reinterpret_cast<const char*>(mBytes + p);
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars leaves `value` unchanged in this case, so the result is set here: "1e999" becomes
    // infinity and "-1e-999" becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
        const bool negative = mBytes[start] == '-';
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
    } else if (ec != std::errc() || end != last) {
        return false;
    }
    out = value;
    mPos = p;
    return true;
}

// Drops whatever is left of the current line, then passes over comment and obj_info lines, between
// text rows as well as in the header. It must not be used on binary rows, whose bytes may look
// like line ends.
void PlyParser::NextLine() {
    const std::string_view text(reinterpret_cast<const char*>(mBytes), mLength);
    // CRLF converted once more ("\r\r\n") ends one line: the empty line between its carriage
    // returns is no row.
    size_t end = mPos;
    while (end < mLength && IsBlank(mBytes[end])) ++end;
    // Standing on the newline makes NextLineStart pass just that one. In "3 \r\r\n4", with the
    // cursor after the 3, the next line starts at the 4. If another value follows on the line, the
    // scan stops there and this rule does not apply.
    if (end < mLength && mBytes[end] == '\n' && end > mPos && mBytes[end - 1] == '\r') mPos = end;
    mPos = NextLineStart(text, mPos);
    // At the end of the file nothing remains, so both tests fail and the loop ends.
    for (;;) {
        const size_t left = Remaining();
        const bool comment = (left >= 7 && std::memcmp(mBytes + mPos, "comment", 7) == 0) ||
                             (left >= 8 && std::memcmp(mBytes + mPos, "obj_info", 8) == 0);
        if (!comment) break;
        mPos = NextLineStart(text, mPos);
    }
}

bool PlyParser::ScalarType(PlyScalarType& out) {
    static constexpr struct { const char* name; PlyScalarType type; } kNames[] = {
        {"char", ePlyInt8},       {"uchar", ePlyUInt8},     {"short", ePlyInt16},   {"ushort", ePlyUInt16},
        {"int", ePlyInt32},       {"uint", ePlyUInt32},     {"float", ePlyFloat32}, {"float32", ePlyFloat32},
        {"float64", ePlyFloat64}, {"double", ePlyFloat64},  {"uint8", ePlyUInt8},   {"uint16", ePlyUInt16},
        {"uint32", ePlyUInt32},   {"int8", ePlyInt8},       {"int16", ePlyInt16},   {"int32", ePlyInt32},
    };
    // The order of the names does not matter, as Keyword matches whole words.
    for (const auto& n : kNames) {
        if (Keyword(n.name)) {
            out = n.type;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Header

bool PlyParser::ParseHeader() {
    // Stays false on every early return below, so that FindPropertyList, LoadElementData and
    // AdvanceElement refuse to work on a header that did not parse to its end.
    mValid = false;
    // A UTF-8 byte-order mark before the magic word, as editors on Windows save text.
    const std::string_view rest(reinterpret_cast<const char*>(mBytes + mPos), Remaining());
    mPos += rest.size() - WithoutByteOrderMark(rest).size();
    if (!Keyword("ply")) return false;
    NextLine();
    if (!Keyword("format")) return false;
    if (Keyword("ascii")) mEncoding = ePlyAscii;
    else if (Keyword("binary_little_endian")) mEncoding = ePlyBinaryLittleEndian;
    else if (Keyword("binary_big_endian")) mEncoding = ePlyBinaryBigEndian;
    else return false;
    int64_t major = 0, minor = 0;
    // "1.0" is read in three steps: the digits up to the point, the point, then the rest as a
    // whole token.
    if (!Integer(major, false)) return false;
    SkipBlanks();
    if (mPos >= mLength || mBytes[mPos] != '.') return false;
    ++mPos;
    if (!Integer(minor)) return false;
    mMajor = static_cast<int>(major);
    mMinor = static_cast<int>(minor);
    NextLine();

    while (Keyword("element")) {
        PlyElementDef element;
        int64_t rows = 0;
        if (!Name(element.name) || !Integer(rows)) return false;
        NextLine();
        if (rows < 0) continue;  // dropped: its property lines end the element list
        // Integer has capped the count at 4294967295 and negative counts are gone, so the cast
        // loses nothing.
        element.rowCount = static_cast<uint32_t>(rows);
        element.properties.reserve(10);
        while (Keyword("property")) {
            PlyPropertyDef property;
            if (Keyword("list")) {
                // The count's type comes before the items' type: in "list uchar int", uchar is the
                // count and int the item.
                if (!ScalarType(property.listCountType) || !ScalarType(property.type)) return false;
            } else if (!ScalarType(property.type)) {
                return false;
            }
            if (!Name(property.name)) return false;
            element.properties.push_back(std::move(property));
            NextLine();
        }
        mElements.push_back(std::move(element));
    }
    if (!Keyword("end_header")) return false;
    const size_t afterKeyword = mPos;
    SkipBlanks();
    if (mPos < mLength && mBytes[mPos] == '\n') {
        // Exactly one newline is taken: the first data byte of a binary file may itself have the
        // value of a blank or a line end.
        ++mPos;
    } else {
        // A header whose lines end with a carriage return alone: the data follows it.
        mPos = afterKeyword;
        while (mPos < mLength && (mBytes[mPos] == ' ' || mBytes[mPos] == '\t')) ++mPos;
        if (mPos >= mLength || mBytes[mPos] != '\r') return false;
        ++mPos;
    }
    if (mEncoding == ePlyAscii) {
        // In "\r\r\n" the branch above took the first carriage return; this skips the second,
        // which leaves the cursor on the newline.
        SkipBlanks();
        // The rest of "end_header\r\r\n" (the data of a binary file is left as it follows).
        if (mPos < mLength && mBytes[mPos] == '\n' && mBytes[mPos - 1] == '\r') ++mPos;
    }
    for (PlyElementDef& e : mElements) e.UpdateLayout();
    mCurrent = 0;
    // The place to which RestartElement returns.
    mElementStart = mPos;
    mValid = true;
    return true;
}

// Looks the names up in the current element and stops at the first one missing, so on failure
// `out` may be partly filled. If count exceeds nameCount, the entries beyond nameCount are not
// written.
bool PlyParser::FindPropertyList(uint32_t* out, uint32_t count, const char* const* names, size_t nameCount) {
    if (!mValid || !HasCurrentElement()) return false;
    const PlyElementDef& e = mElements[mCurrent];
    for (uint32_t i = 0; i < count && i < nameCount; ++i) {
        out[i] = e.FindProperty(names[i]);
        if (out[i] == kPlyNotFound) return false;
    }
    return true;
}

uint32_t PlyParser::RowCount() const { return HasCurrentElement() ? mElements[mCurrent].rowCount : 0; }

// ---------------------------------------------------------------------------------------------
// Rows

bool PlyParser::ReadTextValue(PlyScalarType type, uint8_t* dest) {
    if (IsIntegerType(type)) {
        int64_t v = 0;
        if (!Integer(v)) return false;
        // Negative values wrap and narrower types keep the low bits: -1 is stored as all ones, and
        // 300 in a uchar as 44.
        const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(v));
        std::memcpy(dest, &bits, PlyTypeSize(type));  // little-endian: the low bytes come first
        return true;
    }
    double v = 0;
    if (!Real(v)) return false;
    if (type == ePlyFloat32) {
        const float f = static_cast<float>(v);
        std::memcpy(dest, &f, 4);
    } else {
        std::memcpy(dest, &v, 8);
    }
    return true;
}

bool PlyParser::ReadBinaryValue(PlyScalarType type, uint8_t* dest) {
    const uint32_t size = PlyTypeSize(type);
    if (Remaining() < size) return false;
    std::memcpy(dest, mBytes + mPos, size);
    // Swapped once on reading, so that stored values are in the machine's own order and the
    // loading functions need not know the encoding.
    if (mEncoding == ePlyBinaryBigEndian) SwapInPlace(dest, size);
    mPos += size;
    return true;
}

bool PlyParser::ReadListCount(PlyScalarType countType, int64_t& count) {
    if (mEncoding == ePlyAscii) {
        // In text a count declared as float or double is refused; binary files may have one, and
        // it is truncated below.
        return IsIntegerType(countType) && Integer(count) && count >= 0;
    }
    uint8_t raw[8] = {};
    if (countType == ePlyNone || !ReadBinaryValue(countType, raw)) return false;
    count = IsFloatType(countType) ? TruncateToInteger(LoadReal(raw, countType)) : LoadInteger(raw, countType);
    return count >= 0;
}

// Expects mOwnRows to be sized already. Values left over on a line are dropped by NextLine, and a
// short line fails the load, because the cursor does not cross a line end within a row.
bool PlyParser::LoadFixedText(PlyElementDef& e) {
    for (uint32_t r = 0; r < e.rowCount; ++r) {
        uint8_t* row = mOwnRows.data() + static_cast<size_t>(r) * e.rowSize;
        for (const PlyPropertyDef& p : e.properties) {
            if (!ReadTextValue(p.type, row + p.offset)) return false;
        }
        NextLine();
    }
    return true;
}

// Puts scalars into fixed-size rows in mOwnRows, and appends each list's items to its listBytes
// and their number to its listLengths. Where a row's items start follows from the lengths before
// it: int lists of 3 and 4 items give lengths 3 and 4 and 28 bytes, the second list starting at
// byte 12.
bool PlyParser::LoadRowsWithLists(PlyElementDef& e) {
    const bool text = mEncoding == ePlyAscii;
    for (PlyPropertyDef& p : e.properties) {
        if (p.listCountType == ePlyNone) continue;
        // A guess of three items per row, as in triangles, limited by the bytes left so that a
        // huge row count in the header cannot reserve memory out of proportion to the file.
        const size_t items = std::min<size_t>(size_t(3) * e.rowCount, Remaining());
        p.listBytes.reserve(items * PlyTypeSize(p.type));
        p.listLengths.reserve(e.rowCount);
    }
    bool ok = true;
    std::vector<size_t> keepBytes(e.properties.size()), keepLengths(e.properties.size());
    for (uint32_t r = 0; r < e.rowCount && ok; ++r) {
        uint8_t* row = mOwnRows.data() + static_cast<size_t>(r) * e.rowSize;
        for (size_t i = 0; i < e.properties.size(); ++i) {
            // Remembers where every list ended before this row, so that a row that breaks off can
            // be undone.
            keepBytes[i] = e.properties[i].listBytes.size();
            keepLengths[i] = e.properties[i].listLengths.size();
        }
        for (PlyPropertyDef& p : e.properties) {
            if (p.listCountType == ePlyNone) {
                ok = text ? ReadTextValue(p.type, row + p.offset) : ReadBinaryValue(p.type, row + p.offset);
            } else {
                int64_t count = 0;
                const uint32_t itemSize = PlyTypeSize(p.type);
                // Checked before the resize below: each item needs at least one byte in text and
                // itemSize bytes in binary, so an absurd count fails here instead of allocating.
                // Dividing the bytes left avoids a product that could overflow.
                ok = ReadListCount(p.listCountType, count) &&
                     static_cast<uint64_t>(count) <= (text ? Remaining() : Remaining() / std::max(1u, itemSize));
                if (!ok) break;
                const size_t first = p.listBytes.size();
                p.listBytes.resize(first + static_cast<size_t>(count) * itemSize);
                // Taken after the resize, which may have moved the buffer.
                uint8_t* dest = p.listBytes.data() + first;
                if (text) {
                    for (int64_t k = 0; k < count && ok; ++k) ok = ReadTextValue(p.type, dest + k * itemSize);
                } else {
                    std::memcpy(dest, mBytes + mPos, static_cast<size_t>(count) * itemSize);
                    mPos += static_cast<size_t>(count) * itemSize;
                    if (mEncoding == ePlyBinaryBigEndian) SwapArray(dest, static_cast<size_t>(count), itemSize);
                }
                // Also reached when a text item failed; the undo step below removes this length
                // again.
                p.listLengths.push_back(static_cast<uint32_t>(count));
            }
            if (!ok) break;
        }
        if (!ok) {
            // The row that broke off keeps nothing: it and the rows after it read as zero and empty.
            // An element of lists only has no stored row at all.
            if (e.rowSize) std::memset(row, 0, e.rowSize);
            for (size_t i = 0; i < e.properties.size(); ++i) {
                e.properties[i].listBytes.resize(keepBytes[i]);
                e.properties[i].listLengths.resize(keepLengths[i]);
            }
        } else if (text) {
            NextLine();
        }
    }
    // Pads the lengths with zeros so that listLengths has one entry per row even after a failure,
    // and code walking the rows can index it without a check.
    if (!ok) {
        for (PlyPropertyDef& p : e.properties)
            if (p.listCountType != ePlyNone) p.listLengths.resize(e.rowCount, 0);
    }
    return ok;
}

// `element` is compared by address, so it must be the parser's own current definition; an equal
// copy is refused. Fixed little-endian rows are used in place, fixed big-endian rows are copied
// and swapped, and text or rows with lists are parsed one by one. In each case the cursor ends up
// where reading stopped.
bool PlyParser::LoadElementData(const PlyElementDef& element) {
    if (!mValid || !HasCurrentElement() || &element != &mElements[mCurrent]) return false;
    if (mLoaded) return true;
    PlyElementDef& e = mElements[mCurrent];
    const bool text = mEncoding == ePlyAscii;
    const uint64_t rowBytes = static_cast<uint64_t>(e.rowCount) * e.rowSize;
    mOwnRows.clear();
    mRows = nullptr;

    // Sizes come from checked counts: every row needs bytes of its own in the file.
    uint64_t minRowBytes = 0;
    // A list counts with its count alone, since it may be empty. In text one byte per value is a
    // lower bound; rows that prove too short are found while reading.
    for (const PlyPropertyDef& p : e.properties) {
        if (text) minRowBytes += 1;
        else minRowBytes += PlyTypeSize(p.listCountType == ePlyNone ? p.type : p.listCountType);
    }
    const uint64_t need = static_cast<uint64_t>(e.rowCount) * minRowBytes;
    // The extra byte in text allows for a last row without a line end. The second test limits rows
    // of an element without properties, for which `need` is 0.
    if (need > Remaining() + (text ? 1 : 0) || (text && e.rowCount > Remaining() + 1)) {
        mValid = false;
        return false;
    }

    if (e.isFixed && !text) {
        if (rowBytes > Remaining()) {
            mValid = false;
            return false;
        }
        if (mEncoding == ePlyBinaryLittleEndian) {
            // These rows may start at any address, so their values have to be read through memcpy,
            // as the loading functions do.
            mRows = mBytes + mPos;
        } else {
            mOwnRows.resize(rowBytes);
            ParallelCopy(mOwnRows.data(), mBytes + mPos, rowBytes);
            const int64_t rows = e.rowCount;
            uint8_t* base = mOwnRows.data();
            const std::vector<PlyPropertyDef>& props = e.properties;
            const uint32_t rowSize = e.rowSize;
#pragma omp parallel for schedule(static) if (rows > kParallelRows)
            for (int64_t r = 0; r < rows; ++r) {
                uint8_t* row = base + static_cast<size_t>(r) * rowSize;
                // Each value is swapped by its own size, so the layout must be known before this
                // loop; threads work on separate rows.
                for (const PlyPropertyDef& p : props) SwapInPlace(row + p.offset, PlyTypeSize(p.type));
            }
            mRows = mOwnRows.data();
        }
        mPos += rowBytes;
        mLoaded = true;
        return true;
    }

    // Zero-filled because rows after one that breaks off are not written and have to read as zero.
    mOwnRows.assign(rowBytes, 0);
    mRows = mOwnRows.data();
    bool ok;
    if (e.isFixed) {
        ok = LoadFixedText(e);
        if (!ok) {
            mValid = false;
            mOwnRows.clear();
            mRows = nullptr;
            return false;
        }
    } else {
        // A failure here still returns true, with the complete rows kept. As mValid is then false,
        // AdvanceElement does nothing until RestartElement begins the element again.
        ok = LoadRowsWithLists(e);
        if (!ok) mValid = false;  // what was read stays; the rest reads as zero
    }
    mLoaded = true;
    return true;
}

// Writes the chosen scalar columns to `destination` without gaps, in the order of `indices`; it
// needs room for RowCount() * count values of `type`. The cheapest way that fits is taken. Float
// x, y, z in rows of 12 bytes are one block copy; with three uchar colours behind them (15 bytes)
// it is 12 bytes per row; asked for as z, y, x they are copied value by value. Differing types go
// through ConvertRows.
bool PlyParser::CopyProperties(const uint32_t* indices, uint32_t count, PlyScalarType type, void* destination) const {
    if (!mLoaded || !HasCurrentElement() || count == 0 || type >= ePlyNone || destination == nullptr) return false;
    const PlyElementDef& e = mElements[mCurrent];
    std::vector<uint32_t> offsets(count);
    std::vector<PlyScalarType> types(count);
    bool same = true, contiguous = true;
    for (uint32_t j = 0; j < count; ++j) {
        if (indices[j] >= e.properties.size()) return false;
        const PlyPropertyDef& p = e.properties[indices[j]];
        if (p.listCountType != ePlyNone) return false;
        offsets[j] = p.offset;
        types[j] = p.type;
        // Signed and unsigned types of one size count as the same, because the conversion would
        // give the same bits.
        same = same && SameBytes(p.type, type);
        if (j > 0 && offsets[j] != offsets[j - 1] + PlyTypeSize(types[j - 1])) contiguous = false;
    }
    const int64_t rows = e.rowCount;
    // Returns before mRows is used, as it may be null when there are no rows.
    if (rows == 0) return true;
    const size_t rowSize = e.rowSize;
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (same) {
        const size_t valueSize = PlyTypeSize(type);
        const size_t run = valueSize * count;
        if (contiguous && offsets[0] == 0 && run == rowSize) {
            ParallelCopy(out, mRows, run * static_cast<size_t>(rows));
            return true;
        }
        const uint8_t* rowsBase = mRows;
        if (contiguous) {
            const size_t first = offsets[0];
#pragma omp parallel for schedule(static) if (rows > kParallelRows)
            for (int64_t r = 0; r < rows; ++r)
                std::memcpy(out + static_cast<size_t>(r) * run, rowsBase + static_cast<size_t>(r) * rowSize + first, run);
            return true;
        }
        const uint32_t* off = offsets.data();
#pragma omp parallel for schedule(static) if (rows > kParallelRows)
        for (int64_t r = 0; r < rows; ++r) {
            const uint8_t* row = rowsBase + static_cast<size_t>(r) * rowSize;
            uint8_t* o = out + static_cast<size_t>(r) * run;
            for (uint32_t j = 0; j < count; ++j) std::memcpy(o + j * valueSize, row + off[j], valueSize);
        }
        return true;
    }
    switch (type) {
        case ePlyInt8: ConvertRows<int8_t>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        case ePlyUInt8: ConvertRows<uint8_t>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        case ePlyInt16: ConvertRows<int16_t>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        case ePlyUInt16: ConvertRows<uint16_t>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        case ePlyInt32: ConvertRows<int32_t>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        case ePlyUInt32: ConvertRows<uint32_t>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        case ePlyFloat32: ConvertRows<float>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        case ePlyFloat64: ConvertRows<double>(mRows, rowSize, rows, offsets.data(), types.data(), count, out); break;
        default: return false;
    }
    return true;
}

// Tells whether every row holds `value` in this column. Floating-point values are truncated first,
// so 3.7 equals 3. False also stands for rows not loaded, a bad index or a list.
bool PlyParser::ColumnEquals(uint32_t index, int64_t value) const {
    if (!mLoaded || !HasCurrentElement()) return false;
    const PlyElementDef& e = mElements[mCurrent];
    if (index >= e.properties.size() || e.properties[index].listCountType != ePlyNone) return false;
    const int64_t rows = e.rowCount;
    if (rows == 0) return true;  // no row to differ (and no row data to point into)
    const PlyScalarType type = e.properties[index].type;
    const uint8_t* base = mRows + e.properties[index].offset;
    const size_t rowSize = e.rowSize;
    // Mismatches are summed up because an OpenMP loop cannot be left at the first one.
    int64_t mismatches = 0;
#pragma omp parallel for schedule(static) reduction(+ : mismatches) if (rows > kParallelRows)
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* p = base + static_cast<size_t>(r) * rowSize;
        const int64_t v = IsFloatType(type) ? TruncateToInteger(LoadReal(p, type)) : LoadInteger(p, type);
        mismatches += v != value;
    }
    return mismatches == 0;
}

bool PlyParser::SkipElement(const PlyElementDef& e) {
    if (mEncoding == ePlyAscii) {
        // Text rows are passed over as lines without looking at their values; reaching the end of
        // the file early is not a failure here.
        for (uint32_t r = 0; r < e.rowCount && mPos < mLength; ++r) NextLine();
        return true;
    }
    if (e.isFixed) {
        const uint64_t bytes = static_cast<uint64_t>(e.rowCount) * e.rowSize;
        if (bytes > Remaining()) {
            mPos = mLength;
            return false;
        }
        mPos += bytes;
        return true;
    }
    // Rows with lists differ in length, so each count has to be read to find where the next row
    // starts.
    for (uint32_t r = 0; r < e.rowCount; ++r) {
        for (const PlyPropertyDef& p : e.properties) {
            if (p.listCountType == ePlyNone) {
                const uint32_t size = PlyTypeSize(p.type);
                if (Remaining() < size) return false;
                mPos += size;
                continue;
            }
            int64_t count = 0;
            if (!ReadListCount(p.listCountType, count)) return false;
            const uint64_t bytes = static_cast<uint64_t>(count) * PlyTypeSize(p.type);
            if (bytes > Remaining()) return false;
            mPos += bytes;
        }
    }
    return true;
}

// Moves to the next element. Loading has already left the cursor behind the rows, so only an
// element that was not loaded needs skipping. Row and list data obtained before this call are gone
// afterwards.
void PlyParser::AdvanceElement() {
    if (!mValid || !HasCurrentElement()) return;
    PlyElementDef& e = mElements[mCurrent];
    if (mLoaded) {
        // Swapping with an empty vector gives the memory back, where clear() would keep it.
        std::vector<uint8_t>().swap(mOwnRows);
        mRows = nullptr;
        for (PlyPropertyDef& p : e.properties) {
            std::vector<uint8_t>().swap(p.listBytes);
            std::vector<uint32_t>().swap(p.listLengths);
        }
        mLoaded = false;
    } else if (!SkipElement(e)) {
        // The parser still moves on below, but with mValid false the next LoadElementData is
        // refused.
        mValid = false;
    }
    ++mCurrent;
    mElementStart = mPos;
}

// Starts the current element again under another definition, for instance a copy changed by
// FlattenList, or the earlier one if that did not fit. The replacement must describe the same
// bytes, and its row count is taken over too. LoadElementData has to be called again, with the
// parser's own element and not with `replacement`.
bool PlyParser::RestartElement(const PlyElementDef& replacement) {
    if (!HasCurrentElement()) return false;
    PlyElementDef& e = mElements[mCurrent];
    e = replacement;
    e.UpdateLayout();
    std::vector<uint8_t>().swap(mOwnRows);
    mRows = nullptr;
    mLoaded = false;
    mPos = mElementStart;
    // Clears the failure of an earlier load, so a layout that did not fit does not end the
    // reading.
    mValid = true;
    return true;
}

}  // namespace LMX
