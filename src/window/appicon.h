#pragma once

#include <QIcon>

// The program's own icon, in the sizes the window system asks for.
QIcon appIcon();
