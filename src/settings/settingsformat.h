#pragma once

#include <QByteArray>
#include <QStringList>

// The settings file: the five address and port fields, then one history entry a line.
// One byte a character (Latin-1), CR LF written; on reading a line ends at CR LF or a
// lone CR, and a lone LF stays inside its line.
namespace SettingsFormat {

constexpr int FieldCount = 5;

struct Contents
{
    QStringList fields;  // as many as the file holds, at most five
    QStringList history; // blank lines skipped, duplicates kept
};

QStringList splitLines(const QByteArray &bytes);
Contents parse(const QByteArray &bytes);
QByteArray format(const QStringList &fields, const QStringList &history);

} // namespace SettingsFormat
