// LAS headers, records and point fields; the file-level reader and writer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "kits/las/las.h"
#include "kits/las/laz.h"
#include "kits/las/laz_items.h"

namespace laskit {

using laz::Load;
using laz::Store;

namespace {

constexpr uint32_t kStandardLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
constexpr size_t kMaxKeptRecord = 64u << 20;  // larger extended records (waveforms) are not copied

// A read-only view of a whole file.
class MappedFile {
public:
    ~MappedFile()
    {
        if (data_ && data_ != MAP_FAILED) munmap(const_cast<uint8_t*>(data_), size_);
        if (fd_ >= 0) close(fd_);
    }
    bool open(const std::filesystem::path& path, std::string& error)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot open " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = path.string() + " is not a regular file";
            return false;
        }
        size_ = static_cast<size_t>(st.st_size);
        if (size_ == 0) {
            error = path.string() + " is empty";
            return false;
        }
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) {
            error = "cannot map " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        data_ = static_cast<const uint8_t*>(p);
        return true;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

std::string FixedText(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len]) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

struct Parsed {
    HeaderInfo header;
    uint64_t pointDataEnd = 0;
    laz::Description lazInfo;
};

bool ParseHeader(const uint8_t* d, size_t size, Parsed& out, std::string& error)
{
    HeaderInfo& h = out.header;
    h = HeaderInfo();
    if (size < 227 || std::memcmp(d, "LASF", 4) != 0) {
        error = "not a LAS file";
        return false;
    }
    h.versionMajor = d[24];
    h.versionMinor = d[25];
    if (h.versionMajor != 1 || h.versionMinor > 4) {
        error = "unsupported LAS version " + std::to_string(h.versionMajor) + "." + std::to_string(h.versionMinor);
        return false;
    }
    h.fileSourceId = Load<uint16_t>(d + 4);
    h.globalEncoding = Load<uint16_t>(d + 6);
    h.systemId = FixedText(d + 26, 32);
    h.software = FixedText(d + 58, 32);
    h.creationDay = Load<uint16_t>(d + 90);
    h.creationYear = Load<uint16_t>(d + 92);
    h.headerSize = Load<uint16_t>(d + 94);
    h.pointDataOffset = Load<uint32_t>(d + 96);
    const uint32_t numVlrs = Load<uint32_t>(d + 100);
    const uint8_t formatByte = d[104];
    h.pointFormat = formatByte & 0x3F;
    h.compressed = (formatByte & 0xC0) != 0;
    h.recordLength = Load<uint16_t>(d + 105);
    uint64_t count = Load<uint32_t>(d + 107);
    for (int a = 0; a < 3; ++a) {
        h.scale[a] = Load<double>(d + 131 + 8 * a);
        h.offset[a] = Load<double>(d + 155 + 8 * a);
        h.max[a] = Load<double>(d + 179 + 16 * a);
        h.min[a] = Load<double>(d + 187 + 16 * a);
    }
    if (h.headerSize < 227 || h.headerSize > size || h.pointDataOffset < h.headerSize || h.pointDataOffset > size) {
        error = "the LAS header is damaged (header size or point data offset)";
        return false;
    }
    if (h.pointFormat > 10) {
        error = "unknown point format " + std::to_string(h.pointFormat);
        return false;
    }
    if (h.recordLength < kStandardLength[h.pointFormat]) {
        error = "the point record length is shorter than point format " + std::to_string(h.pointFormat) + " needs";
        return false;
    }
    h.extraBytes = h.recordLength - kStandardLength[h.pointFormat];
    for (int a = 0; a < 3; ++a) {
        // Every stored integer must give a finite coordinate.
        const double farthest = std::fabs(h.scale[a]) * 2147483648.0 + std::fabs(h.offset[a]);
        if (!std::isfinite(h.scale[a]) || h.scale[a] == 0 || !std::isfinite(h.offset[a]) || !std::isfinite(farthest)) {
            error = "the LAS header has an unusable scale or offset";
            return false;
        }
    }
    uint64_t evlrStart = 0;
    uint32_t numEvlrs = 0;
    if (h.versionMinor >= 4 && h.headerSize >= 375) {
        evlrStart = Load<uint64_t>(d + 235);
        numEvlrs = Load<uint32_t>(d + 243);
        const uint64_t count64 = Load<uint64_t>(d + 247);
        if (count64) count = count64;
    }
    h.pointCount = count;

    // Variable-length records between the header and the points; a record that overruns the
    // points ends the list (files with a wrong record count exist).
    uint64_t pos = h.headerSize;
    bool haveLaz = false;
    for (uint32_t i = 0; i < numVlrs && pos + 54 <= h.pointDataOffset; ++i) {
        const uint16_t len = Load<uint16_t>(d + pos + 20);
        if (pos + 54 + len > h.pointDataOffset) break;
        VariableRecord r;
        r.userId = FixedText(d + pos + 2, 16);
        r.recordId = Load<uint16_t>(d + pos + 18);
        r.description = FixedText(d + pos + 22, 32);
        r.data.assign(d + pos + 54, d + pos + 54 + len);
        if (r.userId == laz::kVlrUserId && r.recordId == laz::kVlrRecordId) {
            if (!laz::ParseDescription(r.data.data(), r.data.size(), out.lazInfo, error)) return false;
            haveLaz = true;
        }
        h.records.push_back(std::move(r));
        pos += 54 + len;
    }
    out.pointDataEnd = size;
    if (numEvlrs && evlrStart >= h.pointDataOffset && evlrStart < size) {
        out.pointDataEnd = evlrStart;
        pos = evlrStart;
        for (uint32_t i = 0; i < numEvlrs && pos + 60 <= size; ++i) {
            const uint64_t len = Load<uint64_t>(d + pos + 20);
            if (len > size - pos - 60) break;
            VariableRecord r;
            r.userId = FixedText(d + pos + 2, 16);
            r.recordId = Load<uint16_t>(d + pos + 18);
            r.description = FixedText(d + pos + 28, 32);
            r.extended = true;
            if (len <= kMaxKeptRecord) r.data.assign(d + pos + 60, d + pos + 60 + len);
            h.records.push_back(std::move(r));
            pos += 60 + len;
        }
    }
    if (h.compressed) {
        if (!haveLaz) {
            error = "a compressed LAS file without its compression record";
            return false;
        }
        if (!laz::CheckItems(out.lazInfo, h.pointFormat, h.recordLength, error)) return false;
    }
    return true;
}

struct Layout {
    bool extended = false;  // formats 6 to 10
    int gps = -1, rgb = -1, nir = -1;
};

Layout LayoutOf(int format)
{
    Layout l;
    l.extended = format >= 6;
    if (format == 1 || (format >= 3 && format <= 5)) l.gps = 20;
    if (format >= 6) l.gps = 22;
    if (format == 2) l.rgb = 20;
    if (format == 3 || format == 5) l.rgb = 28;
    if (format == 7 || format == 8 || format == 10) l.rgb = 30;
    if (format == 8 || format == 10) l.nir = 36;
    return l;
}

uint32_t PresentFields(const HeaderInfo& h, uint32_t asked)
{
    uint32_t f = asked;
    if (!h.hasGpsTime()) f &= ~kGpsTime;
    if (!h.hasRgb()) f &= ~kRgb;
    if (!h.hasNir()) f &= ~kNir;
    return f;
}

bool Allocate(Points& p, uint64_t count, uint32_t f, std::string& error)
{
    try {
        const size_t n = static_cast<size_t>(count);
        p = Points();
        p.count = n;
        if (f & kXYZ) p.xyz.resize(3 * n);
        if (f & kIntensity) p.intensity.resize(n);
        if (f & kReturns) {
            p.returnNumber.resize(n);
            p.numberOfReturns.resize(n);
        }
        if (f & kClassification) p.classification.resize(n);
        if (f & kFlags) p.flags.resize(n);
        if (f & kScanAngle) p.scanAngle.resize(n);
        if (f & kUserData) p.userData.resize(n);
        if (f & kPointSourceId) p.pointSourceId.resize(n);
        if (f & kGpsTime) p.gpsTime.resize(n);
        if (f & kRgb) p.rgb.resize(3 * n);
        if (f & kNir) p.nir.resize(n);
    } catch (const std::exception&) {
        p = Points();
        error = "not enough memory for " + std::to_string(count) + " points";
        return false;
    }
    return true;
}

// Copies the fields of `n` raw records into the arrays, starting at point `first`.
void Extract(const uint8_t* rec, size_t n, uint32_t rl, const HeaderInfo& h, const Layout& l, uint32_t f,
             Points& p, size_t first)
{
    const double sx = h.scale[0], sy = h.scale[1], sz = h.scale[2];
    const double ox = h.offset[0], oy = h.offset[1], oz = h.offset[2];
    for (size_t i = 0; i < n; ++i, rec += rl) {
        const size_t k = first + i;
        if (f & kXYZ) {
            double* xyz = &p.xyz[3 * k];
            xyz[0] = Load<int32_t>(rec) * sx + ox;
            xyz[1] = Load<int32_t>(rec + 4) * sy + oy;
            xyz[2] = Load<int32_t>(rec + 8) * sz + oz;
        }
        if (f & kIntensity) p.intensity[k] = Load<uint16_t>(rec + 12);
        if (!l.extended) {
            if (f & kReturns) {
                p.returnNumber[k] = rec[14] & 7;
                p.numberOfReturns[k] = (rec[14] >> 3) & 7;
            }
            if (f & kClassification) p.classification[k] = rec[15] & 31;
            if (f & kFlags) p.flags[k] = static_cast<uint8_t>((rec[15] >> 5) | (rec[14] >> 6 & 1) << 4 | (rec[14] >> 7) << 5);
            if (f & kScanAngle) p.scanAngle[k] = static_cast<float>(static_cast<int8_t>(rec[16]));
            if (f & kUserData) p.userData[k] = rec[17];
            if (f & kPointSourceId) p.pointSourceId[k] = Load<uint16_t>(rec + 18);
        } else {
            if (f & kReturns) {
                p.returnNumber[k] = rec[14] & 15;
                p.numberOfReturns[k] = rec[14] >> 4;
            }
            if (f & kClassification) p.classification[k] = rec[16];
            if (f & kFlags) p.flags[k] = static_cast<uint8_t>((rec[15] & 15) | (rec[15] >> 6 & 1) << 4 | (rec[15] >> 7) << 5);
            if (f & kScanAngle) p.scanAngle[k] = static_cast<float>(Load<int16_t>(rec + 18) * 0.006);
            if (f & kUserData) p.userData[k] = rec[17];
            if (f & kPointSourceId) p.pointSourceId[k] = Load<uint16_t>(rec + 20);
        }
        if (f & kGpsTime) p.gpsTime[k] = Load<double>(rec + l.gps);
        if (f & kRgb) {
            p.rgb[3 * k] = Load<uint16_t>(rec + l.rgb);
            p.rgb[3 * k + 1] = Load<uint16_t>(rec + l.rgb + 2);
            p.rgb[3 * k + 2] = Load<uint16_t>(rec + l.rgb + 4);
        }
        if (f & kNir) p.nir[k] = Load<uint16_t>(rec + l.nir);
    }
}

unsigned ThreadCount(unsigned asked, uint64_t jobs)
{
    unsigned n = asked ? asked : std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(n, jobs)));
}

