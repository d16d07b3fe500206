#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

namespace quedra {

// The desktop's own settings and web pages, opened for the screens. How a settings page is opened
// depends on the desktop; the composition root knows which one runs.
class SystemSettings : public QObject {
    Q_OBJECT
    // Says where the permission is granted when no settings page can be opened.
    Q_PROPERTY(QString manualHint READ manualHint CONSTANT)
public:
    // Opens the settings page of a permission ("camera", "microphone", "location"); false when the
    // desktop has none that can be opened.
    using PageOpener = std::function<bool(const QString &page)>;
    using UrlOpener = std::function<bool(const QUrl &url)>;

    SystemSettings(PageOpener openPage, UrlOpener openUrl, QObject *parent = nullptr);

    static inline const QString kManualHint = QStringLiteral(
        "Abre la configuración del sistema, sección Privacidad, y permite a Quedra usar la cámara, el micrófono y la "
        "ubicación.");

    QString manualHint() const { return kManualHint; }

    // False when nothing could be opened: the screen then shows manualHint.
    Q_INVOKABLE bool openPrivacySettings(const QString &page);
    Q_INVOKABLE bool openUrl(const QUrl &url);

private:
    PageOpener m_openPage;
    UrlOpener m_openUrl;
};

} // namespace quedra
