/*
 * Holds two shield flags in memory and mirrors them to a JSON file named after the store. The
 * constructor loads the flags, and each change sets both and rewrites the whole file from them. A
 * shield that is on is a key whose policy is "all"; one that is off has no key.
 */
#include "shield/ManagedSettingsStore.h"

#include "shield/JsonFile.h"

#include <QDir>
#include <QJsonArray>

namespace quedra {
namespace {

const QString kApplicationCategories = QStringLiteral("shield.applicationCategories");
const QString kWebDomainCategories = QStringLiteral("shield.webDomainCategories");

QJsonObject allCategories()
{
    return QJsonObject{{QStringLiteral("policy"), QStringLiteral("all")}, {QStringLiteral("except"), QJsonArray()}};
}

bool shieldsAll(const QJsonObject &settings, const QString &key)
{
    // A missing key or a value of another type turns into an empty object or string here, so it
    // reads as not shielded.
    return settings.value(key).toObject().value(QStringLiteral("policy")).toString() == QLatin1String("all");
}

} // namespace

ManagedSettingsStore::ManagedSettingsStore(const QString &directory, QString name) : m_name(std::move(name))
{
    // The path stays empty, which save() takes as memory only.
    if (directory.isEmpty())
        return;
    m_filePath = QDir(directory).filePath(m_name + QStringLiteral(".json"));
    if (const auto stored = JsonFile::read(m_filePath)) {
        m_applications = shieldsAll(*stored, kApplicationCategories);
        m_webDomains = shieldsAll(*stored, kWebDomainCategories);
    }
}

void ManagedSettingsStore::shieldAllCategories()
{
    m_applications = true;
    m_webDomains = true;
    save();
}

void ManagedSettingsStore::clearAllSettings()
{
    m_applications = false;
    m_webDomains = false;
    save();
}

void ManagedSettingsStore::save() const
{
    if (m_filePath.isEmpty())
        return;
    // Built from the flags alone: after clearAllSettings() the file remains and holds an empty
    // object.
    QJsonObject settings;
    if (m_applications)
        settings.insert(kApplicationCategories, allCategories());
    if (m_webDomains)
        settings.insert(kWebDomainCategories, allCategories());
    JsonFile::write(m_filePath, settings);
}

} // namespace quedra
