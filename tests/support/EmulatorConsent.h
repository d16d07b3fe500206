#pragma once

// For tests that link quedra_test_consent (which brings quedra_account).

#include "account/WebAuthenticator.h"

#include <QList>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace quedra::test {

// Opens an authorization URL on quedra-drive-emulator the way a browser would, and answers where
// its consent page redirects (the app's redirect URI with "code" and "state", or with "error"),
// without following the redirect: that URL is what the desktop hands to the app's URL handler.
// Nothing when the page answers anything but a redirect, or nothing at all.
QCoro::Task<std::optional<QUrl>> followConsent(QNetworkAccessManager &network, QUrl authorizationURL);

// The browser of a user who approves on the emulator's consent page. A redirect to another scheme
// than the callback scheme would never reach the app; it answers invalidResponse, so that the
// test fails instead of waiting.
class EmulatorConsentAuthenticator final : public WebAuthenticator {
public:
    explicit EmulatorConsentAuthenticator(QNetworkAccessManager &network) : m_network(network) {}

    QCoro::Task<Result<QUrl>> authenticate(QUrl url, QString callbackScheme, QString state) override;

    QList<QUrl> opened;

private:
    QNetworkAccessManager &m_network;
};

} // namespace quedra::test
