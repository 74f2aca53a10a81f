#pragma once

#include <QApplication>

// The application object: run-time errors that escape a handler end up here and are shown
// once in the error box, after which the program goes on.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The program file's name without folder and extension, letters after the first in lower
    // case.
    static QString titleFor(const QString &programPath);
    // The running program's title, the caption of its error box.
    static QString title();
    // The error text as the box shows it: a full stop added after a letter or digit.
    static QString errorText(const QString &message);

    static void showError(const QString &message);
};
