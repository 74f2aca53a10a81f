#include "ui/Accessibility.h"

#include "ui/Image.h"
#include "ui/Layout.h"
#include "ui/Media.h"
#include "ui/Panel.h"
#include "ui/XPLabel.h"

#include <QAccessibleWidget>
#include <QKeySequence>
#include <QMetaObject>

namespace
{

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
            if (label()->objectName() == QLatin1String(Layout::kLabels[key.label].name))
                return {QKeySequence(key.keys).toString(QKeySequence::NativeText)};
        }
        return {};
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
