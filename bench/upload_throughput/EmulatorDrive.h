#pragma once

#include "Checked.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

class QNetworkAccessManager;

// The Google side of the benchmark, spoken to the emulator: sign-in, upload sessions and the
// checks of what arrived.
class EmulatorDrive {
public:
    EmulatorDrive(QNetworkAccessManager &network, QUrl base);

    // The installed-app code flow with PKCE (S256), for the drive.file scope; gives an access token.
    QCoro::Task<Checked<QString>> signIn();
    // Opens a resumable upload session for a new QuickTime file; gives the session URL.
    QCoro::Task<Checked<QUrl>> openUploadSession(QString accessToken, QString name, qint64 size);

    struct StoredFile {
        qint64 size = 0;
        QByteArray sha256Hex; // empty when not asked for
    };
    // Size from the file's Drive metadata; cheap.
    QCoro::Task<Checked<StoredFile>> storedFile(QString accessToken, QString fileID);
    // Size and SHA-256 from the emulator's state; it hashes every file it has not hashed yet.
    QCoro::Task<Checked<StoredFile>> storedFileWithSha256(QString fileID);

private:
    QNetworkAccessManager *m_network;
    QUrl m_base;
};
