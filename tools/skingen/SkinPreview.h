#pragma once

#include <QImage>

class SkinPainter;

// The skin with the list panel, a hovered and a chosen marker and sample captions drawn over it
// roughly as the program draws them, to judge the look and the text contrast.
QImage renderSkinPreview(const SkinPainter &skin);
