#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "kits/e57/bitpack.h"
#include "kits/e57/e57kit.h"
#include "kits/e57/paged_file.h"
#include "kits/e57/xml_tree.h"

namespace e57kit {

namespace {

using Type = Element::Type;

constexpr uint8_t kIndexPacket = 0;
constexpr uint8_t kDataPacket = 1;
constexpr uint8_t kEmptyPacket = 2;
constexpr uint64_t kSectionHeaderSize = 32;
constexpr uint64_t kFileHeaderSize = 48;

uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void SetError(std::string* error, const std::string& message) {
    if (error) *error = message;
}

double NumberOr(const Element* parent, const char* name, double fallback) {
    const Element* e = parent ? parent->Child(name) : nullptr;
    return e && e->IsNumber() ? e->Number() : fallback;
}

std::string TextOf(const Element* parent, const char* name) {
    const Element* e = parent ? parent->Child(name) : nullptr;
    return e && e->type == Type::String ? e->text : std::string();
}

// The range of values a prototype field can hold, for fields whose meaning is relative to
// their limits (colours).
void FieldRange(const Element& field, double* lo, double* hi) {
    switch (field.type) {
        case Type::Integer:
            *lo = double(field.minimum);
            *hi = double(field.maximum);
            return;
        case Type::ScaledInteger: {
            const double a = double(field.minimum) * field.scale + field.offset;
            const double b = double(field.maximum) * field.scale + field.offset;
            *lo = std::min(a, b);
            *hi = std::max(a, b);
            return;
        }
        default:
            if (field.hasFloatBounds && field.floatMaximum > field.floatMinimum) {
                *lo = field.floatMinimum;
                *hi = field.floatMaximum;
            } else {
                *lo = 0.0;
                *hi = 255.0;
            }
            return;
    }
}

// One bytestream of a compressed vector: how its values are coded and where they go.
struct Stream {
    enum class Codec { Constant, Integer, Float32, Float64, Unreadable };
    enum class Sink { None, Double, Float, State, Colour };

    std::string name;
    size_t index = 0;  // position among the record's bytestreams
    Codec codec = Codec::Unreadable;
    unsigned bits = 0;
    int64_t minimum = 0;
    double scale = 1.0, offset = 0.0;

    Sink sink = Sink::None;
    std::vector<double>* doubleTarget = nullptr;
    std::vector<float>* floatTarget = nullptr;
    std::vector<uint8_t>* byteTarget = nullptr;
    double* doubles = nullptr;
    float* floats = nullptr;
    uint8_t* bytes = nullptr;
    double colourLow = 0.0, colourFactor = 1.0;
    bool colourLevels = false;  // integer levels: each byte takes an equal share of them
    std::vector<uint64_t> notFiniteAt;  // points whose colour value is not a finite number

    uint64_t done = 0;
    std::vector<uint8_t> work;  // carried-over bytes of the stream, then the new ones
    unsigned bitOffset = 0;     // bits of work[0] already consumed
    std::vector<double> scratch;

    bool Wanted() const { return sink != Sink::None; }

    // Sizes the destination (on the thread that will fill it, so its pages are first touched
    // there).
    void Allocate(uint64_t count) {
        const size_t n = static_cast<size_t>(count);
        if (doubleTarget) doubles = (doubleTarget->assign(n, 0.0), doubleTarget->data());
        if (floatTarget) floats = (floatTarget->assign(n, 0.0f), floatTarget->data());
        if (byteTarget) bytes = (byteTarget->assign(n, 0), byteTarget->data());
    }

    double Value(int64_t raw) const { return double(raw) * scale + offset; }

    void Store(const double* values, uint64_t first, size_t n) {
        switch (sink) {
            case Sink::Double:
                if (values != doubles + first) std::memcpy(doubles + first, values, n * sizeof(double));
                break;
            case Sink::Float:
                for (size_t i = 0; i < n; ++i) floats[first + i] = static_cast<float>(values[i]);
                break;
            case Sink::State:
                for (size_t i = 0; i < n; ++i) {
                    const double v = values[i];
                    bytes[first + i] = v == 0.0 ? 0 : uint8_t(std::clamp(std::fabs(v), 1.0, 255.0));
                }
                break;
            case Sink::Colour:
                for (size_t i = 0; i < n; ++i) {
                    if (!std::isfinite(values[i])) notFiniteAt.push_back(first + i);
                    const double t = (values[i] - colourLow) * colourFactor;
                    const double v = colourLevels ? std::floor(t) : std::round(t);
                    bytes[first + i] = uint8_t(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0));
                }
                break;
            case Sink::None: break;
        }
    }

