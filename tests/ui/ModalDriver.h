#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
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
    int dialogsSeen = 0;

    // Types a name into the dialog's name field and presses Enter.
    static void typeName(QFileDialog *dialog, const QString &name)
    {
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->clear();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
    }

private:
    void look()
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
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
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
};
