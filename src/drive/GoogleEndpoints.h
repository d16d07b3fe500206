#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quedra {

// Where the OAuth 2.0 and Drive v3 requests go. Google's published hosts by default; the app's
// QUEDRA_GOOGLE_API_BASE moves all of them onto one origin, which is how the app and the tests
// talk to quedra-drive-emulator.
struct GoogleEndpoints {
    QUrl authorization; // GET, opened in the browser
    QUrl token;         // POST, code exchange and refresh
    QUrl revocation;    // POST
    QUrl files;         // Drive v3 metadata: .../drive/v3/files
    QUrl uploadFiles;   // Drive v3 media: .../upload/drive/v3/files

    static GoogleEndpoints google();

    // Every endpoint on `base` (scheme, host, port and an optional path prefix). Nothing when the
    // base is not an absolute http(s) URL, or is plain http to a host other than loopback:
    // tokens never travel unencrypted off this machine.
    static std::optional<GoogleEndpoints> at(const QUrl &base);

    // The endpoints for a base the app was given as text: `at` that base when it is acceptable,
    // Google's hosts when it is empty or not.
    static GoogleEndpoints forBase(const QString &base);

    // Whether every request stays on this machine (an emulator, never Google).
    bool onLoopback() const;

    friend bool operator==(const GoogleEndpoints &, const GoogleEndpoints &) = default;
};

// "localhost" or an address of this machine (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString &host);

namespace GoogleScopes {
inline constexpr auto driveFile = "https://www.googleapis.com/auth/drive.file";
} // namespace GoogleScopes

} // namespace quedra
