/*
 * Makes an action that is both a child of the widget and in its action list.
 */
#include "window/commandaction.h"

#include <QAction>
#include <QWidget>

QAction *addCommand(QWidget *owner, const char *name, const QString &text,
                    const QKeySequence &shortcut)
{
    auto *action = new QAction(text, owner);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(shortcut);
    // The default context would let the shortcut work anywhere in the active window.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    owner->addAction(action);
    return action;
}
