#include "ui/Accessibility.h"

#include "ui/Image.h"
#include "ui/Layout.h"
#include "ui/Media.h"
#include "ui/Panel.h"
#include "ui/XPLabel.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMetaObject>

namespace
{

// The program as a whole: named as a person knows it, where Qt would use the application id.
class ApplicationAccessible : public QAccessibleApplication
{
public:
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral(PHONEMEDIA_NAME);
        return QAccessibleApplication::text(t);
    }
};

// A caption: read-only text, a button that runs its command, or one of the category choices.
class LabelAccessible : public QAccessibleWidget
{
public:
    explicit LabelAccessible(TXPLabel *label) : QAccessibleWidget(label) {}

    TXPLabel *label() const { return static_cast<TXPLabel *>(widget()); }

    QAccessible::Role role() const override
    {
        switch (label()->Role()) {
        case TXPLabel::TRole::Command:
            return QAccessible::Button;
        case TXPLabel::TRole::Choice:
            return QAccessible::RadioButton;
        case TXPLabel::TRole::StaticText:
            break;
        }
        return QAccessible::StaticText;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.disabled = s.disabled || !label()->Available();
        switch (label()->Role()) {
        case TXPLabel::TRole::Command:
            break;
        case TXPLabel::TRole::Choice:
            s.checkable = true;
            s.checked = label()->Checked();
            break;
        case TXPLabel::TRole::StaticText:
            s.readOnly = true;
            break;
        }
        return s;
    }

    QStringList actionNames() const override
    {
        switch (label()->Role()) {
        case TXPLabel::TRole::Command:
            return {pressAction()};
        case TXPLabel::TRole::Choice:
            return {pressAction(), toggleAction()};
        case TXPLabel::TRole::StaticText:
            break;
        }
        return {};
    }

    void doAction(const QString &action) override
    {
        if (!actionNames().contains(action))
            return;
        // Queued, as a click arrives from the event loop: a command may open a modal window,
        // and the reader's request must be answered first.
        QMetaObject::invokeMethod(label(), &TXPLabel::click, Qt::QueuedConnection);
    }

    // The key that does the same, from the window's table.
    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (!actionNames().contains(action))
            return {};
        for (const Layout::ShortcutSpec &key : Layout::kShortcuts) {
            if (key.label == id())
                return {QKeySequence(key.keys).toString(QKeySequence::NativeText)};
        }
        return {};
    }

    // What a command or a choice does is the hint that pointing at it shows; a text keeps its
    // tool tip, such as the reason the phone is not connected.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description && label()->Role() != TXPLabel::TRole::StaticText) {
            for (const Layout::HoverSpec &hover : Layout::kHover) {
                if (hover.label == id())
                    return Layout::text(hover.hint);
            }
        }
        return QAccessibleWidget::text(t);
    }

private:
    // The label's row in the window's tables, found by its name; LabelCount for none.
    Layout::LabelId id() const
    {
        for (int i = 0; i < Layout::LabelCount; ++i) {
            if (label()->objectName() == QLatin1String(Layout::kLabels[std::size_t(i)].name))
                return Layout::LabelId(i);
        }
        return Layout::LabelCount;
    }
};

// The window: a window named after the program, whose pictures are skin and not content.
class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return int(content().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList widgets = content();
        if (index < 0 || index >= widgets.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(widgets.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(content().indexOf(static_cast<QWidget *>(child->object())));
    }

private:
    QWidgetList content() const
    {
        QWidgetList widgets;
        for (QObject *o : widget()->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (w && !w->isWindow() && !qobject_cast<TImage *>(w))
                widgets.append(w);
        }
        return widgets;
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (object == QCoreApplication::instance())
        return new ApplicationAccessible;
    if (className == QLatin1String("TXPLabel"))
        return new LabelAccessible(static_cast<TXPLabel *>(object));
    if (className == QLatin1String("TOne"))
        return new WindowAccessible(static_cast<QWidget *>(object));
    if (className == QLatin1String("TPanel"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Pane);
    return nullptr;
}

} // namespace

void Accessibility::install()
{
    // Qt keeps a factory only once, however often it is handed over.
    QAccessible::installFactory(factory);
}
