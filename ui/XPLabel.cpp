/*
 * A painted caption with a drop shadow. The text is drawn once in the background colour, shifted
 * by m_offset, and once in the foreground colour; its & marks show as mnemonics and are grabbed as
 * a shortcut. Setters repaint only when a value changes. When autosize is on, paintEvent may
 * resize the widget to fit its text; when fit-width is on instead, captionFont narrows the font to
 * the width. Mouse presses and releases form clicks, and changes to the checked and available
 * states are reported to accessibility.
 */
#include "ui/XPLabel.h"

#include "ui/LineBreaks.h"

#include <QAccessible>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace
{

// Colours are stored blue-green-red and turned into a QColor by fromBgr.
constexpr quint32 kDefaultFace = 0x00FFFFFF;
constexpr quint32 kDefaultShadow = 0x00881C10;
constexpr QSize kDefaultSize{47, 14};

// The character after the last single '&'; "&&" is a literal ampersand.
QChar accelerator(const QString &text)
{
    QChar found;
    // Example: "&A&&B&C" yields C. The "&&" pair is skipped whole, and a lone & at the end has no
    // character after it and is ignored.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        ++i;
        if (text.at(i) != QLatin1Char('&'))
            found = text.at(i);
    }
    return found;
}

// What a reader sees: the caption without its accelerator marks.
QString withoutAccelerators(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Each & drops out and the next character is copied as it is, so "&&" becomes "&"; a final
        // & is kept.
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out.append(text.at(i));
    }
    return out;
}

Qt::Alignment horizontalAlignment(TXPLabel::TCaptionAlignment alignment)
{
    switch (alignment) {
    case TXPLabel::caRight:
        return Qt::AlignRight;
    case TXPLabel::caCenter:
        return Qt::AlignHCenter;
    case TXPLabel::caLeft:
        break;
    }
    // caLeft, and any other value, falls through to left alignment.
    return Qt::AlignLeft;
}

} // namespace

TXPLabel::TXPLabel(QWidget *parent)
    : QWidget(parent), m_foreground(fromBgr(kDefaultFace)), m_background(fromBgr(kDefaultShadow))
{
    // No background of our own: the parent and the siblings below show through.
    setAutoFillBackground(false);
    resize(kDefaultSize);
}

QColor TXPLabel::fromBgr(quint32 bgr)
{
    // Example: 0x00332211 gives red 0x11, green 0x22 and blue 0x33; the top byte is ignored.
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

void TXPLabel::setAutoSize(bool on)
{
    if (on == m_autoSize)
        return;
    m_autoSize = on;
    update();
}

void TXPLabel::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    // The old shortcut is released first, so a caption change never leaves a stale mnemonic
    // grabbed.
    if (m_shortcutId != 0) {
        releaseShortcut(m_shortcutId);
        m_shortcutId = 0;
    }
    const QChar key = accelerator(m_caption);
    if (!key.isNull())
        m_shortcutId = grabShortcut(QKeySequence::mnemonic(QStringLiteral("&") + key));
    setAccessibleName(withoutAccelerators(withLineBreaks(m_caption)));
    update();
}

void TXPLabel::setCaptionAlignment(TCaptionAlignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    update();
}

void TXPLabel::setForegroundColor(const QColor &color)
{
    if (color == m_foreground)
        return;
    m_foreground = color;
    update();
}

