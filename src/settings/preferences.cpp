/*
 * Reads and writes single values and numbered arrays in one INI file through one QSettings. Both
 * writers end in sync(), which sees to the folder before the data goes to disk; the readers just
 * ask QSettings.
 */
#include "settings/preferences.h"

#include "settings/configfolder.h"

#include <QFileInfo>

// A named file is opened as it is, so its place does not depend on the organisation and
// application names.
Preferences::Preferences(const QString &file)
    : mSettings(file.isEmpty() ? std::make_unique<QSettings>(
                                     QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("peerlane"), QStringLiteral("preferences"))
                               : std::make_unique<QSettings>(file, QSettings::IniFormat))
{}

void Preferences::sync()
{
    // QSettings would make a missing folder with the umask's permissions.
    makeConfigFolder(QFileInfo(mSettings->fileName()).absolutePath());
    mSettings->sync();
}

QVariant Preferences::value(const QString &key, const QVariant &fallback) const
{
    return mSettings->value(key, fallback);
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    mSettings->setValue(key, value);
    sync();
}

QList<QVariantMap> Preferences::list(const QString &group) const
{
    QList<QVariantMap> entries;
    // An absent group counts 0 entries and gives an empty list. Until endArray() keys are relative
    // to the array, so the two calls must stay paired.
    const int count = mSettings->beginReadArray(group);
    for (int i = 0; i < count; ++i) {
        // The index starts at 0 here but at 1 in the file: i = 0 reads group/1/key.
        mSettings->setArrayIndex(i);
        QVariantMap entry;
        // childKeys() lists just the keys directly under the entry, so an entry's keys must hold
        // no slash to come back.
        for (const QString &key : mSettings->childKeys())
            entry.insert(key, mSettings->value(key));
        entries.append(entry);
    }
    mSettings->endArray();
    return entries;
}

void Preferences::setList(const QString &group, const QList<QVariantMap> &entries)
{
    // Entries beyond the new count would otherwise stay in the file.
    mSettings->remove(group);
    // Giving the size writes it at once, so an empty list is stored as an array of size 0.
    mSettings->beginWriteArray(group, int(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        mSettings->setArrayIndex(i);
        for (auto it = entries[i].begin(); it != entries[i].end(); ++it)
            mSettings->setValue(it.key(), it.value());
    }
    mSettings->endArray();
    sync();
}
