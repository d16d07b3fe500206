// settings.json as a power cut or another program leaves it: whatever the store reads must be saved
// and read back the same, a second save must write the same bytes, and a file that does not read must
// be kept aside byte for byte before anything is written over it.
#include "FuzzFiles.h"
#include "FuzzSupport.h"

#include "platform/KeyValueStore.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace quedra;

namespace {

const QString kMarker = QStringLiteral("fuzz.marker");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const QDir dir = freshScratchDirectory();
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    FUZZ_REQUIRE(writeFile(path, bytes));

    // The keys as any JSON reader sees them; the store offers no list of its own.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QStringList keys = document.object().keys();

    JsonSettingsStore store(path);
    const bool read = store.keptAsidePath().isEmpty() && (bytes.trimmed().isEmpty() || document.isObject());
    if (read) {
        for (const QString &key : keys)
            FUZZ_REQUIRE(store.contains(key));
    }
    const bool hadMarker = store.contains(kMarker);
    const QVariant marker = store.value(kMarker);
    // A change saves the file; taking it back saves it again with what was read.
    store.setValue(kMarker, QStringLiteral("changed"));
    FUZZ_REQUIRE(store.lastWriteError().isEmpty());
    if (hadMarker)
        store.setValue(kMarker, marker);
    else
        store.remove(kMarker);
    FUZZ_REQUIRE(store.lastWriteError().isEmpty());

    if (!read) {
        FUZZ_REQUIRE(!store.keptAsidePath().isEmpty());
        FUZZ_REQUIRE(readFile(store.keptAsidePath()) == bytes);
    } else {
        FUZZ_REQUIRE(store.keptAsidePath().isEmpty());
    }
    const QByteArray saved = readFile(path);

    JsonSettingsStore reloaded(path);
    FUZZ_REQUIRE(reloaded.keptAsidePath().isEmpty());
    const QStringList savedKeys = QJsonDocument::fromJson(saved).object().keys();
    FUZZ_REQUIRE(savedKeys == (read ? keys : QStringList()));
    for (const QString &key : savedKeys) {
        FUZZ_REQUIRE(reloaded.contains(key));
        FUZZ_REQUIRE(reloaded.value(key) == store.value(key));
        FUZZ_REQUIRE(reloaded.value(key).typeId() == store.value(key).typeId());
    }
    reloaded.setValue(kMarker, QStringLiteral("changed"));
    if (hadMarker)
        reloaded.setValue(kMarker, marker);
    else
        reloaded.remove(kMarker);
    FUZZ_REQUIRE(readFile(path) == saved);
    return 0;
}
