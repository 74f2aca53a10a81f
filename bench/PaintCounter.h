#pragma once

#include <QObject>

// Counts every paint of every widget in the application while it lives.
class PaintCounter : public QObject
{
public:
    PaintCounter();
    ~PaintCounter() override;

    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_count = 0;
};
