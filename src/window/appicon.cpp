/*
 * Gathers three PNG resources into one icon, each registered under its pixel size.
 */
#include "window/appicon.h"

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/peerlane-%1.png").arg(size), QSize(size, size));
    return icon;
}
