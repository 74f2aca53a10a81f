#pragma once

// What assistive technologies see of the window: the window itself, its captions as buttons,
// choices and text, and none of the skin's pictures.
namespace Accessibility
{

// Makes Qt build our interfaces for our own controls; calling it again does nothing.
void install();

} // namespace Accessibility
