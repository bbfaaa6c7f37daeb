// PLY parser over a complete in-memory copy of a file, in all three encodings (text, binary
// little-endian, binary big-endian). The header becomes element and property definitions; the
// caller then walks the elements in file order: load the current element's rows, copy chosen
// properties out with type conversion, advance. Elements the caller does not want are skipped
// without being stored. List properties stay lists or are flattened into fixed scalar columns.
//
// Every count and size read from the file is checked against the bytes that remain before it
// sizes anything; errors clear the valid flag and nothing is raised or logged here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace LMX {

enum PlyScalarType : uint8_t {
    ePlyInt8 = 0,
    ePlyUInt8 = 1,
    ePlyInt16 = 2,
    ePlyUInt16 = 3,
    ePlyInt32 = 4,
    ePlyUInt32 = 5,
    ePlyFloat32 = 6,
    ePlyFloat64 = 7,
    ePlyNone = 8,
};

enum PlyEncoding : uint8_t { ePlyAscii = 0, ePlyBinaryLittleEndian = 1, ePlyBinaryBigEndian = 2 };

uint32_t PlyTypeSize(PlyScalarType type);
// One stored (native byte order) value: integers sign- or zero-extended, floats truncated toward
// zero (NaN gives 0); and as a double.
int64_t PlyValueAsInteger(const uint8_t* value, PlyScalarType type);
double PlyValueAsReal(const uint8_t* value, PlyScalarType type);

constexpr uint32_t kPlyNotFound = 0xFFFFFFFFu;

struct PlyPropertyDef {
    std::string name;
    PlyScalarType type = ePlyNone;
    PlyScalarType listCountType = ePlyNone;  // none for a scalar property
    uint32_t offset = 0;                     // byte offset of a scalar inside a stored row
    uint32_t size = 0;                       // set when a list was flattened into this scalar
    std::vector<uint8_t> listBytes;          // a loaded list: all items of all rows, packed
    std::vector<uint32_t> listLengths;       // a loaded list: items per row
};

struct PlyElementDef {
    std::string name;
    std::vector<PlyPropertyDef> properties;
    uint32_t rowCount = 0;
    bool isFixed = true;
    uint32_t rowSize = 0;

    uint32_t FindProperty(std::string_view propertyName) const;
    // Turns list property i into its count ("<name>_count") followed by n scalar items
    // ("<name>_0" ...); out receives the indices of the items (i + 1 .. i + n).
    bool FlattenList(uint32_t i, uint32_t n, uint32_t* out);
    void UpdateLayout();
};

class PlyParser {
public:
    // The bytes must stay alive for the parser's life and be followed by a zero byte.
    PlyParser(const uint8_t* bytes, size_t length);

    bool ParseHeader();
    bool Valid() const { return mValid; }
    PlyEncoding Encoding() const { return mEncoding; }
    std::vector<PlyElementDef>& Elements() { return mElements; }
    const std::vector<PlyElementDef>& Elements() const { return mElements; }
    uint32_t CurrentElementIndex() const { return mCurrent; }
    bool HasCurrentElement() const { return mCurrent < mElements.size(); }
    bool CurrentLoaded() const { return mLoaded; }

    // Indices of the named properties of the current element; false at the first missing name.
    template <typename... Names>
    bool FindProperties(uint32_t* out, uint32_t count, Names... names) {
        const char* list[] = {names...};
        return FindPropertyList(out, count, list, sizeof...(Names));
    }
    bool FindPropertyList(uint32_t* out, uint32_t count, const char* const* names, size_t nameCount);

    bool LoadElementData(const PlyElementDef& element);
    uint32_t RowCount() const;
    // Copies the listed scalar properties of every stored row, converted to `type`, into a
    // packed destination of RowCount() * count values.
    bool CopyProperties(const uint32_t* indices, uint32_t count, PlyScalarType type, void* destination) const;
    // True when scalar property `index` holds `value` in every stored row.
    bool ColumnEquals(uint32_t index, int64_t value) const;
    void AdvanceElement();
    // Replaces the current element's definition and reads it again from its first row (used to
    // re-read a flattened element whose rows turned out not to hold the assumed item counts).
    bool RestartElement(const PlyElementDef& replacement);

    // Stored rows of the current loaded element (RowCount() rows of rowSize bytes).
    const uint8_t* Rows() const { return mRows; }
    // Byte position of the parser: after ParseHeader, the first byte of the data.
    size_t Position() const { return mPos; }

private:
    // Header and text tokens.
    void SkipBlanks();
    bool Keyword(std::string_view word);
    bool Name(std::string& out);
    // `wholeToken`: the number is its whole token (a value); otherwise it may be followed by a
    // point (the header's version).
    bool Integer(int64_t& out, bool wholeToken = true);
    bool Real(double& out);
    bool EndsToken(size_t p) const;
    void NextLine();
    bool ScalarType(PlyScalarType& out);
    // Text and binary values.
    bool ReadTextValue(PlyScalarType type, uint8_t* dest);
    bool ReadBinaryValue(PlyScalarType type, uint8_t* dest);
    bool ReadListCount(PlyScalarType countType, int64_t& count);
    size_t Remaining() const { return mLength - mPos; }
    bool LoadRowsWithLists(PlyElementDef& e);
    bool LoadFixedText(PlyElementDef& e);
    bool SkipElement(const PlyElementDef& e);

    const uint8_t* mBytes;
    size_t mLength;
    size_t mPos = 0;
    bool mValid = true;
    PlyEncoding mEncoding = ePlyAscii;
    int mMajor = 0, mMinor = 0;
    std::vector<PlyElementDef> mElements;
    uint32_t mCurrent = 0;
    bool mLoaded = false;
    size_t mElementStart = 0;  // position of the current element's first row
    std::vector<uint8_t> mOwnRows;
    const uint8_t* mRows = nullptr;  // mOwnRows, or the file bytes for little-endian fixed rows
};

}  // namespace LMX
