#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

// Answers modal windows the way a person would: reads each message box and presses OK, and
// hands a file dialog to the test to fill in.
class ModalDriver : public QObject
{
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        Qt::WindowModality modality;
        int buttonCount;
    };

    ModalDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::look);
        m_timer.start(10);
    }

    QList<Box> boxes;
    // Runs once, on the next file dialog; without one the dialog is cancelled.
    std::function<void(QFileDialog *)> onDialog;
    // Runs while a box is up, before OK is pressed.
    std::function<void()> whileBoxShown;
    // Answers each box that asks a question (one without OK); without it Esc answers.
    std::function<void(QMessageBox *)> onQuestion;
    int dialogsSeen = 0;

    // Browses to the nearest existing folder of the path, types the rest into the name field
    // and presses Enter. (Typing a whole path races the dialog's own folder lookups.)
    static void typeName(QFileDialog *dialog, const QString &path)
    {
        QString folder = QFileInfo(path).absolutePath();
        while (!QFileInfo(folder).isDir())
            folder = QFileInfo(folder).absolutePath();
        dialog->setDirectory(folder);
        const QString rest = QDir(folder).relativeFilePath(path);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->clear();
        for (const QChar c : rest) // one key per character, Cyrillic and all
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        // The completer can fill in a name of its own as the keys arrive; a person would see
        // that and put the intended name back.
        if (edit->text() != rest)
            edit->setText(rest);
        // The name field's completer looks up the folder in the background and may pop up
        // over the field and take the first Enter; close it and press Enter again, as a person
        // would.
        for (int tries = 0; tries < 20 && dialog->isVisible(); ++tries) {
            if (QCompleter *completer = edit->completer(); completer && completer->popup())
                completer->popup()->hide();
            if (edit->text() != rest)
                edit->setText(rest);
            QTest::keyClick(edit, Qt::Key_Return);
            if (dialog->isVisible())
                QTest::qWait(20);
        }
    }

    // Presses the box's button of this caption, ticking its check box first when asked to.
    static void press(QMessageBox *box, const QString &caption, bool tick = false)
    {
        if (tick && box->checkBox())
            box->checkBox()->setChecked(true);
        for (QAbstractButton *button : box->buttons())
            if (button->text() == caption) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        QFAIL(qPrintable("no button " + caption));
    }

private:
    void look()
    {
        // Answering can wait for events, which runs this timer again: answer one window at a
        // time.
        if (m_answering)
            return;
        m_answering = true;
        answer();
        m_answering = false;
    }

    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (!box->isVisible())
                return;
            boxes.append({box->icon(), box->windowTitle(), box->text(), box->windowModality(),
                          int(box->buttons().size())});
            if (whileBoxShown) {
                auto f = std::move(whileBoxShown);
                whileBoxShown = nullptr;
                f();
            }
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                QTest::mouseClick(ok, Qt::LeftButton);
            else if (onQuestion)
                onQuestion(box);
            else
                QTest::keyClick(box, Qt::Key_Escape);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            if (!dialog->isVisible())
                return;
            ++dialogsSeen;
            if (onDialog) {
                auto f = std::move(onDialog);
                onDialog = nullptr;
                f(dialog);
            } else {
                dialog->reject();
            }
        }
    }

    QTimer m_timer;
    bool m_answering = false;
};
