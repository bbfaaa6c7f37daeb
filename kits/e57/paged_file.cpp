#include "kits/e57/paged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace e57kit {

namespace {

// Slicing-by-8 tables for the Castagnoli polynomial (reflected 0x82F63B78).
struct CrcTables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? 0x82F63B78u : 0u);
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

uint32_t Crc32cPortable(const uint8_t* p, size_t n) {
    static const CrcTables tables;
    const auto& t = tables.t;
    uint32_t crc = 0xFFFFFFFFu;
    while (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        v ^= crc;
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
              t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
              t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(const uint8_t* p, size_t n) {
    uint64_t crc = 0xFFFFFFFFu;
    while (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        crc = __builtin_ia32_crc32di(crc, v);
        p += 8;
        n -= 8;
    }
    uint32_t c = static_cast<uint32_t>(crc);
    while (n--) c = __builtin_ia32_crc32qi(c, *p++);
    return c ^ 0xFFFFFFFFu;
}
#endif

uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void SealPage(uint8_t* page) {
    const uint32_t crc = Crc32c(page, kPagePayload);
    page[1020] = uint8_t(crc >> 24);
    page[1021] = uint8_t(crc >> 16);
    page[1022] = uint8_t(crc >> 8);
    page[1023] = uint8_t(crc);
}

bool WriteAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

uint32_t Crc32c(const uint8_t* data, size_t size) {
#if defined(__x86_64__)
    static const bool hardware = __builtin_cpu_supports("sse4.2");
    if (hardware) return Crc32cHardware(data, size);
#endif
    return Crc32cPortable(data, size);
}

// ---- reading ----

PagedReader::~PagedReader() { Close(); }

void PagedReader::Close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    mPages = 0;
    mBlock = UINT64_MAX;
    mBuffer.clear();
    mBuffer.shrink_to_fit();
}

bool PagedReader::Open(const std::filesystem::path& path, std::string* error) {
    Close();
    mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0) {
        *error = "cannot open the file: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        Close();
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < kPageSize || size % kPageSize != 0) {
        *error = "the file size is not a whole number of 1024-byte pages";
        Close();
        return false;
    }
    mPages = size / kPageSize;
    return true;
}

bool PagedReader::LoadBlock(uint64_t block, std::string* error) {
    const uint64_t first = block * kBlockPages;
    const uint64_t count = std::min(kBlockPages, mPages - first);
    mBuffer.resize(kBlockPages * kPageSize);
    size_t want = static_cast<size_t>(count * kPageSize);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(mFd, mBuffer.data() + got, want - got,
                                  static_cast<off_t>(first * kPageSize + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "the file could not be read";
            mBlock = UINT64_MAX;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* page = mBuffer.data() + i * kPageSize;
        if (Crc32c(page, kPagePayload) != LoadBigEndian32(page + kPagePayload)) {
            *error = "checksum mismatch in page " + std::to_string(first + i) +
                     " (the file is damaged)";
            mBlock = UINT64_MAX;
            return false;
        }
    }
    mBlock = block;
    mBlockPages = count;
    return true;
}

bool PagedReader::Read(uint64_t logical, void* out, size_t size, std::string* error) {
    if (mFd < 0) {
        *error = "the file is not open";
        return false;
    }
    if (logical > LogicalSize() || size > LogicalSize() - logical) {
        *error = "a reference points beyond the end of the file";
        return false;
    }
    auto* dst = static_cast<uint8_t*>(out);
    while (size > 0) {
        const uint64_t page = logical / kPagePayload;
        const uint64_t inPage = logical % kPagePayload;
        const uint64_t block = page / kBlockPages;
        if (block != mBlock && !LoadBlock(block, error)) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kPagePayload - inPage));
        std::memcpy(dst, mBuffer.data() + (page - block * kBlockPages) * kPageSize + inPage, n);
        dst += n;
        size -= n;
        logical += n;
    }
    return true;
}

// ---- writing ----

PagedWriter::~PagedWriter() {
    if (mFd >= 0) ::close(mFd);
}

