// The settings file reader meets whatever is on disk.
// Property: saving what was loaded and loading it again gives the same fields and history.
// Bytes may differ (a lone CR becomes CR LF, blank lines after the fifth drop out),
// so the parse results are compared, not the files.
#include "settings/settingsformat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const SettingsFormat::Contents first = SettingsFormat::parse(bytes);

    if (first.fields.size() > SettingsFormat::FieldCount)
        abort();
    if (!first.history.isEmpty() && first.fields.size() != SettingsFormat::FieldCount)
        abort();
    for (const QString &line : first.fields + first.history) {
        if (line.contains(u'\r'))
            abort();
    }
    for (const QString &entry : first.history) {
        if (entry.isEmpty())
            abort();
    }

    const SettingsFormat::Contents second =
        SettingsFormat::parse(SettingsFormat::format(first.fields, first.history));
    if (second.fields != first.fields || second.history != first.history)
        abort();
    return 0;
}
