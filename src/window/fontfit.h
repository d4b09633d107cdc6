#pragma once

#include <QFont>

// The layout was drawn for a narrow 8 point dialog font. Where the platform's font is wider,
// its size goes down in half points, to 7 at the least, until fits() holds; the 7 point font
// if nothing larger does. A font given in pixels is left as it is.
template <typename Fits> QFont largestFittingFont(QFont font, Fits fits)
{
    constexpr qreal Smallest = 7.0;
    if (font.pointSizeF() <= 0)
        return font;
    while (!fits(font) && font.pointSizeF() - 0.5 >= Smallest)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    return font;
}