    // Decodes `n` values starting at bit `pos` of `data` into `out`.
    void Decode(const uint8_t* data, uint64_t pos, size_t n, double* out) const {
        switch (codec) {
            case Codec::Integer:
                for (size_t i = 0; i < n; ++i, pos += bits) {
                    const uint64_t raw = ExtractBits(data, pos, bits);
                    out[i] = Value(static_cast<int64_t>(static_cast<uint64_t>(minimum) + raw));
                }
                break;
            case Codec::Float32:
                for (size_t i = 0; i < n; ++i, pos += 32) {
                    float f;
                    std::memcpy(&f, data + (pos >> 3), 4);
                    out[i] = f;
                }
                break;
            case Codec::Float64:
                for (size_t i = 0; i < n; ++i, pos += 64) std::memcpy(&out[i], data + (pos >> 3), 8);
                break;
            case Codec::Constant:
                std::fill(out, out + n, Value(minimum));
                break;
            case Codec::Unreadable: break;
        }
    }

    void Emit(const uint8_t* data, uint64_t pos, size_t n) {
        constexpr size_t kChunk = 4096;
        while (n > 0) {
            const size_t m = std::min(n, kChunk);
            double* out;
            if (sink == Sink::Double) {
                out = doubles + done;
            } else {
                scratch.resize(kChunk);
                out = scratch.data();
            }
            Decode(data, pos, m, out);
            Store(out, done, m);
            done += m;
            pos += uint64_t(m) * bits;
            n -= m;
        }
    }

    // Takes this packet's bytes of the stream; values may straddle packets.
    void Feed(const uint8_t* data, size_t size, uint64_t total) {
        if (!Wanted() || done >= total || size == 0 || bits == 0) return;
        const size_t kept = work.size();
        work.resize(kept + size + 8);
        std::memcpy(work.data() + kept, data, size);
        std::memset(work.data() + kept + size, 0, 8);
        const uint64_t available = uint64_t(kept + size) * 8 - bitOffset;
        const uint64_t n = std::min<uint64_t>(total - done, available / bits);
        Emit(work.data(), bitOffset, static_cast<size_t>(n));
        const uint64_t consumed = bitOffset + n * bits;
        if (done >= total) {
            work.clear();
            bitOffset = 0;
            return;
        }
        const size_t from = static_cast<size_t>(consumed >> 3);
        work.erase(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(from));
        work.resize(kept + size - from);
        bitOffset = static_cast<unsigned>(consumed & 7);
    }
};

// Collects the terminal fields of a prototype in depth-first order: one bytestream each.
bool CollectFields(const Element& node, int depth, std::vector<std::pair<const Element*, int>>* out,
                   std::string* error) {
    for (const Element& c : node.children) {
        if (c.type == Type::Structure || c.type == Type::Vector) {
            if (!CollectFields(c, depth + 1, out, error)) return false;
        } else if (c.type == Type::CompressedVector || c.type == Type::Blob) {
            SetError(error, "the point prototype holds a " + c.name + " that cannot be a point field");
            return false;
        } else {
            out->emplace_back(&c, depth);
        }
    }
    return true;
}

// Walks the data packets from `pos` until every stream of `group` holds `count` values,
// stepping over index and empty packets and the bytes of other streams.
bool DecodePackets(PagedReader& file, const std::vector<Stream*>& group, size_t streamCount, uint64_t pos,
                   uint64_t sectionEnd, uint64_t count, std::string* error) {
    std::vector<uint8_t> header, bytes;
    auto finished = [&] {
        return std::all_of(group.begin(), group.end(), [&](const Stream* s) { return s->done >= count; });
    };
    while (!finished()) {
        uint8_t head[6] = {};
        if (pos + 4 > sectionEnd || !file.Read(pos, head, 4, error)) {
            *error = "the point data ends before all " + std::to_string(count) +
                     " points (truncated or damaged file)";
            return false;
        }
        const uint64_t length = uint64_t(Load16(head + 2)) + 1;
        if (pos + length > sectionEnd) {
            *error = "a data packet runs past the end of its section";
            return false;
        }
        if (head[0] == kDataPacket) {
            const size_t headerSize = 6 + 2 * streamCount;
            if (length < headerSize) {
                *error = "a data packet does not match the point prototype";
                return false;
            }
            header.resize(headerSize);
            if (!file.Read(pos, header.data(), headerSize, error)) return false;
            if (Load16(header.data() + 4) != streamCount) {
                *error = "a data packet does not match the point prototype";
                return false;
            }
            uint64_t at = headerSize;
            size_t next = 0;  // position in group (streams are in file order)
            for (size_t i = 0; i < streamCount; ++i) {
                const size_t n = Load16(header.data() + 6 + 2 * i);
                if (n > length - at) {
                    *error = "a data packet's streams overrun the packet";
                    return false;
                }
                if (next < group.size() && group[next]->index == i) {
                    bytes.resize(n);
                    if (n > 0 && !file.Read(pos + at, bytes.data(), n, error)) return false;
                    group[next]->Feed(bytes.data(), n, count);
                    ++next;
                }
                at += n;
            }
        } else if (head[0] != kIndexPacket && head[0] != kEmptyPacket) {
            *error = "unknown packet type " + std::to_string(head[0]);
            return false;
        }
        pos += length;
    }
    return true;
}

}  // namespace

