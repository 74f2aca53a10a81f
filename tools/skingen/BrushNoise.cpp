/*
 * Builds the whole width-by-height grain once, in the constructor, from one splitmix64 stream
 * seeded by the caller, so at() only reads the stored array and the same seed always gives the
 * same values.
 */
#include "BrushNoise.h"

#include <cmath>

BrushNoise::BrushNoise(int width, int height, int streak, quint64 seed)
    : m_width(width), m_state(seed), m_values(static_cast<size_t>(width) * height)
{
    // Example: streak 3 gives a 7-sample window, and dividing by sqrt(7) keeps the streak contrast
    // about the same whatever the streak length.
    const int window = 2 * streak + 1;
    const float norm = 1.0f / std::sqrt(static_cast<float>(window));
    std::vector<float> row(static_cast<size_t>(width + window));
    // The draws come in a fixed order for each row (the window samples, then the row tone, then
    // one fine value per pixel), so reordering them changes every image drawn from a given seed.
    for (int y = 0; y < height; ++y) {
        for (float &v : row)
            v = uniform();
        // A running box sum turns white noise into long horizontal streaks.
        float sum = 0;
        for (int i = 0; i < window; ++i)
            sum += row[i];
        const float rowTone = 0.35f * uniform();
        for (int x = 0; x < width; ++x) {
            const float streakValue = sum * norm * 1.7f;
            const float fine = 0.35f * uniform();
            m_values[static_cast<size_t>(y) * width + x] = streakValue + fine + rowTone;
            sum += row[x + window] - row[x];
        }
    }
}

// splitmix64: tiny, well mixed and identical on every platform.
quint64 BrushNoise::next()
{
    quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float BrushNoise::uniform()
{
    // Shifting right by 40 keeps the top 24 bits, so dividing by 2^23 gives 0 up to just under 2,
    // and the result lies in [-1, 1).
    return static_cast<float>(next() >> 40) / static_cast<float>(1 << 23) - 1.0f;
}
