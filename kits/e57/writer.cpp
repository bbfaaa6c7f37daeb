#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

#include "kits/e57/bitpack.h"
#include "kits/e57/e57kit_detail.h"
#include "kits/e57/paged_file.h"

namespace e57kit {

namespace detail {

namespace {

constexpr uint64_t kFileHeaderSize = 48;
constexpr uint64_t kSectionHeaderSize = 32;
constexpr size_t kMaxPacket = 65536;

void Put16(uint8_t* p, uint64_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

std::string Number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string Number(int64_t v) { return std::to_string(v); }

// Text for a CDATA section: drops characters XML cannot hold and splits any "]]>".
std::string Cdata(const std::string& s) {
    std::string clean;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') clean += c;
    std::string out = "<![CDATA[";
    size_t from = 0;
    for (size_t at; (at = clean.find("]]>", from)) != std::string::npos; from = at + 2)
        out += clean.substr(from, at + 2 - from) + "]]><![CDATA[";
    out += clean.substr(from) + "]]>";
    return out;
}

std::string NewGuid() {
    std::random_device rd;
    std::mt19937_64 gen((uint64_t(rd()) << 32) ^ rd() ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    uint8_t b[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t v = gen();
        std::memcpy(b + i, &v, 8);
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string s = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s + "}";
}

unsigned FieldBits(const FieldSpec& f) {
    switch (f.kind) {
        case FieldSpec::Kind::Float32: return 32;
        case FieldSpec::Kind::Float64: return 64;
        default: return BitsForRange(f.minimum, f.maximum);
    }
}

// Encodes values of one field into its bytestream.
void EncodeValue(const FieldSpec& f, unsigned bits, uint64_t i, BitWriter* w) {
    const double v = f.values.At(i);
    switch (f.kind) {
        case FieldSpec::Kind::Float32: {
            const float x = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &x, 4);
            w->Put(u, 32);
            return;
        }
        case FieldSpec::Kind::Float64: {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            w->Put(u, 64);
            return;
        }
        case FieldSpec::Kind::Integer:
        case FieldSpec::Kind::ScaledInteger: {
            if (bits == 0) return;
            double raw = f.kind == FieldSpec::Kind::ScaledInteger ? (v - f.offset) / f.scale : v;
            raw = std::isnan(raw) ? double(f.minimum)
                                  : std::clamp(std::round(raw), double(f.minimum), double(f.maximum));
            int64_t r = static_cast<int64_t>(raw);
            r = std::clamp(r, f.minimum, f.maximum);
            w->Put(static_cast<uint64_t>(r) - static_cast<uint64_t>(f.minimum), bits);
            return;
        }
    }
}

std::string FieldXml(const FieldSpec& f) {
    std::string s = "      <" + f.name;
    switch (f.kind) {
        case FieldSpec::Kind::Float32: s += " type=\"Float\" precision=\"single\""; break;
        case FieldSpec::Kind::Float64: s += " type=\"Float\""; break;
        case FieldSpec::Kind::Integer:
            s += " type=\"Integer\" minimum=\"" + Number(f.minimum) + "\" maximum=\"" + Number(f.maximum) + "\"";
            break;
        case FieldSpec::Kind::ScaledInteger:
            s += " type=\"ScaledInteger\" minimum=\"" + Number(f.minimum) + "\" maximum=\"" +
                 Number(f.maximum) + "\" scale=\"" + Number(f.scale) + "\" offset=\"" + Number(f.offset) + "\"";
            break;
    }
    return s + "/>\n";
}

std::string FloatXml(const char* name, double v) {
    return std::string("<") + name + " type=\"Float\">" + Number(v) + "</" + name + ">";
}

struct WrittenScan {
    uint64_t sectionPhysical = 0;
};

// Writes one compressed-vector section (header, data packets) at the writer's position.
bool WriteSection(PagedWriter& out, const ScanSpec& scan, const FileSpec& request, WrittenScan* written,
                  std::string* error) {
    const uint64_t start = out.LogicalPosition();
    written->sectionPhysical = LogicalToPhysical(start);
    uint8_t header[kSectionHeaderSize] = {};
    if (!out.Write(header, sizeof header)) return false;

    const size_t k = scan.fields.size();
    std::vector<unsigned> bits(k);
    uint64_t recordBits = 0;
    for (size_t i = 0; i < k; ++i) {
        bits[i] = FieldBits(scan.fields[i]);
        recordBits += bits[i];
    }
    const size_t maxPacket = std::clamp<size_t>(request.maxPacketBytes, 64, kMaxPacket);
    const size_t packetHeader = 6 + 2 * k;
    // Each stream may carry one partial byte into a packet, and the packet is padded to 4.
    const size_t room = maxPacket > packetHeader + k + 3 ? maxPacket - packetHeader - k - 3 : 0;
    const uint64_t perPacket = recordBits == 0 ? scan.pointCount : room * 8 / recordBits;
    if (scan.pointCount > 0 && perPacket == 0) {
        *error = "a record does not fit into a data packet";
        return false;
    }

    std::vector<std::vector<uint8_t>> streams(k);
    std::vector<BitWriter> writers;
    writers.reserve(k);
    for (size_t i = 0; i < k; ++i) writers.emplace_back(&streams[i]);
    std::vector<uint8_t> packet;
    uint64_t dataPhysical = 0;
    uint64_t done = 0;
    while (done < scan.pointCount) {
        const uint64_t n = std::min(perPacket, scan.pointCount - done);
        for (size_t f = 0; f < k; ++f) {
            streams[f].clear();
            const FieldSpec& field = scan.fields[f];
            if (field.kind == FieldSpec::Kind::Float32 && field.values.type == ValueSource::Type::Float32) {
                // Fast path: the bytes of the source floats are the stream.
                const size_t at = streams[f].size();
                streams[f].resize(at + n * 4);
                const auto* src = static_cast<const uint8_t*>(field.values.base) + done * field.values.stride;
                for (uint64_t i = 0; i < n; ++i) std::memcpy(&streams[f][at + i * 4], src + i * field.values.stride, 4);
            } else if (field.kind == FieldSpec::Kind::Integer && bits[f] == 8 &&
                       field.values.type == ValueSource::Type::UInt8 && field.minimum == 0) {
                const size_t at = streams[f].size();
                streams[f].resize(at + n);
                const auto* src = static_cast<const uint8_t*>(field.values.base) + done * field.values.stride;
                for (uint64_t i = 0; i < n; ++i) streams[f][at + i] = src[i * field.values.stride];
            } else {
                for (uint64_t i = done; i < done + n; ++i) EncodeValue(field, bits[f], i, &writers[f]);
            }
            if (done + n == scan.pointCount) writers[f].Flush();
        }
        size_t length = packetHeader;
        for (const auto& s : streams) length += s.size();
        const size_t padded = (length + 3) & ~size_t(3);
        packet.assign(padded, 0);
        packet[0] = 1;  // data packet
        packet[1] = 0;
        Put16(&packet[2], padded - 1);
        Put16(&packet[4], k);
        size_t at = packetHeader;
        for (size_t f = 0; f < k; ++f) {
            Put16(&packet[6 + 2 * f], streams[f].size());
            if (!streams[f].empty()) std::memcpy(&packet[at], streams[f].data(), streams[f].size());
            at += streams[f].size();
        }
        if (done == 0) dataPhysical = LogicalToPhysical(out.LogicalPosition());
        if (!out.Write(packet.data(), packet.size())) return false;
        done += n;
        if (request.writeIndexAndEmptyPackets && done < scan.pointCount) {
            uint8_t empty[8] = {2, 0, 7, 0, 0, 0, 0, 0};
            uint8_t index[16] = {0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            if (!out.Write(empty, sizeof empty) || !out.Write(index, sizeof index)) return false;
        }
    }
    if (scan.pointCount == 0) dataPhysical = LogicalToPhysical(start + kSectionHeaderSize);

    header[0] = 1;  // compressed vector section
    Put64(header + 8, out.LogicalPosition() - start);
    Put64(header + 16, dataPhysical);
    Put64(header + 24, 0);  // no index
    return out.Patch(start, header, sizeof header);
}

std::string ScanXml(const ScanSpec& scan, const WrittenScan& written) {
    std::string x = "  <vectorChild type=\"Structure\">\n";
    x += "   <guid type=\"String\">" + Cdata(NewGuid()) + "</guid>\n";
    if (!scan.name.empty()) x += "   <name type=\"String\">" + Cdata(scan.name) + "</name>\n";
    if (scan.writePose) {
        const Pose& p = scan.pose;
        x += "   <pose type=\"Structure\">\n    <rotation type=\"Structure\">" +
             FloatXml("w", p.rotation[0]) + FloatXml("x", p.rotation[1]) + FloatXml("y", p.rotation[2]) +
             FloatXml("z", p.rotation[3]) + "</rotation>\n    <translation type=\"Structure\">" +
             FloatXml("x", p.translation[0]) + FloatXml("y", p.translation[1]) +
             FloatXml("z", p.translation[2]) + "</translation>\n   </pose>\n";
    }
    // Bounds of the cartesian coordinates, when the scan has them.
    const char* axes[3] = {"cartesianX", "cartesianY", "cartesianZ"};
    double lo[3], hi[3];
    bool found = true;
    for (int a = 0; a < 3 && found; ++a) {
        auto it = std::find_if(scan.fields.begin(), scan.fields.end(),
                               [&](const FieldSpec& f) { return f.name == axes[a]; });
        if (it == scan.fields.end()) {
            found = false;
            break;
        }
        lo[a] = std::numeric_limits<double>::infinity();
        hi[a] = -lo[a];
        for (uint64_t i = 0; i < scan.pointCount; ++i) {
            const double v = it->values.At(i);
            if (std::isfinite(v)) {
                lo[a] = std::min(lo[a], v);
                hi[a] = std::max(hi[a], v);
            }
        }
        found = lo[a] <= hi[a];
    }
    if (found) {
        x += "   <cartesianBounds type=\"Structure\">" + FloatXml("xMinimum", lo[0]) + FloatXml("xMaximum", hi[0]) +
             FloatXml("yMinimum", lo[1]) + FloatXml("yMaximum", hi[1]) + FloatXml("zMinimum", lo[2]) +
             FloatXml("zMaximum", hi[2]) + "</cartesianBounds>\n";
    }
    if (scan.writeColourLimits) {
        const std::string a = Number(scan.colourMinimum), b = Number(scan.colourMaximum);
        auto pair = [&](const char* c) {
            return std::string("<color") + c + "Minimum type=\"Float\">" + a + "</color" + c + "Minimum><color" + c +
                   "Maximum type=\"Float\">" + b + "</color" + c + "Maximum>";
        };
        x += "   <colorLimits type=\"Structure\">" + pair("Red") + pair("Green") + pair("Blue") + "</colorLimits>\n";
    }
    x += "   <points type=\"CompressedVector\" fileOffset=\"" + std::to_string(written.sectionPhysical) +
         "\" recordCount=\"" + std::to_string(scan.pointCount) + "\">\n    <prototype type=\"Structure\">\n";
    for (const FieldSpec& f : scan.fields) x += FieldXml(f);
    x += "    </prototype>\n    <codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"></codecs>\n   </points>\n";
    x += "  </vectorChild>\n";
    return x;
}

}  // namespace

FieldSpec FieldSpec::Floats(std::string name, const std::vector<double>& v, bool single) {
    FieldSpec f;
    f.name = std::move(name);
    f.kind = single ? Kind::Float32 : Kind::Float64;
    f.values = {ValueSource::Type::Float64, v.data(), sizeof(double)};
    return f;
}

FieldSpec FieldSpec::Integers(std::string name, const std::vector<double>& v, int64_t minimum, int64_t maximum) {
    FieldSpec f;
    f.name = std::move(name);
    f.kind = Kind::Integer;
    f.minimum = minimum;
    f.maximum = maximum;
    f.values = {ValueSource::Type::Float64, v.data(), sizeof(double)};
    return f;
}

FieldSpec FieldSpec::Scaled(std::string name, const std::vector<double>& v, int64_t minimum, int64_t maximum,
                            double scale, double offset) {
    FieldSpec f = Integers(std::move(name), v, minimum, maximum);
    f.kind = Kind::ScaledInteger;
    f.scale = scale;
    f.offset = offset;
    return f;
}

bool WriteSpec(const std::filesystem::path& path, const FileSpec& request, std::string* error) {
    std::string message;
    const std::filesystem::path temp =
        path.parent_path() / ("." + path.filename().string() + ".tmp" + std::to_string(::getpid()));
    bool ok = false;
    try {
        for (const ScanSpec& s : request.scans) {
            for (const FieldSpec& f : s.fields) {
                if (s.pointCount > 0 && !f.values.base) throw std::invalid_argument("field " + f.name + " has no values");
                if (f.kind == FieldSpec::Kind::ScaledInteger && !(f.scale != 0.0 && std::isfinite(f.scale)))
                    throw std::invalid_argument("field " + f.name + " has no usable scale");
                if (f.minimum > f.maximum) throw std::invalid_argument("field " + f.name + " has minimum above maximum");
            }
        }
        PagedWriter out;
        if (!out.Open(temp, &message)) throw std::runtime_error(message);
        uint8_t header[kFileHeaderSize] = {};
        if (!out.Write(header, sizeof header)) throw std::runtime_error(out.WriteError());
        std::vector<WrittenScan> written(request.scans.size());
        for (size_t i = 0; i < request.scans.size(); ++i) {
            if (!WriteSection(out, request.scans[i], request, &written[i], &message)) {
                if (message.empty()) message = out.WriteError();
                throw std::runtime_error(message);
            }
        }
        bool normals = false;
        for (const ScanSpec& s : request.scans)
            for (const FieldSpec& f : s.fields) normals = normals || f.name.rfind("nor:", 0) == 0;

        const double gpsSeconds =
            double(std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count()) - 315964800.0 + 18.0;
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\"";
        if (normals) xml += " xmlns:nor=\"http://www.libe57.org/E57_NOR_surface_normals.txt\"";
        xml += ">\n <formatName type=\"String\">" + Cdata("ASTM E57 3D Imaging Data File") + "</formatName>\n";
        xml += " <guid type=\"String\">" + Cdata(NewGuid()) + "</guid>\n";
        xml += " <versionMajor type=\"Integer\">1</versionMajor>\n <versionMinor type=\"Integer\">0</versionMinor>\n";
        xml += " <e57LibraryVersion type=\"String\">" + Cdata("Kelvane e57kit 2.0") + "</e57LibraryVersion>\n";
        xml += " <coordinateMetadata type=\"String\">" + Cdata("") + "</coordinateMetadata>\n";
        xml += " <creationDateTime type=\"Structure\">" + FloatXml("dateTimeValue", gpsSeconds) +
               "<isAtomicClockReferenced type=\"Integer\">0</isAtomicClockReferenced></creationDateTime>\n";
        xml += " <data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
        for (size_t i = 0; i < request.scans.size(); ++i) xml += ScanXml(request.scans[i], written[i]);
        xml += " </data3D>\n <images2D type=\"Vector\" allowHeterogeneousChildren=\"1\"></images2D>\n</e57Root>\n";

        const uint64_t xmlPhysical = LogicalToPhysical(out.LogicalPosition());
        if (!out.Write(xml.data(), xml.size())) throw std::runtime_error(out.WriteError());
        std::memcpy(header, "ASTM-E57", 8);
        Put32(header + 8, 1);
        Put32(header + 12, 0);
        Put64(header + 16, out.PhysicalLength());
        Put64(header + 24, xmlPhysical);
        Put64(header + 32, xml.size());
        Put64(header + 40, kPageSize);
        if (!out.Patch(0, header, sizeof header)) throw std::runtime_error("writing the file failed");
        if (!out.Finish(&message)) throw std::runtime_error(message);
        std::error_code ec;
        std::filesystem::rename(temp, path, ec);
        if (ec) throw std::runtime_error("cannot replace the file: " + ec.message());
        ok = true;
    } catch (const std::bad_alloc&) {
        message = "out of memory while writing";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unexpected error while writing";
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        if (error) *error = message;
    }
    return ok;
}

}  // namespace detail

bool WriteFile(const std::filesystem::path& path, const ScanToWrite& scan, std::string* error) {
    using detail::FieldSpec;
    using detail::ValueSource;
    if (scan.pointCount > 0 && !scan.xyz && !scan.xyzDouble) {
        if (error) *error = "no coordinates to write";
        return false;
    }
    detail::FileSpec request;
    try {
        detail::ScanSpec s;
        s.name = scan.name;
        s.pointCount = scan.pointCount;
        auto floats = [](const char* name, const float* base, size_t stride) {
            FieldSpec f;
            f.name = name;
            f.kind = FieldSpec::Kind::Float32;
            f.values = {ValueSource::Type::Float32, base, stride * sizeof(float)};
            return f;
        };
        const char* axes[3] = {"cartesianX", "cartesianY", "cartesianZ"};
        for (int a = 0; a < 3; ++a) {
            if (scan.xyzDouble) {
                FieldSpec f;
                f.name = axes[a];
                f.kind = FieldSpec::Kind::Float64;
                f.values = {ValueSource::Type::Float64, scan.xyzDouble + a, 3 * sizeof(double)};
                s.fields.push_back(f);
            } else {
                s.fields.push_back(floats(axes[a], scan.xyz + a, scan.xyzStride));
            }
        }
        if (scan.normals) {
            s.fields.push_back(floats("nor:normalX", scan.normals, scan.normalStride));
            s.fields.push_back(floats("nor:normalY", scan.normals + 1, scan.normalStride));
            s.fields.push_back(floats("nor:normalZ", scan.normals + 2, scan.normalStride));
        }
        if (scan.rgb) {
            const char* names[3] = {"colorRed", "colorGreen", "colorBlue"};
            for (int c = 0; c < 3; ++c) {
                FieldSpec f;
                f.name = names[c];
                f.kind = FieldSpec::Kind::Integer;
                f.minimum = 0;
                f.maximum = 255;
                f.values = {ValueSource::Type::UInt8, scan.rgb + c, scan.rgbStride};
                s.fields.push_back(f);
            }
            s.writeColourLimits = true;
        }
        request.scans.push_back(std::move(s));
    } catch (...) {
        if (error) *error = "out of memory while writing";
        return false;
    }
    return detail::WriteSpec(path, request, error);
}

}  // namespace e57kit
