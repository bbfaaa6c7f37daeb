#include "formats/ascii_points.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string_view>

#include "formats/mesh_write_check.h"
#include "formats/point_cloud_formats.h"
#include "formats/text_lines.h"
#include "framework/file_values.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/stream_holder.h"
#include "framework/text.h"

namespace LMX {

namespace {

// Splits a line at any of the separator characters, dropping empty pieces. Keeps the first
// kMaxTokens tokens and counts them all.
constexpr int kMaxTokens = 32;

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

class Splitter {
public:
    explicit Splitter(std::string_view separators) {
        for (char c : separators) {
            mIsSeparator[Byte(c)] = true;
            // Blanks and tabs run together and may stand around a value; any other separator (a
            // comma) ends one value each, so that two in a row enclose an empty one.
            mEndsValue[Byte(c)] = c != ' ' && c != '\t';
        }
    }
    // What a line's separators say beyond its tokens.
    struct Shape {
        // A value before another is empty: the line begins with a comma, or two follow each other
        // with nothing but blanks between them ("1,,2,3").
        bool emptyValue = false;
        // A comma stands alone between two tokens while blanks alone, or semicolons, separate
        // others: the commas may be decimal commas ("0,25 0,50 0,75", "0,25;0,50;0,75").
        bool mixed = false;
    };
    int Split(std::string_view line, std::array<std::string_view, kMaxTokens>& tokens, Shape* shape = nullptr) const {
        int count = 0;
        bool empty = false, bareEnd = false, blanksOnly = false;
        size_t i = 0;
        const size_t n = line.size();
        while (i < n) {
            int ends = 0;
            const size_t run = i;
            while (i < n && mIsSeparator[Byte(line[i])]) ends += mEndsValue[Byte(line[i++])];
            if (i >= n) break;
            if (ends > (count == 0 ? 0 : 1)) empty = true;
            if (count > 0) {
                bareEnd = bareEnd || (ends == 1 && i - run == 1);
                blanksOnly = blanksOnly || ends == 0;
            }
            const size_t start = i;
            while (i < n && !mIsSeparator[Byte(line[i])]) ++i;
            if (count < kMaxTokens) tokens[count] = line.substr(start, i - start);
            ++count;
        }
        if (shape) {
            shape->emptyValue = empty;
            shape->mixed = bareEnd && (blanksOnly || line.find(';') != std::string_view::npos);
        }
        return count;
    }

private:
    bool mIsSeparator[256] = {};
    bool mEndsValue[256] = {};
};

inline bool IsBlankLine(std::string_view line) {
    for (const char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// In a line whose commas may be decimal commas (Splitter::Shape::mixed), a number written with
// one, between blanks, tabs or semicolons ("0,25 0,50 0,75", "0,25;0,50;0,75"), which the commas
// would split into other values: that number, or nothing.
std::string_view DecimalCommaValue(std::string_view line) {
    static const Splitter others(" \t;");
    std::array<std::string_view, kMaxTokens> t;
    const int count = std::min(others.Split(line, t), kMaxTokens);
    if (count < 2) return {};
    for (int i = 0; i < count; ++i)
        if (IsDecimalCommaNumber(t[i])) return t[i];
    return {};
}

// The columns that a header line names ("//X Y Z R G B", "x,y,z,nx,ny,nz"), before the first line
// of values: where x, y and z stand and, when all three are named, the normal's nx, ny and nz; the
// other columns are not read.
struct Columns {
    int count = 0;
    int position[3] = {-1, -1, -1}, normal[3] = {-1, -1, -1};
    std::string notRead;  // their names, separated by blanks
    std::string takes;    // what a line of values holds, for the log
};

bool ReadHeader(std::string_view line, const Splitter& splitter, size_t lineNumber, Columns& out) {
    if (line.starts_with("//")) line.remove_prefix(2);
    std::array<std::string_view, kMaxTokens> t;
    const int count = splitter.Split(line, t);
    if (count < 3 || count > kMaxTokens) return false;
    static constexpr const char* kNames[6][2] = {{"x", "x"},   {"y", "y"},   {"z", "z"},
                                                 {"nx", "normal_x"}, {"ny", "normal_y"}, {"nz", "normal_z"}};
    Columns c;
    c.count = count;
    int* slots[6] = {&c.position[0], &c.position[1], &c.position[2], &c.normal[0], &c.normal[1], &c.normal[2]};
    std::array<std::string_view, kMaxTokens> names;
    for (int i = 0; i < count; ++i) {
        std::string_view name = t[i];
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        double number = 0;
        if (name.empty() || ParseNumber(name, number)) return false;
        names[i] = name;
        std::string lower(name);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(Byte(ch)));
        for (int k = 0; k < 6; ++k) {
            if (lower != kNames[k][0] && lower != kNames[k][1]) continue;
            if (*slots[k] >= 0) return false;  // named twice
            *slots[k] = i;
        }
    }
    if (c.position[0] < 0 || c.position[1] < 0 || c.position[2] < 0) return false;
    if (c.normal[0] < 0 || c.normal[1] < 0 || c.normal[2] < 0) std::fill(std::begin(c.normal), std::end(c.normal), -1);
    for (int i = 0; i < count; ++i) {
        const bool read = std::count(std::begin(c.position), std::end(c.position), i) > 0 ||
                          std::count(std::begin(c.normal), std::end(c.normal), i) > 0;
        if (!read) c.notRead += (c.notRead.empty() ? "" : " ") + std::string(names[i]);
    }
    c.takes = std::to_string(count) + " values, as its header on line " + std::to_string(lineNumber) + " names them";
    // A header of the layout that lines have without one (x y z, and nx ny nz after them) leaves
    // the lines as they are: 3 or 6 values.
    const bool plain = c.position[0] == 0 && c.position[1] == 1 && c.position[2] == 2 &&
                       (count == 3 || (c.normal[0] == 3 && c.normal[1] == 4 && c.normal[2] == 5));
    out = plain ? Columns{} : std::move(c);
    return true;
}

// Converts the first `count` tokens of a line (at most kMaxTokens), in double precision: the
// coordinates keep their digits far from the origin (FarOffset). False, with the line counted as
// left out, when one is not a number.
bool LineNumbers(const std::array<std::string_view, kMaxTokens>& t, int count, double* out, size_t lineNumber,
                 LinesLeftOut& leftOut) {
    for (int i = 0; i < count; ++i) {
        if (!TokenToDouble(t[i], out[i])) {
            leftOut.AddNotNumber(lineNumber, t[i]);
            return false;
        }
    }
    return true;
}

// What a line of each format holds, for the log lines.
constexpr const char* kPointListLine = "3 values (x y z) or 6 (x y z nx ny nz)";
constexpr const char* kPtsLine = "3 values (x y z), 4 (x y z intensity) or 7 (x y z intensity r g b)";

// The reason a file whose every line of values was left out holds no point: the first of them says why.
void LogNoPoint(const std::string& source, size_t dataLines, const LinesLeftOut& leftOut, const char* takes) {
    LogError(source + ": it holds no point: a line must hold " + takes + ", and the first of its " +
             std::to_string(dataLines) + " lines of values holds " + leftOut.FirstHolds());
}

// Attribute arrays that some lines did not fill are filled up, so each keeps one per vertex.
void FillUpAttributes(LMXMesh& mesh, Color4 colour) {
    const size_t n = mesh.vertices.size();
    if (!mesh.normals.empty() && mesh.normals.size() != n) mesh.normals.resize(n, Vec3{0, 0, 0});
    if (!mesh.colours.empty() && mesh.colours.size() != n) mesh.colours.resize(n, colour);
    if (!mesh.texcoords.empty() && mesh.texcoords.size() != n) mesh.texcoords.resize(n, Vec2{0, 0});
}

// An attribute that the file gave for only some of the points it added (from vertex `first` on) is
// left out for all of them, with the line that says so, as a value that is not finite would be.
template <typename T>
void KeepIfGivenForEveryPoint(std::vector<T>& attribute, const LMXMesh& mesh, size_t first, size_t given,
                              const std::string& source, const char* thing, const char* things) {
    const size_t read = mesh.vertices.size() - first;
    if (given == 0 || given == read) return;
    attribute.resize(std::min(attribute.size(), first));
    LogAttributeLeftOutForSomePoints(source, given, read, thing, things);
}

// Three values a normal cannot hold: finite, not the zero vector that writers store for none, and
// of a length more than a tenth away from 1 (colours from 0 to 255, integers beyond 1).
bool CannotBeNormal(Vec3 n) {
    if (!IsFinite(n) || (n.x == 0 && n.y == 0 && n.z == 0)) return false;
    return std::fabs(double(Length(n)) - 1.0) > 0.1;
}

// The first line whose three values in a point list's normal columns cannot be a normal.
struct NotNormals {
    size_t count = 0, firstLine = 0;
    Vec3 first;
    void Check(Vec3 n, size_t lineNumber) {
        if (!CannotBeNormal(n) || count++ > 0) return;
        firstLine = lineNumber;
        first = n;
    }
    // The log line of normals left out: "<source>: the values of its columns 4, 5 and 6 cannot be
    // normals (3 lines hold ...; line 1, the first, holds 255 128 0, of length 285.32263): ...".
    void Log(const std::string& source, const int columns[3]) const {
        std::string names;
        for (int k = 0; k < 3; ++k) names += (k ? k == 2 ? " and " : ", " : "") + std::to_string(columns[k] + 1);
        LogInfo(source + ": the values of its columns " + names + " cannot be normals (" + std::to_string(count) +
                (count == 1 ? " line holds" : " lines hold") + " three far from unit length; line " +
                std::to_string(firstLine) + (count == 1 ? "" : ", the first,") + " holds " + ToShortestText(first.x) +
                " " + ToShortestText(first.y) + " " + ToShortestText(first.z) + ", of length " +
                ToShortestText(float(Length(first))) + "): they are left out, and its points have no normal");
    }
};

// The file's encoding, when it is one the readers do not read, refuses it.
bool RefusedForEncoding(LineReader& reader, const std::string& source) {
    const std::string_view encoding = reader.UnreadEncoding();
    if (encoding.empty()) return false;
    LogError(source + ": " + UnreadEncodingReason(encoding));
    return true;
}

}  // namespace

bool ReadAsciiPoints(StreamHolder& holder, LMXMesh& mesh, const std::string& separators, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const std::string source = ReadingSource("Point", path);
    const Splitter splitter(separators);
    LineReader reader(*in);
    if (RefusedForEncoding(reader, source)) return false;
    std::string_view line;
    std::array<std::string_view, kMaxTokens> t;
    size_t lineNumber = 0, dataLines = 0, withNormal = 0;
    FarOffset offset;
    NotNormals notNormals;
    const size_t first = mesh.vertices.size();
    LinesLeftOut leftOut;
    Columns header;
    size_t headerLine = 0;
    std::string headerToken;  // the header's first token, as a line of values would hold it
    while (reader.Next(line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        if (IsBlankLine(line)) continue;
        Splitter::Shape shape;
        const int count = splitter.Split(line, t, &shape);
        if (dataLines == 0 && header.count == 0 && ReadHeader(line, splitter, lineNumber, header)) {
            headerLine = lineNumber;
            headerToken = t[0];
            continue;
        }
        ++dataLines;
        // A header that the first line of values does not follow, where that line holds what lines
        // hold without one, was none ("// the x y z of each point"): it is a line left out.
        if (header.count > 0 && dataLines == 1 && count != header.count && (count == 3 || count == 6)) {
            header = Columns{};
            leftOut.AddNotNumber(headerLine, headerToken);
            ++dataLines;
        }
        // A value is never taken from another's place: a line with an empty value, or with numbers
        // written with decimal commas where commas separate values, is left out.
        if (shape.emptyValue) {
            leftOut.AddHolds(lineNumber, "an empty value");
            continue;
        }
        if (const std::string_view comma = shape.mixed ? DecimalCommaValue(line) : std::string_view(); !comma.empty()) {
            leftOut.AddNotNumber(lineNumber, comma);
            continue;
        }
        double v[kMaxTokens];
        double position[3];
        Vec3 normal;
        bool hasNormal = false;
        if (header.count > 0) {
            if (count != header.count) {
                leftOut.Add(lineNumber, count);
                continue;
            }
            if (!LineNumbers(t, count, v, lineNumber, leftOut)) continue;
            for (int k = 0; k < 3; ++k) position[k] = v[header.position[k]];
            hasNormal = header.normal[0] >= 0;
            if (hasNormal)
                normal = {FloatOfNumber(v[header.normal[0]]), FloatOfNumber(v[header.normal[1]]),
                          FloatOfNumber(v[header.normal[2]])};
        } else {
            if (count != 3 && count != 6) {
                leftOut.Add(lineNumber, count);
                continue;
            }
            if (!LineNumbers(t, count, v, lineNumber, leftOut)) continue;
            std::copy_n(v, 3, position);
            hasNormal = count == 6;
            if (hasNormal) normal = {FloatOfNumber(v[3]), FloatOfNumber(v[4]), FloatOfNumber(v[5])};
        }
        if (hasNormal) {
            if (mesh.normals.size() < mesh.vertices.size()) mesh.normals.resize(mesh.vertices.size(), Vec3{0, 0, 0});
            mesh.normals.push_back(normal);
            notNormals.Check(normal, lineNumber);
            ++withNormal;
        } else if (!mesh.normals.empty()) {
            mesh.normals.push_back({0, 0, 0});
        }
        mesh.vertices.push_back(offset.Take(position));
    }
    if (header.count > 0 && !header.notRead.empty())
        LogInfo(source + ": its header on line " + std::to_string(headerLine) + " names the columns " + header.notRead +
                ", which are not read: a point list keeps x y z and nx ny nz");
    const char* takes = header.count > 0 ? header.takes.c_str() : kPointListLine;
    if (mesh.vertices.empty()) {
        if (dataLines == 0)
            LogError(source + ": it holds no point: it has no line of values");
        else
            LogNoPoint(source, dataLines, leftOut, takes);
        return false;
    }
    leftOut.Log(source, dataLines, takes);
    // Columns taken for normals by their count (or a header) whose values cannot be normals
    // (colours: "x y z r g b") are left out; the points then have none, as without those columns.
    if (notNormals.count > 0) {
        static constexpr int kNormalColumns[3] = {3, 4, 5};
        notNormals.Log(source, header.count > 0 ? header.normal : kNormalColumns);
        mesh.normals.resize(std::min(mesh.normals.size(), first));
        withNormal = 0;
    }
    KeepIfGivenForEveryPoint(mesh.normals, mesh, first, withNormal, source, "normal", "normals");
    FillUpAttributes(mesh, {255, 255, 255, 255});
    offset.Finish(mesh.vertices, first, source);
    return true;
}

bool WriteAsciiPoints(StreamHolder& holder, const LMXMesh& mesh, const std::string& separator) {
    std::ostream* out = holder.OutputStream();
    if (!out || !CanWriteMesh(mesh, "ASCII point")) return false;
    const std::string sep = separator.substr(0, 64);
    // The offset an import took from a far-away file goes back in, in double precision.
    const Vec3 offset = ImportSourceState::Instance().current.offset;
    LineWriter writer(*out);
    for (const Vec3& v : mesh.vertices) {
        char* p = writer.Begin();
        p = AppendPosition(p, writer.End(), v, offset, sep);
        *p++ = '\n';
        writer.Commit(p);
    }
    return true;
}

bool ReadOBC(StreamHolder& holder, LMXMesh& mesh, bool acceptLowIds, int minField8, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const Splitter splitter(" ;,\r\t\n");
    LineReader reader(*in);
    std::string_view line;
    std::array<std::string_view, kMaxTokens> t;
    while (reader.Next(line)) {
        if (line.empty()) continue;
        if (splitter.Split(line, t) != 11) continue;
        if (!acceptLowIds && TokenToIntOrZero(t[0]) < 1000) continue;
        if (TokenToIntOrZero(t[7]) <= minField8) continue;
        mesh.vertices.push_back({static_cast<float>(TokenToRealOrZero(t[1])), static_cast<float>(TokenToRealOrZero(t[2])),
                                 static_cast<float>(TokenToRealOrZero(t[3]))});
    }
    FillUpAttributes(mesh, {255, 255, 255, 255});
    if (mesh.vertices.empty()) {
        LogError(ReadingSource("OBC", path) + ": it holds no point: no line of 11 fields with a point number of 1000 or more and an eighth "
                 "field above " + std::to_string(minField8));
        return false;
    }
    return true;
}

bool ReadPTS(StreamHolder& holder, LMXMesh& mesh, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const std::string source = ReadingSource("PTS", path);
    const Splitter splitter(" \t");
    LineReader reader(*in);
    if (RefusedForEncoding(reader, source)) return false;
    FarOffset offset;
    std::string_view line;
    std::array<std::string_view, kMaxTokens> t;
    constexpr Color4 kWhite{255, 255, 255, 255};
    const size_t first = mesh.vertices.size();
    size_t lineNumber = 0, dataLines = 0, withColour = 0, countLine = 0;
    int announced = 0;
    size_t outOfRange = 0;  // colours with a value outside 0 to 255
    std::string firstOutOfRange;
    LinesLeftOut leftOut;
    while (reader.Next(line)) {
        ++lineNumber;
        const int count = splitter.Split(line, t);
        if (count == 0) continue;
        // The first line is the point count, unless it holds a point (three values or more): some
        // writers leave the count out. The count only reserves room; it is trusted no further
        // than the stream can hold (a point line takes at least six bytes).
        if (countLine == 0 && dataLines == 0 && count < 3) {
            if (!TokenToInt(t[0], announced)) {
                LogError(source + ": the point count on line " + std::to_string(lineNumber) + " does not convert");
                return false;
            }
            if (announced > 0) {
                const uint64_t room = std::min<uint64_t>(static_cast<uint64_t>(announced), holder.Size() / 6 + 1);
                mesh.vertices.reserve(mesh.vertices.size() + static_cast<size_t>(room));
            }
            countLine = lineNumber;
            continue;
        }
        ++dataLines;
        // x y z, x y z intensity, or x y z intensity r g b; the intensity is not kept.
        if (count != 3 && count != 4 && count != 7) {
            leftOut.Add(lineNumber, count);
            continue;
        }
        double v[4];
        if (!LineNumbers(t, std::min(count, 4), v, lineNumber, leftOut)) continue;
        int rgb[3] = {0, 0, 0};
        if (count == 7) {
            int k = 0;
            while (k < 3 && TokenToInt(t[4 + k], rgb[k])) ++k;
            if (k < 3) {
                leftOut.AddNotNumber(lineNumber, t[4 + k], "an integer");
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                if (rgb[c] >= 0 && rgb[c] <= 255) continue;
                if (outOfRange++ == 0) firstOutOfRange = "line " + std::to_string(lineNumber) + " holds " + std::to_string(rgb[c]);
                break;
            }
            if (mesh.colours.size() < mesh.vertices.size()) mesh.colours.resize(mesh.vertices.size(), kWhite);
            mesh.colours.push_back({255, static_cast<uint8_t>(rgb[0] & 0xFF), static_cast<uint8_t>(rgb[1] & 0xFF),
                                    static_cast<uint8_t>(rgb[2] & 0xFF)});
            ++withColour;
        } else if (!mesh.colours.empty()) {
            mesh.colours.push_back(kWhite);
        }
        mesh.vertices.push_back(offset.Take(v));
    }
    if (countLine != 0 && (announced < 0 || static_cast<size_t>(announced) != dataLines))
        LogInfo(source + ": its count on line " + std::to_string(countLine) + " announces " + std::to_string(announced) +
                " points, and " + std::to_string(dataLines) + " lines of values follow it");
    // A file of lines that are all left out is no point file (an empty one, or a count alone, is).
    if (mesh.vertices.size() == first && dataLines > 0) {
        LogNoPoint(source, dataLines, leftOut, kPtsLine);
        FillUpAttributes(mesh, kWhite);
        return false;
    }
    leftOut.Log(source, dataLines, kPtsLine);
    // A colour value outside a byte's range is no colour the file's writer meant: the file's
    // colours are left out, as for any attribute that the mesh cannot hold.
    if (outOfRange > 0) {
        LogInfo(source + ": " + std::to_string(outOfRange) + " of its " + std::to_string(withColour) + " colours " +
                (outOfRange == 1 ? "has" : "have") + " a value outside 0 to 255 (" + firstOutOfRange +
                (outOfRange == 1 ? "" : ", the first") + "): its colours are left out");
        mesh.colours.resize(std::min(mesh.colours.size(), first));
        withColour = 0;
    }
    KeepIfGivenForEveryPoint(mesh.colours, mesh, first, withColour, source, "colour", "colours");
    FillUpAttributes(mesh, kWhite);
    mesh.colours.shrink_to_fit();
    offset.Finish(mesh.vertices, first, source);
    return true;
}

bool WritePTS(StreamHolder& holder, const LMXMesh& mesh) {
    std::ostream* out = holder.OutputStream();
    if (!out || !CanWriteMesh(mesh, "PTS")) return false;
    // Colours are written only when every vertex has one.
    const bool colours = !mesh.colours.empty() && mesh.colours.size() == mesh.vertices.size();
    const Vec3 offset = ImportSourceState::Instance().current.offset;
    LineWriter writer(*out);
    char* p = writer.Begin();
    p = AppendInt(p, writer.End(), static_cast<int>(std::min<size_t>(mesh.vertices.size(), 2147483647u)));
    *p++ = '\n';
    writer.Commit(p);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vec3& v = mesh.vertices[i];
        p = writer.Begin();
        char* end = writer.End();
        p = AppendPosition(p, end, v, offset, " ");
        if (colours) {
            const Color4& c = mesh.colours[i];
            std::memcpy(p, " 255 ", 5);
            p += 5;
            p = AppendInt(p, end, c[1]);
            *p++ = ' ';
            p = AppendInt(p, end, c[2]);
            *p++ = ' ';
            p = AppendInt(p, end, c[3]);
        }
        *p++ = '\n';
        writer.Commit(p);
    }
    return true;
}

}  // namespace LMX
