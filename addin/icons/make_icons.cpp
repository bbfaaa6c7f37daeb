// Writes the add-in's icon files into the folder given as the only argument: the command group's
// strip (one 20 x 20 picture per command, in command order), its main icon, the two context-menu
// icons and the mesh and slice icons of the feature tree.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

struct Image {
    int width, height;
    std::vector<std::uint8_t> rgba;
    Image(int w, int h) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4, 0) {}
    void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
};

struct Colour {
    std::uint8_t r, g, b;
};

Colour Hue(double h) {
    const double r = 0.5 + 0.5 * std::cos(6.2831853 * (h + 0.0));
    const double g = 0.5 + 0.5 * std::cos(6.2831853 * (h + 0.33));
    const double b = 0.5 + 0.5 * std::cos(6.2831853 * (h + 0.67));
    return {std::uint8_t(40 + 180 * r), std::uint8_t(40 + 180 * g), std::uint8_t(40 + 180 * b)};
}

// One picture at (ox, oy): a rounded tile in the command's colour with a white mark that differs
// per command (a ring, a bar or a dot pattern chosen from the index).
void Tile(Image& img, int ox, int oy, int size, int index, Colour c) {
    const double centre = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x - centre, dy = y - centre;
            const double corner = std::max(std::fabs(dx), std::fabs(dy));
            if (corner > centre) continue;
            const bool rounded = std::fabs(dx) > centre - 2 && std::fabs(dy) > centre - 2;
            if (rounded) continue;
            bool mark = false;
            const double d = std::sqrt(dx * dx + dy * dy);
            switch (index % 4) {
            case 0: mark = d > size * 0.2 && d < size * 0.32; break;
            case 1: mark = std::fabs(dy) < size * 0.1 && std::fabs(dx) < size * 0.3; break;
            case 2: mark = std::fabs(dx - dy) < size * 0.1 && d < size * 0.35; break;
            default: mark = d < size * 0.18; break;
            }
            if ((index / 4) % 2 == 1 && std::fabs(dx) < size * 0.08 && std::fabs(dy) < size * 0.3) mark = !mark;
            if (mark) img.Set(ox + x, oy + y, 255, 255, 255);
            else img.Set(ox + x, oy + y, c.r, c.g, c.b);
        }
}

bool WritePng(const std::string& path, const Image& img) {
    return stbi_write_png(path.c_str(), img.width, img.height, 4, img.rgba.data(), img.width * 4) != 0;
}

// BMP without alpha: transparent pixels become white.
bool WriteBmp(const std::string& path, const Image& img) {
    std::vector<std::uint8_t> rgb;
    for (size_t i = 0; i < img.rgba.size(); i += 4)
        for (int k = 0; k < 3; ++k) rgb.push_back(img.rgba[i + 3] ? img.rgba[i + size_t(k)] : 255);
    return stbi_write_bmp(path.c_str(), img.width, img.height, 3, rgb.data()) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <folder>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = true;

    const int kCommands = 20, kSize = 20;
    Image strip(kCommands * kSize, kSize);
    for (int i = 0; i < kCommands; ++i) Tile(strip, i * kSize, 0, kSize, i, Hue(i / double(kCommands)));
    ok &= WritePng(dir + "toolbar.png", strip);

    Image large(64, 64);
    Tile(large, 0, 0, 64, 0, Colour{30, 110, 200});
    ok &= WritePng(dir + "KelvaddLarge.png", large);

    struct Named {
        const char* file;
        int index;
        Colour colour;
    };
    const Named small[] = {
        {"EyeIcon.bmp", 0, {60, 140, 60}},           {"magnifier.bmp", 3, {60, 90, 170}},
        {"MeshIconDefault.bmp", 2, {90, 120, 160}},  {"MeshIconSuppress.bmp", 2, {170, 170, 170}},
        {"MeshIconHighlight.bmp", 2, {40, 160, 230}}, {"SliceIconDefault.bmp", 1, {160, 110, 60}},
        {"SliceIconSuppress.bmp", 1, {170, 170, 170}}, {"SliceIconHighlight.bmp", 1, {230, 150, 40}},
    };
    for (const Named& n : small) {
        Image icon(16, 16);
        Tile(icon, 0, 0, 16, n.index, n.colour);
        ok &= WriteBmp(dir + n.file, icon);
    }
    if (!ok) {
        std::fprintf(stderr, "make_icons: an icon file could not be written into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