void ScanPoints::Clear() { *this = ScanPoints{}; }

struct Reader::Impl {
    std::filesystem::path path;
    PagedReader file;
    Element root;
    std::vector<ScanInfo> scans;
    std::vector<const Element*> scanElements;

    bool Open(const std::filesystem::path& path, std::string* error);
    bool ReadScan(size_t index, ScanPoints* points, std::string* error);
};

bool Reader::Impl::Open(const std::filesystem::path& filePath, std::string* error) {
    path = filePath;
    if (!file.Open(path, error)) return false;
    uint8_t header[kFileHeaderSize];
    if (!file.Read(0, header, sizeof header, error)) return false;
    if (std::memcmp(header, "ASTM-E57", 8) != 0) {
        *error = "not an E57 file (wrong signature)";
        return false;
    }
    const uint32_t major = Load32(header + 8);
    const uint64_t physicalLength = Load64(header + 16);
    const uint64_t xmlPhysical = Load64(header + 24);
    const uint64_t xmlLength = Load64(header + 32);
    const uint64_t pageSize = Load64(header + 40);
    if (major != 1) {
        *error = "unsupported E57 version " + std::to_string(major);
        return false;
    }
    if (pageSize != kPageSize) {
        *error = "unsupported page size " + std::to_string(pageSize);
        return false;
    }
    if (physicalLength > file.PhysicalSize() || physicalLength < kPageSize) {
        *error = "the file is shorter than its header says (truncated)";
        return false;
    }
    if (!IsPayloadOffset(xmlPhysical) || xmlPhysical >= physicalLength || xmlLength == 0 ||
        xmlLength > file.LogicalSize() - PhysicalToLogical(xmlPhysical)) {
        *error = "the XML section lies outside the file";
        return false;
    }
    std::string xml(static_cast<size_t>(xmlLength), '\0');
    if (!file.Read(PhysicalToLogical(xmlPhysical), xml.data(), xml.size(), error)) return false;
    // Writers may pad the section with zeros or spaces after the closing tag.
    while (!xml.empty() && (xml.back() == '\0' || xml.back() == ' ' || xml.back() == '\n'))
        xml.pop_back();
    if (!ParseXml(xml, &root, error)) return false;

    const Element* data3D = root.Child("data3D");
    if (!data3D) return true;
    if (data3D->type != Type::Vector) {
        *error = "data3D is not a vector";
        return false;
    }
    for (const Element& s : data3D->children) {
        const std::string label = "scan " + std::to_string(scans.size());
        const Element* points = s.type == Type::Structure ? s.Child("points") : nullptr;
        if (!points || points->type != Type::CompressedVector) {
            *error = label + " has no point data";
            return false;
        }
        const Element* prototype = points->Child("prototype");
        if (!prototype || prototype->type != Type::Structure) {
            *error = label + " has no point prototype";
            return false;
        }
        ScanInfo info;
        info.guid = TextOf(&s, "guid");
        info.name = TextOf(&s, "name");
        info.pointCount = points->recordCount;
        if (const Element* pose = s.Child("pose")) {
            const Element* r = pose->Child("rotation");
            const Element* t = pose->Child("translation");
            if (r) {
                info.pose.rotation[0] = NumberOr(r, "w", 1.0);
                info.pose.rotation[1] = NumberOr(r, "x", 0.0);
                info.pose.rotation[2] = NumberOr(r, "y", 0.0);
                info.pose.rotation[3] = NumberOr(r, "z", 0.0);
            }
            if (t) {
                info.pose.translation[0] = NumberOr(t, "x", 0.0);
                info.pose.translation[1] = NumberOr(t, "y", 0.0);
                info.pose.translation[2] = NumberOr(t, "z", 0.0);
            }
        }
        auto has = [&](const char* name) {
            const Element* f = prototype->Child(name);
            return f && f->IsNumber();
        };
        info.hasCartesian = has("cartesianX") && has("cartesianY") && has("cartesianZ");
        info.hasSpherical = has("sphericalRange") && has("sphericalAzimuth") && has("sphericalElevation");
        info.hasCartesianInvalidState = has("cartesianInvalidState");
        info.hasSphericalInvalidState = has("sphericalInvalidState");
        info.hasNormals = has("nor:normalX") && has("nor:normalY") && has("nor:normalZ");
        info.hasColours = has("colorRed") && has("colorGreen") && has("colorBlue");
        scans.push_back(std::move(info));
        scanElements.push_back(&s);
    }
    return true;
}