// Runs `job(index)` for every index below `jobs` on `threads` threads; the first error wins.
template <typename Job>
bool RunJobs(uint64_t jobs, unsigned threads, Job job, std::string& error)
{
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    auto worker = [&](auto& state) {
        for (;;) {
            const uint64_t i = next.fetch_add(1);
            if (i >= jobs || failed) return;
            std::string e;
            bool ok;
            try {
                ok = job(state, i, e);
            } catch (const std::exception& ex) {
                ok = false;
                e = std::string("error while reading points: ") + ex.what();
            }
            if (!ok) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failed) error = e;
                failed = true;
            }
        }
    };
    using State = typename Job::State;
    std::vector<std::thread> pool;
    auto run = [&]() {
        State state;
        worker(state);
    };
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::exception&) {
    }
    run();
    for (auto& t : pool) t.join();
    return !failed;
}

struct RawJob {
    struct State {};
    const uint8_t* data;
    uint64_t count;
    uint64_t block;
    uint32_t rl;
    const HeaderInfo* h;
    Layout l;
    uint32_t f;
    Points* p;
    bool operator()(State&, uint64_t i, std::string&) const
    {
        const uint64_t first = i * block;
        const uint64_t n = std::min(block, count - first);
        Extract(data + first * rl, static_cast<size_t>(n), rl, *h, l, f, *p, static_cast<size_t>(first));
        return true;
    }
};

