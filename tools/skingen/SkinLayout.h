#pragma once

#include <QPointF>
#include <QRect>
#include <QRgb>
#include <array>

// Where the skin's regions sit, in window pixels; they follow the controls laid over the skin.
namespace SkinLayout
{

constexpr int kWidth = 438;
constexpr int kHeight = 364;

// The window's shape is cut from pixels of exactly this colour.
constexpr QRgb kKeyColor = 0xFFF9BFED;
constexpr int kCornerRadius = 14;

constexpr QRect kTitleStrip(5, 4, 428, 32);
constexpr QRect kStatusBar(10, 40, 418, 26);

// The list panel sits at 4,74 289x187; the well frames it, so its left wall is thin.
constexpr QRect kPanel(4, 74, 289, 187);
constexpr QRect kWell(1, 71, 296, 193);

// The right column: categories in a sunken field, the three commands on plates below.
constexpr QRect kColumn(298, 71, 130, 193);
constexpr QRect kCategoryField(302, 79, 122, 73);
constexpr std::array<QRect, 3> kCommandPlates{{
    QRect(311, 157, 101, 19), // Read Phone
    QRect(321, 201, 80, 19),  // Update
    QRect(321, 227, 80, 19),  // Close
}};
constexpr int kCommandGroove = 188;

constexpr QRect kInfoBar(10, 270, 418, 22);
constexpr QRect kHintBar(10, 318, 418, 28);

enum class Category { Audio, Picture, Video };
enum class Dot { Red, Blue };

constexpr int kMarkerSize = 15;
// The blue (chosen) marker sits one pixel above the red (hover) one.
constexpr std::array<QPoint, 3> kRedMarkers{{QPoint(307, 90), QPoint(307, 111), QPoint(307, 133)}};
constexpr std::array<QPoint, 3> kBlueMarkers{{QPoint(307, 89), QPoint(307, 110), QPoint(307, 132)}};
constexpr std::array<const char *, 3> kCategoryNames{{"audio", "picture", "video"}};

constexpr QRect markerRect(Dot dot, Category category)
{
    const QPoint at = (dot == Dot::Red ? kRedMarkers : kBlueMarkers)[static_cast<int>(category)];
    return QRect(at.x(), at.y(), kMarkerSize, kMarkerSize);
}

// Centred between the red and the blue rectangle, so either marker covers the socket.
constexpr QPointF socketCentre(Category category)
{
    const QRect red = markerRect(Dot::Red, category);
    return QPointF(red.x() + kMarkerSize / 2.0, red.y() + kMarkerSize / 2.0 - 0.5);
}
constexpr double kSocketRadius = 6.0;
constexpr double kDotRadius = 6.5;

constexpr const char *kTitle = "Phonemedia";
constexpr const char *kVersion = "1.0";
constexpr const char *kFontDir = "/usr/share/fonts/truetype/liberation2/";

} // namespace SkinLayout
