#pragma once

#include "phone/Captions.h"
#include "ui/XPLabel.h"

#include <QCoreApplication>
#include <QKeyCombination>
#include <QString>
#include <array>
#include <cstddef>

// The window's fixed layout, captions, colours and hints, in one place. Every text here is
// marked for Qt's translation tools under the context "Window" and shown through text().
namespace Layout
{

// A text of this file as the person's catalog has it; with no catalog, the text itself.
inline QString text(const char *source)
{
    return QCoreApplication::translate("Window", source);
}

struct Geometry {
    int left, top, width, height;
};

constexpr Geometry kWindow{0, 0, 438, 364};
constexpr quint32 kKeyColor = 0x00EDBFF9; // cut out of the window
constexpr const char *kFontFamily = "MS Sans Serif";
constexpr const char *kIntroFontFamily = "Microsoft Sans Serif";
constexpr int kWindowFontPx = 11;

constexpr int kPollMs = 333;
constexpr int kSummaryMs = 1000;

// Colours are 0x00BBGGRR; kDefault keeps the label's own.
constexpr quint32 kDefault = 0xFFFFFFFFu;
constexpr quint32 kGrey = 0x00808080;
constexpr quint32 kBlack = 0x00000000;
constexpr quint32 kWhite = 0x00FFFFFF;

enum LabelId {
    HintLab,
    ConnLab,
    AudLab,
    PicLab,
    VidLab,
    MemLab,
    PhoneLab,
    Flex,
    Version,
    ReadPhLab,
    UpdateLab,
    CloseLab,
    ColFile,
    LoadLab,
    DelLab,
    LabelCount
};

struct LabelSpec {
    const char *name;
    Geometry geometry; // relative to the parent's client area
    const char *caption;
    int fontPx;
    quint32 face, shadow;
    TXPLabel::TCaptionAlignment alignment;
    bool autoSize;
};

// The captions of the choices and commands; the status captions come from the one table the
// summary writes them from.
constexpr const char *kAudio = QT_TRANSLATE_NOOP("Window", "Audio");
constexpr const char *kPicture = QT_TRANSLATE_NOOP("Window", "Picture");
constexpr const char *kVideo = QT_TRANSLATE_NOOP("Window", "Video");
constexpr const char *kReadPhone = QT_TRANSLATE_NOOP("Window", "Read Phone");
constexpr const char *kUpdate = QT_TRANSLATE_NOOP("Window", "Update");
constexpr const char *kClose = QT_TRANSLATE_NOOP("Window", "Close");
constexpr const char *kOpen = QT_TRANSLATE_NOOP("Window", "Open");
constexpr const char *kDelete = QT_TRANSLATE_NOOP("Window", "Delete");

using A = TXPLabel::TCaptionAlignment;
namespace C = Captions;
constexpr std::array<LabelSpec, LabelCount> kLabels{{
    {"HintLab", {14, 322, 405, 21}, "", 13, kGrey, kBlack, A::caCenter, false},
    {"ConnLab", {16, 44, 85, 19}, C::kDisconnected, 13, kGrey, kBlack, A::caCenter, false},
    {"AudLab", {304, 86, 117, 19}, kAudio, 16, kDefault, 0x00804000, A::caCenter, false},
    {"PicLab", {306, 108, 117, 21}, kPicture, 16, kDefault, kDefault, A::caCenter, false},
    {"VidLab", {304, 130, 113, 21}, kVideo, 16, kDefault, kDefault, A::caCenter, false},
    {"MemLab", {110, 44, 163, 19}, C::kMemoryAtStart, 13, kGrey, kBlack, A::caLeft, false},
    {"PhoneLab", {276, 44, 145, 19}, C::kModelAtStart, 13, kGrey, kBlack, A::caLeft, false},
    {"Flex", {14, 274, 145, 14}, C::kFlexAtStart, 12, kGrey, kDefault, A::caLeft, false},
    {"Version", {158, 274, 175, 14}, C::kVersionAtStart, 12, kGrey, kDefault, A::caLeft, false},
    {"ReadPhLab", {318, 158, 87, 17}, kReadPhone, 13, kDefault, kDefault, A::caCenter, true},
    {"UpdateLab", {334, 202, 52, 17}, kUpdate, 13, kDefault, kDefault, A::caCenter, true},
    {"CloseLab", {340, 228, 41, 17}, kClose, 13, kDefault, kDefault, A::caCenter, true},
    {"ColFile", {334, 274, 83, 14}, C::kCount, 12, kGrey, kDefault, A::caLeft, false},
    {"LoadLab", {36, 160, 51, 19}, kOpen, 13, kDefault, kDefault, A::caCenter, false},
    {"DelLab", {182, 160, 59, 21}, kDelete, 13, kDefault, kDefault, A::caCenter, false},
}};

// Flex's bar ends a pixel inside Version's: a caption that fills it keeps clear of Version's.
struct FitMarginEntry {
    LabelId label;
    int pixels;
};
constexpr std::array<FitMarginEntry, 1> kFitMargins{{{Flex, 2}}};

// What the labels that act are to assistive technologies; every other label is text.
struct RoleSpec {
    LabelId label;
    TXPLabel::TRole role;
};
using R = TXPLabel::TRole;
constexpr std::array<RoleSpec, 8> kRoles{{
    {ReadPhLab, R::Command},
    {UpdateLab, R::Command},
    {CloseLab, R::Command},
    {LoadLab, R::Command},
    {DelLab, R::Command},
    {AudLab, R::Choice},
    {PicLab, R::Choice},
    {VidLab, R::Choice},
}};

// The choice that shows each category: Audio, Picture, Video.
constexpr std::array<LabelId, 3> kCategoryLabels{{AudLab, PicLab, VidLab}};

// Keys that act as a click on a label. Close restarts the phone, so it has none: Alt+F4 closes
// without a restart.
struct ShortcutSpec {
    LabelId label;
    QKeyCombination keys;
};
constexpr std::array<ShortcutSpec, 7> kShortcuts{{
    {ReadPhLab, Qt::Key_F5},
    {AudLab, Qt::CTRL | Qt::Key_1},
    {PicLab, Qt::CTRL | Qt::Key_2},
    {VidLab, Qt::CTRL | Qt::Key_3},
    {LoadLab, Qt::CTRL | Qt::Key_O},
    {DelLab, Qt::Key_Delete},
    {UpdateLab, Qt::CTRL | Qt::Key_U},
}};

// Saving off the phone, where the library can read: the highlighted file, and every file of
// the category on view.
constexpr QKeyCombination kSaveKeys = Qt::CTRL | Qt::Key_S;
constexpr QKeyCombination kSaveAllKeys = Qt::CTRL | Qt::SHIFT | Qt::Key_S;

// Markers: red for hover, blue for the shown category; Audio, Picture, Video.
struct MarkerSpec {
    const char *name;
    Geometry geometry;
    const char *asset;
};
constexpr std::array<MarkerSpec, 3> kRedMarkers{{
    {"Image2", {307, 90, 15, 15}, ":/marker_red_audio.png"},
    {"Image3", {307, 111, 15, 15}, ":/marker_red_picture.png"},
    {"Image4", {307, 133, 15, 15}, ":/marker_red_video.png"},
}};
constexpr std::array<MarkerSpec, 3> kBlueMarkers{{
    {"Image6", {307, 89, 15, 15}, ":/marker_blue_audio.png"},
    {"Image7", {307, 110, 15, 15}, ":/marker_blue_picture.png"},
    {"Image8", {307, 132, 15, 15}, ":/marker_blue_video.png"},
}};
constexpr const char *kSkinAsset = ":/skin.png";

constexpr Geometry kPanel1{4, 74, 289, 187};
constexpr quint32 kPanel1Color = 0x00C0C0C0;
// Panel1's children sit in its client area, inside its 2-pixel sunken edge.
constexpr int kPanel1Edge = 2;
constexpr Geometry kNamesList{2, 2, 279, 159};
constexpr const char *kNamesListNames[3] = {"ListBox1", "ListBox2", "ListBox3"};
// What a screen reader calls each list.
constexpr const char *kNamesListReaderNames[3] = {
    QT_TRANSLATE_NOOP("Window", "Audio files"),
    QT_TRANSLATE_NOOP("Window", "Picture files"),
    QT_TRANSLATE_NOOP("Window", "Video files"),
};
constexpr int kListFontPx = 11;
constexpr quint32 kListTextColor = 0x00800000; // navy
constexpr quint32 kListColor = 0x00D1D1D1;
constexpr int kListItemHeight = 13;

constexpr Geometry kPanel2{-2, -36, 287, 221};
constexpr Geometry kLabel1{8, 42, 269, 173};
constexpr int kIntroFontPx = 12;

// What pointing at a label shows in the hint line, and what else it changes meanwhile.
struct HoverSpec {
    LabelId label;
    const char *hint; // UTF-8
    bool blackFace;
    int redMarker; // index into kRedMarkers, or -1
};
constexpr std::array<HoverSpec, LabelCount> kHover{{
    {HintLab, QT_TRANSLATE_NOOP("Window", "Строка вывода подсказки"), false, -1},
    {ConnLab, QT_TRANSLATE_NOOP("Window", "Состояние подключения"), false, -1},
    {MemLab, QT_TRANSLATE_NOOP("Window", "Свободно памяти в телефоне"), false, -1},
    {PhoneLab, QT_TRANSLATE_NOOP("Window", "Модель телефона"), false, -1},
    {Flex, QT_TRANSLATE_NOOP("Window", "Версия флекса"), false, -1},
    {Version, QT_TRANSLATE_NOOP("Window", "Версия прошивки"), false, -1},
    {ColFile, QT_TRANSLATE_NOOP("Window", "Количество файлов в телефоне"), false, -1},
    {AudLab, QT_TRANSLATE_NOOP("Window", "Редактировать содержимое Аудио"), true, 0},
    {PicLab, QT_TRANSLATE_NOOP("Window", "Редактировать содержимое \"Картинки\""), true, 1},
    {VidLab, QT_TRANSLATE_NOOP("Window", "Редактировать содержимое Видео"), true, 2},
    {LoadLab, QT_TRANSLATE_NOOP("Window", "Открыть и загрузить файл в телефон"), true, -1},
    {DelLab, QT_TRANSLATE_NOOP("Window", "Удалить файл из списка телефона"), true, -1},
    {ReadPhLab, QT_TRANSLATE_NOOP("Window", "Считать данные из телефона"), true, -1},
    {UpdateLab, QT_TRANSLATE_NOOP("Window", "Обновить базу мелодий, перезагрузить телефон"), true,
     -1},
    {CloseLab, QT_TRANSLATE_NOOP("Window", "Выход с перезагрузкой телефона. (Alt+F4 Выход)."), true,
     -1},
}};

// The intro text: nine lines joined by carriage returns, the eighth empty; the last, a name,
// stays as it is.
constexpr const char *kIntroLines[9] = {
    //: The intro, nine lines each translated on its own; keep each about as long as this one
    QT_TRANSLATE_NOOP("Window", "Данная программа предназначена для "),
    QT_TRANSLATE_NOOP("Window", "редактирования содержимого мультимедиа"),
    QT_TRANSLATE_NOOP("Window", "папок на Вашем телефоне. Порог свободной "),
    QT_TRANSLATE_NOOP("Window", "памяти 50кб. Осущестляется проверка "),
    QT_TRANSLATE_NOOP("Window", "свободного места, при загрузке файлов."),
    QT_TRANSLATE_NOOP("Window", "Если Вы хотите выйти из программы без"),
    QT_TRANSLATE_NOOP("Window", "перезагрузки телефона, нажмите Alt+F4."),
    "",
    "Tarlowen",
};

} // namespace Layout