struct LazJob {
    struct State {
        laz::ChunkDecoder decoder;
        std::vector<uint8_t> records;
        bool ready = false;
    };
    const uint8_t* file;
    const std::vector<laz::Chunk>* chunks;
    const laz::Description* d;
    uint32_t rl;
    const HeaderInfo* h;
    Layout l;
    uint32_t f;
    Points* p;
    bool operator()(State& s, uint64_t i, std::string& error) const
    {
        if (!s.ready) {
            if (!s.decoder.setup(*d, rl, error)) return false;
            s.ready = true;
        }
        const laz::Chunk& c = (*chunks)[static_cast<size_t>(i)];
        s.records.resize(static_cast<size_t>(c.count) * rl);
        if (!s.decoder.decode(file + c.offset, static_cast<size_t>(c.bytes), c.count, s.records.data(), error)) {
            error += " (chunk " + std::to_string(i + 1) + " of " + std::to_string(chunks->size()) + ")";
            return false;
        }
        Extract(s.records.data(), c.count, rl, *h, l, f, *p, static_cast<size_t>(c.firstPoint));
        return true;
    }
};

}  // namespace

void* AllocateArray(size_t bytes)
{
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes >= 2 * kHuge) {
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (!p) throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE);
        return p;
    }
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void FreeArray(void* p, size_t) noexcept { std::free(p); }

