#pragma once

// A whole block of rows as the data pane's dump shows it, for comparing with what is copied.

#include "base/hexdump.h"

#include <QByteArray>
#include <QString>

// Every row of bytes, each followed by '\n'.
inline QString dumpOf(const QByteArray &bytes, qsizetype rowBytes)
{
    QString text;
    for (qsizetype at = 0; at < bytes.size(); at += rowBytes)
        text += HexDump::row(bytes.sliced(at), at, rowBytes) + u'\n';
    return text;
}
