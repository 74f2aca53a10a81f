#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A windowless text control: the caption is drawn twice, a shadow shifted by Offset and the
// face on top, over whatever lies beneath. It reports the mouse entering and leaving it.
class TXPLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(TCaptionAlignment CaptionAlignment READ CaptionAlignment WRITE setCaptionAlignment)
    Q_PROPERTY(QColor ForegroundColor READ ForegroundColor WRITE setForegroundColor)
    Q_PROPERTY(QColor BackgroundColor READ BackgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(int Offset READ Offset WRITE setOffset)
    Q_PROPERTY(bool FitWidth READ FitWidth WRITE setFitWidth)
    Q_PROPERTY(int FitMargin READ FitMargin WRITE setFitMargin)
    Q_PROPERTY(TRole Role READ Role WRITE setRole)
    Q_PROPERTY(bool Checked READ Checked WRITE setChecked)
    Q_PROPERTY(bool Available READ Available WRITE setAvailable)

public:
    enum TCaptionAlignment { caLeft = 0, caRight = 1, caCenter = 2 };
    Q_ENUM(TCaptionAlignment)
    // What the label is to assistive technologies: text, a command button, or one of a set of
    // choices of which one is on.
    enum class TRole { StaticText, Command, Choice };
    Q_ENUM(TRole)

    explicit TXPLabel(QWidget *parent = nullptr);

    // Colours are written 0x00BBGGRR, blue in the high byte.
    static QColor fromBgr(quint32 bgr);

    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool on);
    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    TCaptionAlignment CaptionAlignment() const { return m_alignment; }
    void setCaptionAlignment(TCaptionAlignment alignment);
    QColor ForegroundColor() const { return m_foreground; }
    void setForegroundColor(const QColor &color);
    QColor BackgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &color);
    int Offset() const { return m_offset; }
    void setOffset(int offset);
    // A caption wider than the label is drawn condensed to fit it, instead of being cut off.
    bool FitWidth() const { return m_fitWidth; }
    void setFitWidth(bool on);
    // Pixels at the end of the label that a fitted caption leaves clear, where a neighbour's
    // caption begins.
    int FitMargin() const { return m_fitMargin; }
    void setFitMargin(int pixels);

    TRole Role() const { return m_role; }
    void setRole(TRole role);
    // Whether this choice is the one on; only assistive technologies see it.
    bool Checked() const { return m_checked; }
    void setChecked(bool on);

    // Whether the command is available now. An unavailable one draws its face grey and tells
    // assistive technologies so, but still reports clicks, so the window can say why.
    bool Available() const { return m_available; }
    void setAvailable(bool on);

    // The font the caption is drawn in: the label's own, or a condensed one that fits.
    QFont captionFont() const;

public slots:
    // Acts as a click with the mouse would.
    void click();

signals:
    void clicked(TXPLabel *sender);
    void doubleClicked(TXPLabel *sender);
    void mouseEnter(TXPLabel *sender);
    void mouseLeave(TXPLabel *sender);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool m_autoSize = true;
    QString m_caption;
    TCaptionAlignment m_alignment = caLeft;
    QColor m_foreground;
    QColor m_background;
    int m_offset = 1;
    bool m_fitWidth = false;
    int m_fitMargin = 0;
    TRole m_role = TRole::StaticText;
    bool m_checked = false;
    bool m_available = true;
    bool m_pressed = false;
    int m_shortcutId = 0;
};