void TXPLabel::setBackgroundColor(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

void TXPLabel::setOffset(int offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    update();
}

void TXPLabel::setFitWidth(bool on)
{
    if (on == m_fitWidth)
        return;
    m_fitWidth = on;
    update();
}

void TXPLabel::setFitMargin(int pixels)
{
    if (pixels == m_fitMargin)
        return;
    m_fitMargin = pixels;
    update();
}

void TXPLabel::setRole(TRole role)
{
    // The role changes nothing on screen, so there is no repaint.
    m_role = role;
}

void TXPLabel::setChecked(bool on)
{
    if (on == m_checked)
        return;
    m_checked = on;
    // Only the checked flag is set in the state, which tells accessibility that this flag changed.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TXPLabel::setAvailable(bool on)
{
    if (on == m_available)
        return;
    m_available = on;
    // Repainted because the face colour depends on availability.
    update();
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TXPLabel::click()
{
    emit clicked(this);
}

QFont TXPLabel::captionFont() const
{
    QFont shown = font();
    // With autosize the widget grows to its text instead, so no narrowing is needed.
    if (!m_fitWidth || m_autoSize)
        return shown;
    const QString text = withLineBreaks(m_caption);
    // Example: width 100, offset 2 and margin 8 leave 90 pixels. A text 120 wide starts the
    // stretch at 75 per cent and lowers it one step at a time, stopping at 2 if nothing fits.
    const int room = width() - m_offset - m_fitMargin;
    const int wanted = fontMetrics().size(Qt::TextShowMnemonic, text).width();
    if (wanted <= room || wanted <= 0 || room <= 0)
        return shown;
    // Glyph widths round per glyph, so step down until the whole text is inside.
    for (int stretch = 100 * room / wanted; stretch > 1; --stretch) {
        shown.setStretch(stretch);
        if (QFontMetrics(shown).size(Qt::TextShowMnemonic, text).width() <= room)
            break;
    }
    return shown;
}

bool TXPLabel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        emit mouseEnter(this);
        event->accept();
        return true;
    case QEvent::Leave:
        emit mouseLeave(this);
        event->accept();
        return true;
    case QEvent::Shortcut:
        // The accelerator is claimed so no other control gets it; nothing else happens.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void TXPLabel::paintEvent(QPaintEvent *)
{
    const QString text = withLineBreaks(m_caption);
    const int flags = Qt::AlignTop | horizontalAlignment(m_alignment) | Qt::TextShowMnemonic;

    if (m_autoSize) {
        const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text);
        // Room for the shadow, which is shifted by m_offset, is added in both directions.
        const QSize wanted(textSize.width() + m_offset, textSize.height() + m_offset);
        const QSize before = size();
        if (wanted != before) {
            resize(wanted);
            // The new size needs a full paint of its own; a size that is refused must not loop.
            if (size() != before)
                update();
        }
    }

    // An empty caption still gets its autosize, but nothing is drawn.
    if (text.isEmpty())
        return;

    QPainter painter(this);
    painter.setFont(captionFont());

    // The shadow is drawn in a rectangle shifted right and down by m_offset and clipped to it.
    QRect shadow = rect();
    shadow.setLeft(shadow.left() + m_offset);
    shadow.setTop(shadow.top() + m_offset);
    painter.setPen(m_background);
    painter.setClipRect(shadow);
    painter.drawText(shadow, flags, text);

    QRect face = rect();
    // The face keeps the full rectangle for left alignment. Right and centre alignment shift it
    // left by the offset or half of it, so the shadow still shows m_offset to the right of the
    // face.
    if (m_alignment == caRight)
        face.translate(-m_offset, 0);
    else if (m_alignment == caCenter)
        face.translate(-(m_offset / 2), 0);
    // The same grey a disabled control's text has.
    painter.setPen(m_available ? m_foreground
                               : palette().color(QPalette::Disabled, QPalette::Text));
    painter.setClipRect(face);
    painter.drawText(face, flags, text);
}

void TXPLabel::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps the implicit grab on us until the button goes up.
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    // A press of any button is accepted, but only a left press can become a click.
    event->accept();
}

void TXPLabel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    // A release outside the label cancels the click.
    if (rect().contains(event->position().toPoint()))
        emit clicked(this);
}

void TXPLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click reports the double click only; its release is no click.
    event->accept();
    if (event->button() == Qt::LeftButton)
        emit doubleClicked(this);
}