bool IsLazPath(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".laz";
}

bool ReadHeader(const std::filesystem::path& path, HeaderInfo& header, std::string& error)
{
    try {
        MappedFile file;
        if (!file.open(path, error)) return false;
        Parsed parsed;
        if (!ParseHeader(file.data(), file.size(), parsed, error)) return false;
        header = std::move(parsed.header);
        return true;
    } catch (const std::exception& e) {
        error = std::string("cannot read the LAS header: ") + e.what();
        return false;
    }
}

bool ReadFile(const std::filesystem::path& path, HeaderInfo& header, Points& points, std::string& error,
              const ReadOptions& options)
{
    try {
        MappedFile file;
        if (!file.open(path, error)) return false;
        Parsed parsed;
        if (!ParseHeader(file.data(), file.size(), parsed, error)) return false;
        const HeaderInfo& h = parsed.header;
        const uint32_t rl = h.recordLength;
        const uint32_t f = PresentFields(h, options.fields);
        const Layout l = LayoutOf(h.pointFormat);
        if (!h.compressed) {
            const uint64_t available = parsed.pointDataEnd > h.pointDataOffset ? parsed.pointDataEnd - h.pointDataOffset : 0;
            if (h.pointCount > available / rl) {
                error = "the file holds fewer points than its header says (truncated?)";
                return false;
            }
            if (!Allocate(points, h.pointCount, f, error)) return false;
            const uint64_t block = 1 << 16;
            const uint64_t jobs = (h.pointCount + block - 1) / block;
            RawJob job{file.data() + h.pointDataOffset, h.pointCount, block, rl, &h, l, f, &points};
            if (!RunJobs(jobs, ThreadCount(options.threads, jobs), job, error)) return false;
        } else {
            std::vector<laz::Chunk> chunks;
            if (!laz::LocateChunks(file.data(), file.size(), h.pointDataOffset, parsed.pointDataEnd, parsed.lazInfo, rl,
                                   h.pointCount, chunks, error))
                return false;
            if (!Allocate(points, h.pointCount, f, error)) return false;
            LazJob job{file.data(), &chunks, &parsed.lazInfo, rl, &h, l, f, &points};
            if (!RunJobs(chunks.size(), ThreadCount(options.threads, chunks.size()), job, error)) {
                points = Points();
                return false;
            }
        }
        header = parsed.header;
        return true;
    } catch (const std::exception& e) {
        points = Points();
        error = std::string("cannot read the LAS file: ") + e.what();
        return false;
    }
}

