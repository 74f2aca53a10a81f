#pragma once

#include <QPixmap>
#include <QWidget>

// A picture drawn centred in its box; reports presses so the window can be dragged by it.
class TImage : public QWidget
{
    Q_OBJECT

public:
    explicit TImage(QWidget *parent = nullptr);

    // Loads a resource picture, taking its @2x form on high-density screens.
    void loadAsset(const QString &path);
    // Makes every pixel of the key colour transparent, for a window that shows what lies
    // behind it rather than cutting its outline out.
    void cutOut(const QColor &key);
    const QPixmap &picture() const { return m_picture; }

signals:
    void mouseDown(QMouseEvent *event);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPixmap m_picture;
};
