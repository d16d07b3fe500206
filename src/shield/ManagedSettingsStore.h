#pragma once

#include <QString>

namespace quedra {

// A named store of the settings that shield other apps: both shield policies, for application
// categories and for web-domain categories. Kept in a file of its own, so that a shield outlives
// the process that set it, as the system's store does; a process that starts finds what an earlier
// one (killed before it could lift the shield) left. An empty directory keeps it in memory only.
// Write failures are not reported: what is in memory holds and the next change writes again.
class ManagedSettingsStore {
public:
    ManagedSettingsStore(const QString &directory, QString name);

    QString name() const { return m_name; }
    bool shieldsAllApplicationCategories() const { return m_applications; }
    bool shieldsAllWebDomainCategories() const { return m_webDomains; }

    // Both policies: every category, no exceptions.
    void shieldAllCategories();
    void clearAllSettings();

private:
    void save() const;

    QString m_name;
    QString m_filePath;
    bool m_applications = false;
    bool m_webDomains = false;
};

} // namespace quedra
