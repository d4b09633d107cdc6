#pragma once

#include <QKeySequence>
#include <QString>

class QAction;
class QWidget;

// A command of a widget's own: in its context menu, and on a shortcut that works while
// the widget (or a child) has focus. The widget owns the action.
QAction *addCommand(QWidget *owner, const char *name, const QString &text,
                    const QKeySequence &shortcut);