bool Reader::Impl::ReadScan(size_t index, ScanPoints* points, std::string* error) {
    if (index >= scans.size()) {
        *error = "no scan " + std::to_string(index);
        return false;
    }
    const std::string label = "scan " + std::to_string(index) + ": ";
    const ScanInfo& info = scans[index];
    const Element& scan = *scanElements[index];
    const Element& cv = *scan.Child("points");
    const Element& prototype = *cv.Child("prototype");

    if (const Element* codecs = cv.Child("codecs")) {
        for (const Element& c : codecs->children) {
            if (!c.Child("bitPackCodec")) {
                *error = label + "the points use a codec other than bit packing";
                return false;
            }
        }
    }

    std::vector<std::pair<const Element*, int>> leaves;
    if (!CollectFields(prototype, 0, &leaves, error)) {
        *error = label + *error;
        return false;
    }
    std::vector<Stream> streams(leaves.size());
    unsigned widest = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const Element& f = *leaves[i].first;
        Stream& s = streams[i];
        s.index = i;
        s.name = leaves[i].second == 0 ? f.name : std::string();
        switch (f.type) {
            case Type::Integer:
            case Type::ScaledInteger:
                s.bits = BitsForRange(f.minimum, f.maximum);
                s.codec = s.bits == 0 ? Stream::Codec::Constant : Stream::Codec::Integer;
                s.minimum = f.minimum;
                if (f.type == Type::ScaledInteger) {
                    s.scale = f.scale;
                    s.offset = f.offset;
                }
                break;
            case Type::Float:
                s.bits = f.singlePrecision ? 32 : 64;
                s.codec = f.singlePrecision ? Stream::Codec::Float32 : Stream::Codec::Float64;
                break;
            default:
                s.codec = Stream::Codec::Unreadable;
                break;
        }
        widest = std::max(widest, s.bits);
    }

    // The section header of the compressed vector.
    if (!IsPayloadOffset(cv.fileOffset)) {
        *error = label + "the point section offset is not valid";
        return false;
    }
    const uint64_t sectionStart = PhysicalToLogical(cv.fileOffset);
    uint8_t header[kSectionHeaderSize];
    if (!file.Read(sectionStart, header, sizeof header, error)) {
        *error = label + "the point section header cannot be read: " + *error;
        return false;
    }
    const uint64_t sectionLength = Load64(header + 8);
    const uint64_t dataPhysical = Load64(header + 16);
    if (header[0] != 1 || sectionLength < kSectionHeaderSize ||
        sectionLength > file.LogicalSize() - sectionStart) {
        *error = label + "the point section header is invalid (damaged file)";
        return false;
    }
    const uint64_t sectionEnd = sectionStart + sectionLength;
    const uint64_t count = info.pointCount;
    if (count > 0) {
        if (!IsPayloadOffset(dataPhysical) || PhysicalToLogical(dataPhysical) < sectionStart + kSectionHeaderSize ||
            PhysicalToLogical(dataPhysical) >= sectionEnd) {
            *error = label + "the point data offset lies outside its section";
            return false;
        }
        // The record count cannot exceed what the section's bytes can hold.
        const uint64_t bound = widest > 0 ? sectionLength * 8 / widest : sectionLength;
        if (count > bound) {
            *error = label + "the point count " + std::to_string(count) +
                     " exceeds what the point section can hold";
            return false;
        }
    }

    // Destinations.
    points->Clear();
    auto bind = [&](const char* name, Stream::Sink sink, auto* vec) {
        for (Stream& s : streams) {
            if (s.name != name) continue;
            if (s.codec == Stream::Codec::Unreadable) return false;
            s.sink = sink;
            using V = std::decay_t<decltype(*vec)>;
            if constexpr (std::is_same_v<V, std::vector<double>>) s.doubleTarget = vec;
            else if constexpr (std::is_same_v<V, std::vector<float>>) s.floatTarget = vec;
            else s.byteTarget = vec;
            return true;
        }
        return false;
    };
    bool ok = true;
    {
        if (info.hasCartesian) {
            ok = ok && bind("cartesianX", Stream::Sink::Double, &points->cartesianX) &&
                 bind("cartesianY", Stream::Sink::Double, &points->cartesianY) &&
                 bind("cartesianZ", Stream::Sink::Double, &points->cartesianZ);
        }
        if (info.hasSpherical) {
            ok = ok && bind("sphericalRange", Stream::Sink::Double, &points->sphericalRange) &&
                 bind("sphericalAzimuth", Stream::Sink::Double, &points->sphericalAzimuth) &&
                 bind("sphericalElevation", Stream::Sink::Double, &points->sphericalElevation);
        }
        if (info.hasCartesianInvalidState)
            ok = ok && bind("cartesianInvalidState", Stream::Sink::State, &points->cartesianInvalidState);
        if (info.hasSphericalInvalidState)
            ok = ok && bind("sphericalInvalidState", Stream::Sink::State, &points->sphericalInvalidState);
        if (info.hasNormals) {
            ok = ok && bind("nor:normalX", Stream::Sink::Float, &points->normalX) &&
                 bind("nor:normalY", Stream::Sink::Float, &points->normalY) &&
                 bind("nor:normalZ", Stream::Sink::Float, &points->normalZ);
        }
        if (info.hasColours) {
            ok = ok && bind("colorRed", Stream::Sink::Colour, &points->red) &&
                 bind("colorGreen", Stream::Sink::Colour, &points->green) &&
                 bind("colorBlue", Stream::Sink::Colour, &points->blue);
        }
    }
    if (!ok) {
        points->Clear();
        *error = label + "a point field cannot be decoded";
        return false;
    }
    // Colours map their limits (from the scan header, else from the field) onto 0..255.
    const Element* limits = scan.Child("colorLimits");
    const char* colourFields[3][3] = {{"colorRed", "colorRedMinimum", "colorRedMaximum"},
                                      {"colorGreen", "colorGreenMinimum", "colorGreenMaximum"},
                                      {"colorBlue", "colorBlueMinimum", "colorBlueMaximum"}};
    for (Stream& s : streams) {
        if (s.sink != Stream::Sink::Colour) continue;
        for (const auto& cf : colourFields) {
            if (s.name != cf[0]) continue;
            double lo, hi;
            FieldRange(*prototype.Child(cf[0]), &lo, &hi);
            if (limits && limits->Child(cf[1]) && limits->Child(cf[2])) {
                const double a = NumberOr(limits, cf[1], lo), b = NumberOr(limits, cf[2], hi);
                if (b > a) {
                    lo = a;
                    hi = b;
                }
            }
            // Whole-number limits count levels (0..65535 keeps the high byte, 0..255 is kept
            // as is); other limits are stretched linearly.
            s.colourLow = lo;
            s.colourLevels = hi > lo && lo == std::floor(lo) && hi == std::floor(hi) && hi - lo >= 255.0;
            if (s.colourLevels) s.colourFactor = 256.0 / (hi - lo + 1.0);
            else s.colourFactor = hi > lo ? 255.0 / (hi - lo) : 1.0;
        }
    }
    // Constant fields need no bytes; the others are decoded by up to four workers, each
    // walking the packets for its own streams with its own view of the file.
    std::vector<std::vector<Stream*>> groups;
    try {
        for (Stream& s : streams) {
            if (!s.Wanted()) continue;
            if (s.codec == Stream::Codec::Constant) {
                s.Allocate(count);
                s.Emit(nullptr, 0, static_cast<size_t>(count));
                continue;
            }
            if (groups.empty()) groups.emplace_back();
            groups.back().push_back(&s);
        }
        const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
        const size_t workers = count < 100000 || groups.empty()
                                   ? 1
                                   : std::min({groups[0].size(), hardware, size_t(4)});
        if (workers > 1) {
            std::vector<Stream*> all = std::move(groups[0]);
            groups.assign(workers, {});
            for (size_t i = 0; i < all.size(); ++i) groups[i % workers].push_back(all[i]);
        }
    } catch (const std::bad_alloc&) {
        points->Clear();
        *error = label + "not enough memory for " + std::to_string(count) + " points";
        return false;
    }
    const uint64_t dataStart = count > 0 ? PhysicalToLogical(dataPhysical) : sectionEnd;
    std::vector<std::string> errors(groups.size());
    std::vector<char> results(groups.size(), 0);
    auto work = [&](size_t g, PagedReader* reader) {
        try {
            PagedReader own;
            if (!reader) {
                if (!own.Open(path, &errors[g])) return;
                reader = &own;
            }
            for (Stream* s : groups[g]) s->Allocate(count);
            results[g] = DecodePackets(*reader, groups[g], streams.size(), dataStart, sectionEnd, count, &errors[g]);
        } catch (const std::bad_alloc&) {
            errors[g] = "not enough memory for " + std::to_string(count) + " points";
        } catch (...) {
            errors[g] = "unexpected error while decoding points";
        }
    };
    std::vector<std::thread> threads;
    for (size_t g = 1; g < groups.size(); ++g) {
        try {
            threads.emplace_back(work, g, nullptr);
        } catch (...) {
            work(g, nullptr);  // no thread to be had: decode here
        }
    }
    if (!groups.empty()) work(0, &file);
    for (std::thread& t : threads) t.join();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!results[g]) {
            points->Clear();
            *error = label + errors[g];
            return false;
        }
    }
    // Points of which a colour value is not a finite number, counted once however many.
    std::vector<uint64_t> notFinite;
    for (const Stream& s : streams) notFinite.insert(notFinite.end(), s.notFiniteAt.begin(), s.notFiniteAt.end());
    std::sort(notFinite.begin(), notFinite.end());
    points->coloursNotFinite = static_cast<uint64_t>(std::unique(notFinite.begin(), notFinite.end()) - notFinite.begin());
    return true;
}

Reader::Reader() = default;
Reader::~Reader() = default;

bool Reader::Open(const std::filesystem::path& path, std::string* error) {
    std::string message;
    try {
        mImpl = std::make_unique<Impl>();
        if (mImpl->Open(path, &message)) return true;
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (...) {
        message = "unexpected error";
    }
    mImpl.reset();
    SetError(error, message);
    return false;
}

const std::vector<ScanInfo>& Reader::Scans() const {
    static const std::vector<ScanInfo> none;
    return mImpl ? mImpl->scans : none;
}

bool Reader::ReadScan(size_t index, ScanPoints* points, std::string* error) {
    std::string message;
    if (!points) {
        SetError(error, "no destination for the points");
        return false;
    }
    if (!mImpl) {
        SetError(error, "no file is open");
        return false;
    }
    try {
        if (mImpl->ReadScan(index, points, &message)) return true;
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (...) {
        message = "unexpected error";
    }
    points->Clear();
    SetError(error, message);
    return false;
}

void Reader::Close() { mImpl.reset(); }

}  // namespace e57kit
