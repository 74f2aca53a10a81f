#pragma once

#include <cstddef>

// A phone listing of a given size for the fake library to answer, spread over the three media
// folders, a folder the program skips and places outside them; some names in Cyrillic.
namespace SyntheticListing
{

void fill(int count);

// How many of the first `count` entries land in the audio list.
std::size_t audioEntries(int count);

} // namespace SyntheticListing
