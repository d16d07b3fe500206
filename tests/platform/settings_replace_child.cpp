// Saves the settings at <file> twice (the second save replaces the first file), for a tracer to see the
// order of syncs and renames.   settings_replace_child <file>
#include "platform/KeyValueStore.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    quedra::JsonSettingsStore store(QString::fromLocal8Bit(argv[1]));
    store.setValue(QStringLiteral("recorder.phase"), QStringLiteral("recording"));
    store.setValue(QStringLiteral("recorder.phase"), QStringLiteral("idle"));
    return store.lastWriteError().isEmpty() ? 0 : 1;
}
