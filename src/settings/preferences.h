#pragma once

#include <QList>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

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

    // An ordered list of entries (each a map of keys) kept under one group, in the
    // file's own numbered form; written at once like a value.
    QList<QVariantMap> list(const QString &group) const;
    void setList(const QString &group, const QList<QVariantMap> &entries);

    QString fileName() const { return mSettings->fileName(); }

private:
    void sync();

    std::unique_ptr<QSettings> mSettings;
};
