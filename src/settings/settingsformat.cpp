/*
 * Turns a settings file's bytes into lines and sorts the lines into fields and history by
 * position, and writes both back in that order.
 */
#include "settings/settingsformat.h"

namespace SettingsFormat {

// For example "a\r\nb\rc" gives a, b and c, and empty input gives no lines.
QStringList splitLines(const QByteArray &bytes)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r')
            continue;
        lines.append(QString::fromLatin1(bytes.mid(start, i - start)));
        // The LF of a pair is stepped over, or it would open the next line.
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A last line without its end still counts.
    if (start < bytes.size())
        lines.append(QString::fromLatin1(bytes.mid(start)));
    return lines;
}

Contents parse(const QByteArray &bytes)
{
    const QStringList lines = splitLines(bytes);
    Contents contents;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A blank line among the first five stays as an empty field, so that the later fields keep
        // their places.
        if (i < FieldCount)
            contents.fields.append(lines[i]);
        else if (!lines[i].isEmpty())
            contents.history.append(lines[i]);
    }
    return contents;
}

// The caller must pass FieldCount fields: with fewer, parse() would take the first history entries
// for fields.
QByteArray format(const QStringList &fields, const QStringList &history)
{
    QByteArray out;
    for (const QString &line : fields + history) {
        out.append(line.toLatin1());
        out.append("\r\n");
    }
    return out;
}

} // namespace SettingsFormat
