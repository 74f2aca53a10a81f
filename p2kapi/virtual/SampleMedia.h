#pragma once

#include <string>

namespace p2k::vphone
{

// Small but genuine media files for the sample phone, made in code so nothing binary sits
// in the source tree. Each returns the file's bytes.
namespace SampleMedia
{

std::string png(int width, int height, unsigned topColor, unsigned bottomColor);
std::string gif();
std::string bmp(int width, int height, unsigned color);
std::string midi();
std::string wav();
std::string mp3();
std::string amr(int seconds);
std::string threeGp();
std::string toneDatabase(int entries);
std::string jar();
std::string jad(const std::string &name, std::size_t jarSize);

} // namespace SampleMedia

} // namespace p2k::vphone
