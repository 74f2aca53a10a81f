#pragma once

#include <QtGlobal>
#include <vector>

// A brushed-metal grain: noise smeared along rows, from a fixed seed so every run draws the same.
class BrushNoise
{
public:
    BrushNoise(int width, int height, int streak, quint64 seed);

    // Signed brightness offset, roughly -1..1 with a few larger outliers.
    float at(int x, int y) const { return m_values[static_cast<size_t>(y) * m_width + x]; }

private:
    quint64 next();
    float uniform();

    int m_width;
    quint64 m_state;
    std::vector<float> m_values;
};
