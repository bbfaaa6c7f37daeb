/*
 * Produces automatic colours by walking a fixed order of hue classes and drawing a random hue,
 * saturation and brightness within the bounds of each. NextEntityColor reads a stream's counter,
 * advances it and passes the class to PickHueClassColor, whose packed result it scales to 0..1.
 * The counters and the single generator are shared, unguarded state, so calls must not overlap,
 * and a draw on one stream shifts the later colours of the others.
 */
#include "framework/entity_colors.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

namespace LMX {

namespace {

// A row's position is its class number. Rows 0 to 15 cover the wheel from -5 to 354 without gaps
// or overlaps, row 16 spans all of it, and row 17 has saturation 0 and gives greys. Points must be
// in ascending saturation, because the lookup interpolates between neighbours.
constexpr std::array<HueClass, kHueClassCount> kTable = {{
    {-5, 10, 9, {{20, 100, 100}, {30, 95, 100}, {40, 90, 100}, {50, 88, 100}, {60, 80, 100}, {70, 70, 100}, {80, 60, 100}, {90, 58, 100}, {100, 55, 100}}},
    {11, 19, 9, {{20, 100, 100}, {30, 95, 100}, {40, 90, 100}, {50, 85, 100}, {60, 80, 100}, {70, 70, 100}, {80, 60, 100}, {90, 60, 100}, {100, 55, 100}}},
    {20, 41, 7, {{25, 100, 100}, {30, 93, 100}, {40, 88, 100}, {50, 86, 100}, {60, 85, 100}, {70, 70, 100}, {100, 70, 100}}},
    {42, 50, 7, {{25, 100, 100}, {30, 93, 100}, {40, 88, 100}, {50, 86, 100}, {60, 85, 100}, {70, 70, 100}, {100, 70, 100}}},
    {51, 61, 8, {{28, 100, 100}, {40, 98, 100}, {50, 95, 100}, {60, 93, 100}, {70, 85, 100}, {80, 82, 100}, {90, 78, 100}, {100, 75, 100}}},
    {62, 75, 8, {{30, 100, 100}, {40, 94, 100}, {50, 90, 100}, {60, 86, 100}, {70, 84, 100}, {80, 82, 100}, {90, 78, 100}, {100, 75, 100}}},
    {76, 140, 8, {{30, 100, 100}, {40, 95, 100}, {50, 85, 100}, {60, 75, 100}, {70, 60, 100}, {80, 54, 100}, {90, 48, 100}, {100, 45, 100}}},
    {141, 171, 9, {{20, 100, 100}, {30, 95, 100}, {40, 90, 100}, {50, 85, 100}, {60, 80, 100}, {70, 60, 100}, {80, 55, 100}, {90, 52, 100}, {100, 45, 100}}},
    {172, 200, 8, {{20, 100, 100}, {30, 90, 100}, {40, 80, 100}, {50, 74, 100}, {60, 58, 100}, {70, 52, 100}, {90, 52, 100}, {100, 50, 100}}},
    {201, 215, 8, {{20, 100, 100}, {30, 90, 100}, {40, 80, 100}, {50, 74, 100}, {60, 58, 100}, {70, 52, 100}, {90, 52, 100}, {100, 50, 100}}},
    {216, 240, 9, {{20, 100, 100}, {30, 90, 100}, {40, 85, 100}, {50, 76, 100}, {60, 65, 100}, {70, 64, 100}, {80, 60, 100}, {90, 55, 100}, {100, 55, 100}}},
    {241, 280, 9, {{20, 100, 100}, {30, 90, 100}, {40, 85, 100}, {50, 76, 100}, {60, 65, 100}, {70, 64, 100}, {80, 60, 100}, {90, 55, 100}, {100, 55, 100}}},
    {281, 315, 7, {{20, 100, 100}, {30, 85, 100}, {40, 80, 100}, {50, 70, 100}, {60, 60, 100}, {70, 55, 100}, {100, 55, 100}}},
    {316, 330, 8, {{20, 100, 100}, {30, 95, 100}, {40, 92, 100}, {50, 87, 100}, {60, 84, 100}, {80, 70, 100}, {90, 65, 100}, {100, 65, 100}}},
    {331, 340, 8, {{20, 100, 100}, {30, 95, 100}, {40, 92, 100}, {50, 87, 100}, {60, 84, 100}, {80, 80, 100}, {90, 75, 100}, {100, 73, 100}}},
    {341, 354, 9, {{20, 100, 100}, {30, 95, 100}, {40, 90, 100}, {50, 85, 100}, {60, 80, 100}, {70, 70, 100}, {80, 60, 100}, {90, 58, 100}, {100, 55, 100}}},
    {0, 359, 2, {{20, 100, 100}, {100, 50, 100}}},
    {0, 359, 1, {{0, 0, 100}}},
    {15, 30, 9, {{20, 90, 95}, {30, 80, 90}, {40, 60, 90}, {50, 50, 90}, {60, 50, 90}, {70, 50, 90}, {80, 45, 85}, {90, 45, 85}, {100, 40, 85}}},
}};

// Holds classes 2 to 18 once each; 0 and 1 are not in the cycle. The stream starts 0, 5 and 10
// below select classes 2, 12 and 9.
constexpr std::array<int, kEntityColorOrderLength> kOrder = {2, 4, 6, 8, 10, 12, 14, 3, 5, 7, 9, 11, 13, 15, 17, 16, 18};
constexpr int kStreamStarts[kEntityColorStreams] = {0, 5, 10};

// Next index into kOrder per stream, kept within 0..16. The initial values must match
// kStreamStarts, or a first run would differ from one after a reset.
int gCounters[kEntityColorStreams] = {0, 5, 10};

std::mt19937& Generator() {
    static std::mt19937 generator;  // the standard default seed, 5489, until the first reset
    return generator;
}

// Both ends are inclusive and lo must not exceed hi.
int Uniform(std::mt19937& generator, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(generator); }

bool RowHolds(const HueClass& row, int hue) {
    // The second test handles bands that begin at or below 0: row 0 starts at -5, so hue 357
    // belongs to it because 357 >= 355.
    return (row.hueMin <= hue && hue <= row.hueMax) || (row.hueMin <= 0 && hue >= row.hueMin + 360);
}

bool ValidStream(int stream) { return stream >= 0 && stream < kEntityColorStreams; }

}  // namespace

const std::array<HueClass, kHueClassCount>& HueClassTable() { return kTable; }
const std::array<int, kEntityColorOrderLength>& EntityColorClassOrder() { return kOrder; }

int HueClassRowFor(int hueClass, int hue) {
    if (hueClass != 16) return hueClass;
    int best = 16;
    // Starting from the full-circle row, any narrower band that holds the hue wins. Hue 25 gives
    // row 2; row 18 also holds it but is outside this loop.
    for (int row = 0; row <= 16; ++row) {
        const HueClass& r = kTable[row];
        const HueClass& b = kTable[best];
        if (RowHolds(r, hue) && r.hueMax - r.hueMin < b.hueMax - b.hueMin) best = row;
    }
    return best;
}

uint32_t PickHueClassColor(int hueClass, std::mt19937& generator) {
    const HueClass& cls = kTable[std::clamp(hueClass, 0, kHueClassCount - 1)];
    const int h = Uniform(generator, cls.hueMin, cls.hueMax);
    const HueClass& row = kTable[HueClassRowFor(hueClass, h)];
    const HueClassPoint* p = row.points;
    const int n = row.pointCount;

    int sMin = p[0].saturation;
    const int sMax = p[n - 1].saturation;
    // Raises the lowest saturation to 50, or to the row's maximum if that is smaller, so the range
    // stays valid. Row 2 draws from 50..100, while the grey row keeps 0.
    const int m50 = std::min(sMax, 50);
    if (sMin < m50) sMin = m50;
    const int s = Uniform(generator, sMin, sMax);

    double bMin = 0, bMax = 100;
    bool found = false;
    // Searches downwards for the segment holding s. In row 2, s = 65 lies halfway between the
    // points at 60 and 70, so the minimum is 85 - 7.5 = 77.5, truncated to 77.
    for (int i = n - 2; i >= 0; --i) {
        if (s < p[i].saturation) continue;
        const int span = p[i + 1].saturation - p[i].saturation;
        const double t = span == 0 ? 0.0 : double(s - p[i].saturation) / span;
        bMin = std::trunc(p[i].brightnessMin + t * (p[i + 1].brightnessMin - p[i].brightnessMin));
        bMax = std::trunc(p[i].brightnessMax + t * (p[i + 1].brightnessMax - p[i].brightnessMax));
        found = true;
        break;
    }
    // A single-point row has no segment, so the loop never runs and the point's own bounds apply.
    if (!found && n == 1) {
        bMin = p[0].brightnessMin;
        bMax = p[0].brightnessMax;
    }
    const double r = bMax - bMin;
    // Draws from the middle of the brightness range up to seven eighths of it. Bounds of 77 and
    // 100 give 88..97; the grey row's 0 and 100 give 50..87.
    const int v = Uniform(generator, int(bMin + 0.5 * r), int(bMax - 0.125 * r));

    // Class 0 can draw a negative hue, which must be wrapped before the sector is computed: -5
    // becomes 355.
    int hue = h;
    if (hue < 0)
        hue += 360;
    else if (hue >= 360)
        hue -= 360;
    const double V = v / 100.0;
    // HSV to RGB: C is the spread between the strongest and weakest channel, X the middle one, and
    // m lifts all three. Hue 30, saturation 50, brightness 80 give C = 0.4, X = 0.2, m = 0.4 and
    // so (0.8, 0.6, 0.4).
    const double C = V * s / 100.0;
    const double H = hue / 60.0;
    const int sector = int(H);
    const double X = C * (1 - std::fabs(std::fmod(H, 2.0) - 1));
    const double m = V - C;
    double rgb[3];
    switch (sector) {
        case 0: rgb[0] = C, rgb[1] = X, rgb[2] = 0; break;
        case 1: rgb[0] = X, rgb[1] = C, rgb[2] = 0; break;
        case 2: rgb[0] = 0, rgb[1] = C, rgb[2] = X; break;
        case 3: rgb[0] = 0, rgb[1] = X, rgb[2] = C; break;
        case 4: rgb[0] = X, rgb[1] = 0, rgb[2] = C; break;
        default: rgb[0] = C, rgb[1] = 0, rgb[2] = X; break;
    }
    uint32_t packed = 0;
    // Channels are truncated to 8 bits and shifted in red first, which leaves red in the top byte.
    for (double c : rgb) packed = (packed << 8) | (uint32_t(int((m + c) * 255)) & 0xFF);
    return packed;
}

int PeekEntityColorClass(int stream) { return ValidStream(stream) ? kOrder[gCounters[stream]] : -1; }

Vec3 NextEntityColor(int stream) {
    if (!ValidStream(stream)) return {0.5f, 0.5f, 0.5f};
    const int k = gCounters[stream];
    // Wraps to 0 after the last class, so the counter is always a valid index for
    // PeekEntityColorClass.
    gCounters[stream] = k + 1 >= kEntityColorOrderLength ? 0 : k + 1;
    const uint32_t packed = PickHueClassColor(kOrder[k], Generator());
    return {float((packed >> 16) & 0xFF) / 255.0f, float((packed >> 8) & 0xFF) / 255.0f, float(packed & 0xFF) / 255.0f};
}

uint32_t EntityColorRunSeed() {
    static std::once_flag once;
    static uint32_t seed = 0;
    // The clock is read once even if several threads ask together; later calls return the same
    // seed.
    std::call_once(once, [] { seed = static_cast<uint32_t>(std::time(nullptr)); });
    return seed;
}

void ResetEntityColorStream(int stream) {
    if (!ValidStream(stream)) return;
    // Reseeding affects all streams, though only this one's counter moves back.
    Generator().seed(EntityColorRunSeed());
    gCounters[stream] = kStreamStarts[stream];
}

void ResetAllEntityColorStreams() {
    // Each pass reseeds with the same value and nothing is drawn in between, so the generator ends
    // as after a single reset.
    for (int stream = 0; stream < kEntityColorStreams; ++stream) ResetEntityColorStream(stream);
}

void ResetEntityColorsForTesting() {
    for (int stream = 0; stream < kEntityColorStreams; ++stream) gCounters[stream] = kStreamStarts[stream];
    // Uses the fixed default seed instead of the run seed, so results do not depend on the clock.
    Generator().seed(std::mt19937::default_seed);
}

}  // namespace LMX
