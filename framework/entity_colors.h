// Automatic entity colours: each colour is drawn at random from a hue class (a band of the colour
// wheel with its own saturation and brightness bounds), visiting the classes in a fixed order.
// Three independent streams walk that order from their own start and share one generator;
// resetting a stream reseeds the generator with a seed fixed for the process, so an empty project
// colours its first entities the same way throughout one run.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "framework/math.h"

namespace LMX {

constexpr int kEntityColorStreams = 3;
constexpr int kHueClassCount = 19;
constexpr int kEntityColorOrderLength = 17;

// The next automatic colour of stream 0..2 (RGB in 0..1). Another stream number is refused: it
// takes nothing from the generator and gives a neutral grey.
Vec3 NextEntityColor(int stream);
// Reseeds the generator with the run seed and sets the stream back to its start.
void ResetEntityColorStream(int stream);
void ResetAllEntityColorStreams();

// The parts of the colour pick, open for tests and tools.
struct HueClassPoint {
    int saturation;  // percent
    int brightnessMin, brightnessMax;
};
struct HueClass {
    int hueMin, hueMax;  // whole degrees, inclusive; class 0 starts below 0
    int pointCount;
    HueClassPoint points[9];
};
const std::array<HueClass, kHueClassCount>& HueClassTable();
const std::array<int, kEntityColorOrderLength>& EntityColorClassOrder();
// The row whose saturation and brightness bounds a colour of this class and hue takes: the class's
// own, or for class 16 the narrowest band that holds the hue.
int HueClassRowFor(int hueClass, int hue);
// One colour of a class as packed RGB (red in bits 16..23), drawing hue, saturation and
// brightness from the generator in that order.
uint32_t PickHueClassColor(int hueClass, std::mt19937& generator);
// The class of the stream's next colour; -1 for a stream outside 0..2.
int PeekEntityColorClass(int stream);
// The seed of every reset: the time at the first reset, kept for the process.
uint32_t EntityColorRunSeed();
// Counters back to their starts and the generator to its default seed (tests).
void ResetEntityColorsForTesting();

}  // namespace LMX