bool PagedWriter::Open(const std::filesystem::path& path, std::string* error) {
    mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (mFd < 0) {
        *error = "cannot create the file: " + std::string(std::strerror(errno));
        return false;
    }
    mFirst.assign(kPageSize, 0);
    mCurrent.assign(kPageSize, 0);
    mLogical = 0;
    mOut.clear();
    mOutFirstPage = 1;
    return true;
}

bool PagedWriter::FlushPage(const uint8_t* page, uint64_t index) {
    // Pages after the first are sealed and collected, then written in large runs.
    if (mOut.empty()) mOutFirstPage = index;
    mOut.insert(mOut.end(), page, page + kPageSize);
    SealPage(mOut.data() + mOut.size() - kPageSize);
    if (mOut.size() >= 256 * kPageSize) {
        if (!WriteAllAt(mFd, mOut.data(), mOut.size(), mOutFirstPage * kPageSize)) return false;
        mOut.clear();
    }
    return true;
}

bool PagedWriter::Write(const void* data, size_t size) {
    if (mFd < 0 || mFailed) return false;
    const auto* src = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const uint64_t page = mLogical / kPagePayload;
        const uint64_t inPage = mLogical % kPagePayload;
        uint8_t* target = page == 0 ? mFirst.data() : mCurrent.data();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kPagePayload - inPage));
        std::memcpy(target + inPage, src, n);
        src += n;
        size -= n;
        mLogical += n;
        if (mLogical % kPagePayload == 0 && page > 0) {
            if (!FlushPage(mCurrent.data(), page)) {
                mFailed = true;
                mFailure = errno;
                return false;
            }
            std::fill(mCurrent.begin(), mCurrent.end(), 0);
        }
    }
    return true;
}

bool PagedWriter::Patch(uint64_t logical, const void* data, size_t size) {
    if (mFd < 0 || mFailed || logical + size > mLogical) return false;
    const auto* src = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const uint64_t page = logical / kPagePayload;
        const uint64_t inPage = logical % kPagePayload;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kPagePayload - inPage));
        const uint64_t outPages = mOut.size() / kPageSize;
        if (page == 0) {
            std::memcpy(mFirst.data() + inPage, src, n);
        } else if (page == mLogical / kPagePayload) {
            std::memcpy(mCurrent.data() + inPage, src, n);
        } else if (page >= mOutFirstPage && page < mOutFirstPage + outPages) {
            uint8_t* p = mOut.data() + (page - mOutFirstPage) * kPageSize;
            std::memcpy(p + inPage, src, n);
            SealPage(p);
        } else {
            uint8_t p[kPageSize];
            const off_t at = static_cast<off_t>(page * kPageSize);
            if (::pread(mFd, p, kPageSize, at) != static_cast<ssize_t>(kPageSize)) return false;
            std::memcpy(p + inPage, src, n);
            SealPage(p);
            if (!WriteAllAt(mFd, p, kPageSize, page * kPageSize)) return false;
        }
        src += n;
        size -= n;
        logical += n;
    }
    return true;
}

std::string PagedWriter::WriteError() const {
    std::string text = "writing the file failed";
    if (mFailure != 0) text += ": " + std::string(std::strerror(mFailure));
    return text;
}

bool PagedWriter::Finish(std::string* error) {
    if (mFd < 0 || mFailed) {
        *error = WriteError();
        return false;
    }
    const uint64_t pages = std::max<uint64_t>(1, (mLogical + kPagePayload - 1) / kPagePayload);
    const uint64_t last = pages - 1;
    bool ok = true;
    if (last > 0 && mLogical % kPagePayload != 0) ok = FlushPage(mCurrent.data(), last);
    if (ok && !mOut.empty()) ok = WriteAllAt(mFd, mOut.data(), mOut.size(), mOutFirstPage * kPageSize);
    mOut.clear();
    SealPage(mFirst.data());
    ok = ok && WriteAllAt(mFd, mFirst.data(), kPageSize, 0);
    // Every byte reaches the disk before the file may replace an older one.
    ok = ok && ::fsync(mFd) == 0;
    // The reason of the first step that failed, before close may set errno again.
    int failure = ok ? 0 : errno;
    if (::close(mFd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    mFd = -1;
    if (!ok) {
        *error = "writing the file failed";
        if (failure != 0) *error += ": " + std::string(std::strerror(failure));
    }
    return ok;
}

}  // namespace e57kit
