#pragma once

#include <QPixmap>
#include <QWidget>

// The least a skinned window can be: frameless, the skin picture painted, nothing else.
class SkinWindow : public QWidget
{
public:
    explicit SkinWindow(QWidget *parent = nullptr);

    bool hasSkin() const { return !m_skin.isNull(); }
    // Text drawn over the skin, to tell what drawing any text at all costs.
    void setCaption(const QString &caption) { m_caption = caption; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_skin;
    QString m_caption;
};
