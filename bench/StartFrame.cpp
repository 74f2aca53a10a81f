#include "bench/StartFrame.h"

#include "ui/Layout.h"

#include <QPainter>

namespace
{

// Every caption in sight at start: Open and Delete lie under the intro panel, the hint is empty.
constexpr std::array<Layout::LabelId, 12> kShownAtStart{{
    Layout::ConnLab,
    Layout::AudLab,
    Layout::PicLab,
    Layout::VidLab,
    Layout::MemLab,
    Layout::PhoneLab,
    Layout::Flex,
    Layout::Version,
    Layout::ReadPhLab,
    Layout::UpdateLab,
    Layout::CloseLab,
    Layout::ColFile,
}};

// The label's own colours where the table keeps them.
constexpr quint32 kLabelFace = 0x00FFFFFF;
constexpr quint32 kLabelShadow = 0x00881C10;

QColor bgr(quint32 value, quint32 fallback)
{
    const quint32 chosen = value == Layout::kDefault ? fallback : value;
    return QColor(int(chosen & 0xFF), int((chosen >> 8) & 0xFF), int((chosen >> 16) & 0xFF));
}

QRect rectOf(const Layout::Geometry &g, QPoint origin = {})
{
    return QRect(origin.x() + g.left, origin.y() + g.top, g.width, g.height);
}

QFont face(const char *family, int pixelSize, bool bold)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Lit top-left and shaded bottom-right lines, `width` deep, as the window's panels draw them.
void bevel(QPainter &p, QRect r, int width, const QColor &light, const QColor &dark)
{
    for (int i = 0; i < width; ++i) {
        p.setPen(light);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(dark);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        r.adjust(1, 1, -1, -1);
    }
}

// A flat panel: fill, optional sunken client edge, raised outer and lowered inner bevel.
void panel(QPainter &p, QRect r, const QColor &color, int edge, int outer, int inner)
{
    p.fillRect(r, color);
    const QColor light = color.lighter(150);
    const QColor dark = color.darker(160);
    if (edge > 0) {
        bevel(p, r, 1, dark, Qt::white);
        bevel(p, r.adjusted(1, 1, -1, -1), edge - 1, Qt::black, color);
        r.adjust(edge, edge, -edge, -edge);
    }
    bevel(p, r, outer, light, dark);
    r.adjust(outer, outer, -outer, -outer);
    bevel(p, r, inner, dark, light);
}

Qt::Alignment horizontal(TXPLabel::TCaptionAlignment alignment)
{
    switch (alignment) {
    case TXPLabel::caRight:
        return Qt::AlignRight;
    case TXPLabel::caCenter:
        return Qt::AlignHCenter;
    case TXPLabel::caLeft:
        break;
    }
    return Qt::AlignLeft;
}

// A caption as the shadow label draws it: the shadow one pixel down and right, the face on top.
void caption(QPainter &p, const Layout::LabelSpec &label)
{
    const int flags = Qt::AlignTop | horizontal(label.alignment) | Qt::TextShowMnemonic;
    const QString text = QString::fromLatin1(label.caption);
    p.setFont(face(Layout::kFontFamily, label.fontPx, true));
    QRect box = rectOf(label.geometry);
    // A label that sizes itself to its caption is already that size when it first paints.
    if (label.autoSize)
        box.setSize(p.fontMetrics().size(Qt::TextShowMnemonic, text) + QSize(1, 1));
    const QRect shadow = box.adjusted(1, 1, 0, 0);
    p.setClipRect(shadow);
    p.setPen(bgr(label.shadow, kLabelShadow));
    p.drawText(shadow, flags, text);
    p.setClipRect(box);
    p.setPen(bgr(label.face, kLabelFace));
    p.drawText(box, flags, text);
}

} // namespace

StartFrame::StartFrame(QWidget *parent)
    : QWidget(parent), m_skin(QString::fromLatin1(Layout::kSkinAsset))
{
    for (const char *family : {Layout::kFontFamily, Layout::kIntroFontFamily})
        QFont::insertSubstitution(QString::fromLatin1(family), QStringLiteral("Liberation Sans"));
    QStringList lines;
    for (const char *line : Layout::kIntroLines)
        lines << QString::fromUtf8(line);
    m_intro = lines.join(QLatin1Char('\n'));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(Layout::kWindow.width, Layout::kWindow.height);
}

void StartFrame::paintEvent(QPaintEvent *)
{
    using namespace Layout;
    QPainter p(this);
    p.drawPixmap(0, 0, m_skin);
    for (const LabelId id : kShownAtStart)
        caption(p, kLabels[id]);

    // The list panel, covered by the intro panel, which holds the intro text.
    const QRect list = rectOf(kPanel1);
    p.setClipRect(list);
    panel(p, list, bgr(kPanel1Color, 0), kPanel1Edge, 2, 2);
    const QPoint client = list.topLeft() + QPoint(kPanel1Edge, kPanel1Edge);
    const QRect intro = rectOf(kPanel2, client);
    p.setClipRect(intro.intersected(list));
    panel(p, intro, palette().color(QPalette::Button), 0, 1, 0);
    p.setFont(face(kIntroFontFamily, kIntroFontPx, false));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rectOf(kLabel1, intro.topLeft()), Qt::AlignLeft | Qt::AlignTop, m_intro);
}