// -------------------------------------------------------------------------------------- writer

namespace {

class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target) : target_(target)
    {
        std::random_device rd;
        temp_ = target;
        temp_ += ".tmp" + std::to_string(rd() % 1000000);
    }
    ~TempFile()
    {
        if (f_) std::fclose(f_);
        if (!committed_) {
            std::error_code ec;
            std::filesystem::remove(temp_, ec);
        }
    }
    bool open(std::string& error)
    {
        f_ = std::fopen(temp_.c_str(), "wb");
        if (!f_) error = "cannot create the file: " + std::string(std::strerror(errno));
        return f_ != nullptr;
    }
    bool write(const void* data, size_t n)
    {
        if (ok_ && std::fwrite(data, 1, n, f_) != n) {
            ok_ = false;
            failure_ = errno;
        }
        return ok_;
    }
    // The caller names the file; the error gives the system's reason.
    bool commit(std::string& error)
    {
        const bool closed = std::fclose(f_) == 0;
        if (!closed && ok_) failure_ = errno;
        f_ = nullptr;
        if (!ok_ || !closed) {
            error = "writing the file failed";
            if (failure_ != 0) error += ": " + std::string(std::strerror(failure_));
            return false;
        }
        std::error_code ec;
        std::filesystem::rename(temp_, target_, ec);
        if (ec) {
            error = "cannot replace the file: " + ec.message();
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::filesystem::path target_, temp_;
    std::FILE* f_ = nullptr;
    bool ok_ = true;
    int failure_ = 0;  // errno of the write or close that failed
    bool committed_ = false;
};

void PutText(uint8_t* p, const std::string& s, size_t n)
{
    std::memset(p, 0, n);
    std::memcpy(p, s.data(), std::min(s.size(), n - 1));
}

}  // namespace

