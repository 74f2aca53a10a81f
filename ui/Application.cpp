#include "ui/Application.h"

#include "ui/Media.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // The application id names the X11 window class and the desktop file, so the desktop
    // matches our window to its launcher; the title stays the program file's name.
    setApplicationName(QStringLiteral(PHONEMEDIA_APP_ID));
    setDesktopFileName(QStringLiteral(PHONEMEDIA_APP_ID));
    // Every size the resources hold, for the window manager to pick from.
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icon"));
    for (const QString &name : sizes.entryList(QDir::Files))
        icon.addFile(sizes.filePath(name));
    setWindowIcon(icon);
}

QString TApplication::title()
{
    // Not the display name: Qt would append that to every window title.
    return titleFor(QCoreApplication::applicationFilePath());
}

QString TApplication::titleFor(const QString &programPath)
{
    const QString base = QFileInfo(programPath).completeBaseName();
    return base.left(1) + base.mid(1).toLower();
}

QString TApplication::errorText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void TApplication::showError(const QString &message)
{
    // The box runs its own loop while timers keep ticking; one box at a time is enough.
    static bool showing = false;
    if (showing)
        return;
    showing = true;
    // The main window owns the box even while another program has the focus, so it stays
    // transient for that window and needs no taskbar entry of its own.
    QWidget *owner = One ? One : activeWindow();
    QMessageBox box(QMessageBox::Critical, title(), errorText(message), QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    showing = false;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = true;
    run([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
