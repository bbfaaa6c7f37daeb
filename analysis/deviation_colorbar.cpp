#include "analysis/deviation_colorbar.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace LMX {

namespace {

constexpr RGB8 kBlack{0, 0, 0};
// The nominal band's labels: the band's green, darkened to stay readable on white.
constexpr RGB8 kNominalText{0, 150, 0};
constexpr float kTextSpacing = 4;  // between the bar and its labels
constexpr float kImageFontSize = 16;

// An RGBA8 picture, top row first, drawn on with opaque rectangles and alpha-blended glyphs.
class Canvas {
public:
    Canvas(LMXImage& image, int width, int height) : mImage(image), mWidth(width), mHeight(height) {
        image.width = uint32_t(width);
        image.height = uint32_t(height);
        image.format = LMXImage::FormatCode(0, 4);
        image.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    }

    void Fill(float x0, float y0, float x1, float y1, RGB8 c) {
        const int ix0 = Clamp(std::lround(x0), mWidth), ix1 = Clamp(std::lround(x1), mWidth);
        const int iy0 = Clamp(std::lround(y0), mHeight), iy1 = Clamp(std::lround(y1), mHeight);
        for (int y = iy0; y < iy1; ++y)
            for (int x = ix0; x < ix1; ++x) Blend(x, y, c, 255);
    }

    void Outline(float x0, float y0, float x1, float y1, RGB8 c) {
        Fill(x0, y0, x1, y0 + 1, c);
        Fill(x0, y1 - 1, x1, y1, c);
        Fill(x0, y0, x0 + 1, y1, c);
        Fill(x1 - 1, y0, x1, y1, c);
    }

    // Text with its left end at x, vertically centred on y, from the ImGui font atlas.
    void Text(float x, float y, const std::string& text, RGB8 c, float size) {
        if (ImGui::GetCurrentContext() == nullptr) return;
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        if (atlas == nullptr || atlas->Fonts.empty() || atlas->TexWidth <= 0 || atlas->TexHeight <= 0) return;
        const unsigned char* alpha = atlas->TexPixelsAlpha8;
        const unsigned int* rgba = atlas->TexPixelsRGBA32;
        if (alpha == nullptr && rgba == nullptr) return;
        const ImFont* font = atlas->Fonts[0];
        if (font == nullptr || !(font->FontSize > 0)) return;
        const float scale = size / font->FontSize;
        const float top = y - size / 2;
        auto coverage = [&](float u, float v) {
            const int ax = std::clamp(int(u * float(atlas->TexWidth)), 0, atlas->TexWidth - 1);
            const int ay = std::clamp(int(v * float(atlas->TexHeight)), 0, atlas->TexHeight - 1);
            const size_t i = size_t(ay) * size_t(atlas->TexWidth) + size_t(ax);
            return alpha ? alpha[i] : uint8_t(rgba[i] >> IM_COL32_A_SHIFT);
        };
        float pen = x;
        for (unsigned char ch : text) {
            const ImFontGlyph* g = font->FindGlyph(ImWchar(ch));
            if (g == nullptr) continue;
            const float gx0 = pen + g->X0 * scale, gx1 = pen + g->X1 * scale;
            const float gy0 = top + g->Y0 * scale, gy1 = top + g->Y1 * scale;
            if (gx1 > gx0 && gy1 > gy0) {
                for (int py = std::max(0, int(std::floor(gy0))); py < std::min(mHeight, int(std::ceil(gy1))); ++py)
                    for (int px = std::max(0, int(std::floor(gx0))); px < std::min(mWidth, int(std::ceil(gx1))); ++px) {
                        // Sampled at the pixel centre, held inside the glyph so that strokes
                        // thinner than a pixel (the minus sign) still show.
                        const float fu = std::clamp((float(px) + 0.5f - gx0) / (gx1 - gx0), 0.0f, 0.999f);
                        const float fv = std::clamp((float(py) + 0.5f - gy0) / (gy1 - gy0), 0.0f, 0.999f);
                        const uint8_t a = coverage(g->U0 + fu * (g->U1 - g->U0), g->V0 + fv * (g->V1 - g->V0));
                        if (a > 0) Blend(px, py, c, a);
                    }
            }
            pen += g->AdvanceX * scale;
        }
    }

private:
    static int Clamp(long v, int n) { return int(std::clamp<long>(v, 0, n)); }

    void Blend(int x, int y, RGB8 c, uint8_t a) {
        uint8_t* p = mImage.pixels.data() + (size_t(y) * size_t(mWidth) + size_t(x)) * 4;
        const float s = a / 255.0f, d = p[3] / 255.0f;
        const float outA = s + d * (1 - s);
        for (int k = 0; k < 3; ++k) {
            const float blended = (c[k] * s + p[k] * d * (1 - s)) / (outA > 0 ? outA : 1);
            p[k] = uint8_t(std::clamp(std::lround(blended), 0L, 255L));
        }
        p[3] = uint8_t(std::lround(outA * 255));
    }

    LMXImage& mImage;
    int mWidth, mHeight;
};

}  // namespace

