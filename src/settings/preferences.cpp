#include "settings/preferences.h"

Preferences::Preferences(const QString &file)
    : mSettings(file.isEmpty() ? std::make_unique<QSettings>(
                                     QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("peerlane"), QStringLiteral("preferences"))
                               : std::make_unique<QSettings>(file, QSettings::IniFormat))
{}

QVariant Preferences::value(const QString &key, const QVariant &fallback) const
{
    return mSettings->value(key, fallback);
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    mSettings->setValue(key, value);
    mSettings->sync();
}
