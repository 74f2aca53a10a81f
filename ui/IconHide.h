#pragma once

#include <QObject>

// Keeps the program's main windows off the taskbar and the pager; dialogs transient for them
// need no entry of their own. Hidden is one flag shared by every instance; creating an instance
// turns it on.
class TIconHide : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Hidden READ Hidden WRITE setHidden)

public:
    explicit TIconHide(QObject *parent = nullptr);
    ~TIconHide() override;

    bool Hidden() const;
    void setHidden(bool hidden);
};