ColorbarLayout ComputeColorbarLayout(const DeviationSettings& s, float x0, float y0, float width, float height,
                                     float fontSize) {
    ColorbarLayout l;
    l.steps = std::max(s.Steps, 1);
    l.fontSize = fontSize;
    l.x0 = x0, l.y0 = y0, l.width = width, l.height = height;
    l.top = y0 + fontSize / 2;
    l.cell = (height - 3 * fontSize) / float(2 * l.steps);
    const float u = width / 9;
    l.barLeft = x0 + width / 2 - u / 2;
    l.barRight = l.barLeft + u;
    l.cellsTop = l.top + fontSize;
    l.mid = l.cellsTop + float(l.steps) * l.cell;
    const float step = s.StepSize > 0 ? s.StepSize : 1.0f;
    l.nominalUp = s.NominalMax / step * l.cell;
    l.nominalDown = s.EnableNominalAsym ? s.NominalMin / step * l.cell : -l.nominalUp;
    return l;
}

std::vector<uint32_t> BuildDeviationHistogram(const std::vector<float>& values, float lo, float hi, int bins) {
    std::vector<uint32_t> counts(size_t(std::max(bins, 0)), 0);
    if (bins <= 0 || !(hi > lo)) return counts;
    const float scale = float(bins) / (hi - lo);
    for (float v : values) {
        if (!(v >= lo && v <= hi)) continue;  // NaN fails too
        counts[size_t(std::min(bins - 1, int((v - lo) * scale)))]++;
    }
    return counts;
}

bool RenderColorbarImage(LMXImage& image, int width, int height, const DeviationSettings& s,
                         const std::vector<RGB8>& steps, const std::vector<std::string>& labels,
                         const std::vector<float>& values) {
    if (width <= 0 || height <= 0 || s.Steps <= 0 || steps.size() != size_t(2 * s.Steps) ||
        labels.size() != steps.size() + 1 || !(s.StepSize > 0))
        return false;
    Canvas canvas(image, width, height);
    const float f = kImageFontSize;
    const ColorbarLayout l = ComputeColorbarLayout(s, 0, 0, float(width), float(height), f);
    const int n = l.steps;

    // The histogram left of the bar, lined up with the cells and coloured like the map.
    const float half = HistogramHalfRange(s);
    const std::vector<uint32_t> counts = BuildDeviationHistogram(values, -half, half, kDeviationHistogramBins);
    const uint32_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    if (most > 0) {
        std::vector<float> centres(counts.size());
        const float binWidth = 2 * half / float(counts.size());
        for (size_t b = 0; b < counts.size(); ++b) centres[b] = -half + (float(b) + 0.5f) * binWidth;
        std::vector<Color4> colours;
        ColorizeDeviation(colours, centres, s);
        const float right = l.barLeft - 2, room = right - 2;
        for (size_t b = 0; b < counts.size(); ++b) {
            if (counts[b] == 0) continue;
            const float length = room * float(counts[b]) / float(most);
            const float yLow = l.ValueY(-half + float(b) * binWidth, s.StepSize);
            const float yHigh = l.ValueY(-half + float(b + 1) * binWidth, s.StepSize);
            const Color4& c = colours.size() == counts.size() ? colours[b] : Color4{255, 90, 90, 90};
            canvas.Fill(right - length, yHigh, right, std::max(yLow, yHigh + 1), {c[1], c[2], c[3]});
        }
    }

    // End blocks for the values beyond the scale.
    canvas.Fill(l.barLeft, l.top + 0.15f * f, l.barRight, l.top + 0.85f * f, kDeviationAbove);
    canvas.Outline(l.barLeft, l.top + 0.15f * f, l.barRight, l.top + 0.85f * f, kBlack);
    const float lowTop = l.CellY(2 * n) + 0.15f * f;
    canvas.Fill(l.barLeft, lowTop, l.barRight, lowTop + 0.7f * f, kDeviationBelow);
    canvas.Outline(l.barLeft, lowTop, l.barRight, lowTop + 0.7f * f, kBlack);

    // The steps and their labels, then the nominal band over them.
    for (int i = 0; i < 2 * n; ++i) canvas.Fill(l.barLeft, l.CellY(i), l.barRight, l.CellY(i + 1), steps[size_t(i)]);
    canvas.Outline(l.barLeft, l.CellY(0), l.barRight, l.CellY(2 * n), kBlack);
    const float u = l.barRight - l.barLeft;
    canvas.Fill(l.barLeft + u / 4, l.mid - l.nominalUp, l.barRight - u / 4, l.mid - l.nominalDown, kDeviationNominal);
    canvas.Outline(l.barLeft + u / 4, l.mid - l.nominalUp, l.barRight - u / 4, l.mid - l.nominalDown, kBlack);
    const float x = l.barRight + kTextSpacing;
    for (int i = 0; i <= 2 * n; ++i) canvas.Text(x, l.CellY(i), labels[size_t(i)], kBlack, f);
    const float minValue = s.EnableNominalAsym ? s.NominalMin : -s.NominalMax;
    canvas.Text(x, l.mid - l.nominalUp, FormatColorbarLabel(s.NominalMax, s.unitScale), kNominalText, f);
    canvas.Text(x, l.mid - l.nominalDown, FormatColorbarLabel(minValue, s.unitScale), kNominalText, f);
    return true;
}

}  // namespace LMX
