// Item coders shared by the LAZ reader and writer.
#pragma once

#include <cstdint>
#include <cstring>

namespace laskit::laz {

template <typename T>
inline T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
inline void Store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// Return-number contexts: for files with r and n set right only the diagonal-ish part matters,
// the rest maps odd combinations (counted from 0, swapped) to their own contexts.
extern const uint8_t kNumberReturnMap[8][8];
extern const uint8_t kNumberReturnMap6[16][16];
inline uint32_t NumberReturnLevel(uint32_t n, uint32_t r) { return n > r ? n - r : r - n; }
inline uint32_t NumberReturnLevel8(uint32_t n, uint32_t r)
{
    const uint32_t l = NumberReturnLevel(n, r);
    return l > 7 ? 7 : l;
}

// Median of the last five values, kept with a two-state insertion.
class StreamingMedian5 {
public:
    void init()
    {
        v_[0] = v_[1] = v_[2] = v_[3] = v_[4] = 0;
        high_ = true;
    }
    int32_t get() const { return v_[2]; }
    void add(int32_t v)
    {
        if (high_) {
            if (v < v_[2]) {
                v_[4] = v_[3];
                v_[3] = v_[2];
                if (v < v_[0]) {
                    v_[2] = v_[1];
                    v_[1] = v_[0];
                    v_[0] = v;
                } else if (v < v_[1]) {
                    v_[2] = v_[1];
                    v_[1] = v;
                } else {
                    v_[2] = v;
                }
            } else {
                if (v < v_[3]) {
                    v_[4] = v_[3];
                    v_[3] = v;
                } else {
                    v_[4] = v;
                }
                high_ = false;
            }
        } else {
            if (v_[2] < v) {
                v_[0] = v_[1];
                v_[1] = v_[2];
                if (v_[4] < v) {
                    v_[2] = v_[3];
                    v_[3] = v_[4];
                    v_[4] = v;
                } else if (v_[3] < v) {
                    v_[2] = v_[3];
                    v_[3] = v;
                } else {
                    v_[2] = v;
                }
            } else {
                if (v_[1] < v) {
                    v_[0] = v_[1];
                    v_[1] = v;
                } else {
                    v_[0] = v;
                }
                high_ = true;
            }
        }
    }

private:
    int32_t v_[5] = {0, 0, 0, 0, 0};
    bool high_ = true;
};

}  // namespace laskit::laz
