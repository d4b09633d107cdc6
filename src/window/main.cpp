/*
 * Starts the application, sets its name, version and icon, shows the main window and runs the
 * event loop.
 */
#include "window/appicon.h"
#include "window/frmmain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("peerlane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PEERLANE_VERSION));
    QApplication::setWindowIcon(appIcon());

    frmMain window;
    window.show();
    return app.exec();
}
