#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QUrl>

// Starts quedra-drive-emulator as a real process on 127.0.0.1 and talks to
// it over HTTP, one request at a time.

struct HttpResult {
    int status = 0;  // 0 when no HTTP answer arrived
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const;
    QJsonObject json() const;
    // error.errors[0].reason of Google's envelope
    QString reason() const;
};

class EmulatorProcess {
public:
    explicit EmulatorProcess(const QStringList &arguments = {});
    ~EmulatorProcess();

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QUrl url(const QString &pathAndQuery) const;
    QString failure() const { return m_failure; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_failure;
};

class EmulatorClient {
public:
    static inline const QString clientId = QStringLiteral("123-abc.apps.googleusercontent.com");
    static inline const QString redirectUri = QStringLiteral("com.googleusercontent.apps.123-abc:/oauth2redirect");
    static inline const QString scopes =
        QStringLiteral("openid email https://www.googleapis.com/auth/drive.file");
    static inline const QString folderType = QStringLiteral("application/vnd.google-apps.folder");

    explicit EmulatorClient(const EmulatorProcess &emulator) : m_emulator(emulator) {}

    HttpResult send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                    const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    HttpResult send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                    const QList<std::pair<QByteArray, QByteArray>> &headers = {});

    HttpResult control(const QString &action, const QJsonObject &body = {});
    QJsonObject state();
    qint64 requestCount(const QString &kind);

    // OAuth
    static QString verifierFor(int seed);
    static QString challengeOf(const QString &verifier);
    static QString formEncode(const QList<std::pair<QString, QString>> &pairs);
    HttpResult authorize(const QList<std::pair<QString, QString>> &overrides = {});
    // The code from a consent redirect, empty when there is none.
    static QString codeFrom(const HttpResult &consent);
    HttpResult exchange(const QString &code, const QString &verifier,
                        const QList<std::pair<QString, QString>> &overrides = {});
    HttpResult refresh(const QString &refreshToken);
    struct Tokens {
        QString access;
        QString refresh;
        QString idToken;
    };
    // The whole PKCE flow; empty tokens on failure.
    Tokens signIn();

    // Drive, with `accessToken` (signIn() sets it)
    QString accessToken;
    QList<std::pair<QByteArray, QByteArray>> bearer() const;
    HttpResult listFolders(const QString &name, const QString &parent = QStringLiteral("root"));
    QString createFolder(const QString &name, const QString &parent = {});
    HttpResult openSession(const QString &name, qint64 size, const QString &parent = {},
                           const QString &mimeType = QStringLiteral("video/quicktime"));
    static QUrl sessionUrl(const HttpResult &opened);
    // A size or total of kUnknownLength: the stream's length is not known yet ("/*").
    static constexpr qint64 kUnknownLength = -1;
    HttpResult put(const QUrl &session, const QByteArray &bytes, qint64 offset, qint64 total);
    HttpResult queryStatus(const QUrl &session, qint64 total);

    static QString escapeForQuery(const QString &name);
    static QByteArray randomBytes(qint64 size, quint32 seed);

private:
    const EmulatorProcess &m_emulator;
    QNetworkAccessManager m_network;
};

// A Drive upload file row from /emulator/state, empty when absent.
QJsonObject stateFile(const QJsonObject &state, const QString &id);
QByteArray sha256Hex(const QByteArray &bytes);
