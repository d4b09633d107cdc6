#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The user's choices of how the window works (pane modes and the like). They live in a
// file of their own in the user's configuration directory: peerlane.ini beside the
// program keeps its fixed line format, which other copies of the program read.
class Preferences final
{
public:
    // An empty file means the user's own: ~/.config/peerlane/preferences.ini.
    explicit Preferences(const QString &file = QString());

    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    // Written at once, so a choice survives a crash.
    void setValue(const QString &key, const QVariant &value);

    QString fileName() const { return mSettings->fileName(); }

private:
    std::unique_ptr<QSettings> mSettings;
};
