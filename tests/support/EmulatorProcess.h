#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quedra::test {

// quedra-drive-emulator as a real child process on 127.0.0.1, with its control calls.
// The control calls wait in a local event loop: call them from test functions, not from inside
// a coroutine.
class EmulatorProcess {
public:
    EmulatorProcess();
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;

    // $QUEDRA_EMULATOR, else the one built with the project.
    static QString executablePath();

    // Starts the emulator with extra command-line arguments (e.g. "--access-token-lifetime", "60")
    // and waits for its port line. On failure errorString() says why.
    bool start(const QStringList &arguments = {});
    QString errorString() const { return m_error; }
    QUrl baseUrl() const;

    QJsonObject state();
    // How many requests of a kind ("token.refresh", "files.list", ...) the emulator has seen.
    int requestCount(const QString &kind);

    // The next `count` requests of `kind` answer `status` with `body` (and `headers`).
    bool fault(const QString &kind, int status, const QByteArray &body, int count = 1,
               const QJsonObject &headers = {});
    // The next `count` upload PUTs with a body (of files of `mimeType` when given) are cut after `afterBytes`.
    bool cutUploads(qint64 afterBytes, int count = 1, const QString &mimeType = {});
    bool delay(const QString &kind, int milliseconds, int count = 1);
    // The answers of `count` requests of `kind`, after the next `after` ones, wait for release();
    // the requests themselves take effect at once.
    bool hold(const QString &kind, int count = 1, int after = 0);
    // Every held answer goes out.
    bool release();
    // Returns once the emulator has seen `count` requests of `kind` (false after `timeoutMs`).
    bool awaitRequests(const QString &kind, int count, int timeoutMs = 120000);
    // The stored file is gone, as if the user had deleted it in Drive.
    bool deleteFile(const QString &fileID);
    bool expireSessions();
    bool rejectAccessToken(const QString &token);
    bool rejectAllAccessTokens();
    bool invalidateGrants();
    bool denyNextConsent();
    bool reset();

    // Opens an authorization URL like the browser would and returns where the consent page
    // redirects (the app's redirect URI with "code" and "state", or with "error").
    std::optional<QUrl> consent(const QUrl &authorizationURL);

    // Answers a terminal `--sign-in` as its user would: reads the run's output until it prints the
    // authorization address, has the consent page answer it, pastes the redirect on the run's input
    // and closes that. `printed` is what the run wrote up to the address.
    struct TerminalSignIn {
        QString printed;
        bool sawAddress = false;
        bool answered = false; // the consent page redirected, and the redirect was pasted
    };
    TerminalSignIn answerSignIn(QProcess &app, int readTimeoutMs = 60000);

    // A plain control or Google request; nothing on a transport failure.
    struct Reply {
        int status = 0;
        QByteArray body;
        QByteArray location;
    };
    std::optional<Reply> request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                                 const QByteArray &contentType = "application/json", int timeoutMs = 0);

private:
    bool control(const QString &path, const QJsonObject &body = {});

    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QNetworkAccessManager m_network;
};

} // namespace quedra::test