bool WriteFile(const std::filesystem::path& path, const WriteSpec& request, const WritePoints& points, std::string& error)
{
    try {
        if (request.pointFormat != 0 && request.pointFormat != 2) {
            error = "only point formats 0 and 2 are written";
            return false;
        }
        if (points.count > 0xFFFFFFFFull) {
            error = "too many points for a LAS 1.2 file";
            return false;
        }
        if (points.count && !points.xyz) {
            error = "no coordinates to write";
            return false;
        }
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(request.scale[a]) || !(request.scale[a] > 0) || !std::isfinite(request.offset[a])) {
                error = "unusable scale or offset";
                return false;
            }
        }
        if (points.classification)
            for (size_t i = 0; i < points.count; ++i)
                if (points.classification[i] >= 32) {
                    error = "class " + std::to_string(points.classification[i]) + " does not fit a LAS 1.2 point";
                    return false;
                }
        const int format = request.pointFormat;
        const uint32_t rl = format == 2 ? 26 : 20;

        laz::Description d;
        std::vector<uint8_t> vlrPayload;
        if (request.compressed) {
            d = laz::WriterDescription(format, request.chunkSize);
            vlrPayload = laz::DescriptionPayload(d);
        }
        const uint32_t vlrBytes = request.compressed ? 54 + static_cast<uint32_t>(vlrPayload.size()) : 0;
        const uint32_t offset = 227 + vlrBytes;

        uint8_t hdr[227] = {};
        std::memcpy(hdr, "LASF", 4);
        hdr[24] = 1;
        hdr[25] = 2;
        PutText(hdr + 26, request.systemId, 32);
        PutText(hdr + 58, request.software, 32);
        uint16_t day = request.creationDay, year = request.creationYear;
        if (day == 0 && year == 0) {
            const std::time_t now = std::time(nullptr);
            std::tm tm {};
            gmtime_r(&now, &tm);
            day = static_cast<uint16_t>(tm.tm_yday + 1);
            year = static_cast<uint16_t>(tm.tm_year + 1900);
        }
        Store<uint16_t>(hdr + 90, day);
        Store<uint16_t>(hdr + 92, year);
        Store<uint16_t>(hdr + 94, 227);
        Store<uint32_t>(hdr + 96, offset);
        Store<uint32_t>(hdr + 100, request.compressed ? 1 : 0);
        hdr[104] = static_cast<uint8_t>(format | (request.compressed ? 0x80 : 0));
        Store<uint16_t>(hdr + 105, static_cast<uint16_t>(rl));
        Store<uint32_t>(hdr + 107, static_cast<uint32_t>(points.count));
        Store<uint32_t>(hdr + 111, static_cast<uint32_t>(points.count));  // all points are first returns
        for (int a = 0; a < 3; ++a) {
            Store<double>(hdr + 131 + 8 * a, request.scale[a]);
            Store<double>(hdr + 155 + 8 * a, request.offset[a]);
            Store<double>(hdr + 179 + 16 * a, request.max[a]);
            Store<double>(hdr + 187 + 16 * a, request.min[a]);
        }

        auto fill = [&](uint64_t first, uint32_t n, uint8_t* rec) {
            std::memset(rec, 0, static_cast<size_t>(n) * rl);
            for (uint32_t i = 0; i < n; ++i, rec += rl) {
                const size_t k = static_cast<size_t>(first + i);
                Store<int32_t>(rec, points.xyz[3 * k]);
                Store<int32_t>(rec + 4, points.xyz[3 * k + 1]);
                Store<int32_t>(rec + 8, points.xyz[3 * k + 2]);
                if (points.intensity) Store<uint16_t>(rec + 12, points.intensity[k]);
                rec[14] = 1 | (1 << 3);  // return 1 of 1
                if (points.classification) rec[15] = points.classification[k];
                if (format == 2 && points.rgb) {
                    Store<uint16_t>(rec + 20, points.rgb[3 * k]);
                    Store<uint16_t>(rec + 22, points.rgb[3 * k + 1]);
                    Store<uint16_t>(rec + 24, points.rgb[3 * k + 2]);
                }
            }
        };

        TempFile out(path);
        if (!out.open(error)) return false;
        out.write(hdr, sizeof hdr);
        if (request.compressed) {
            uint8_t vh[54] = {};
            PutText(vh + 2, laz::kVlrUserId, 16);
            Store<uint16_t>(vh + 18, laz::kVlrRecordId);
            Store<uint16_t>(vh + 20, static_cast<uint16_t>(vlrPayload.size()));
            PutText(vh + 22, "LAZ compression of the points", 32);
            out.write(vh, sizeof vh);
            out.write(vlrPayload.data(), vlrPayload.size());
            std::vector<uint8_t> data;
            if (!laz::EncodeChunks(fill, points.count, format, request.chunkSize, offset, request.threads, data, error))
                return false;
            out.write(data.data(), data.size());
        } else {
            const uint32_t block = 1 << 16;
            std::vector<uint8_t> buf(static_cast<size_t>(block) * rl);
            for (uint64_t first = 0; first < points.count; first += block) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, points.count - first));
                fill(first, n, buf.data());
                if (!out.write(buf.data(), static_cast<size_t>(n) * rl)) break;
            }
        }
        return out.commit(error);
    } catch (const std::exception& e) {
        error = std::string("cannot write the LAS file: ") + e.what();
        return false;
    }
}

}  // namespace laskit
