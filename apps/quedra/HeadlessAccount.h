#pragma once

#include <QCoroTask>
#include <QUrl>

namespace quedra {

class AppComposition;
class QuedraApp;

// Shows the authorization address on the terminal (the presenter of a headless sign-in).
bool printSignInPage(const QUrl &authorizationURL);

// Connects Google Drive from a terminal: the address the browser was sent to is pasted on standard
// input or arrives through the URL handler (a second `quedra` started with it). End of input or
// Ctrl-C gives up. Returns the exit code.
QCoro::Task<int> signInOnTerminal(AppComposition &services, QuedraApp &app);

// Disconnects Google Drive (tokens removed locally first, then revoked) and says what that leaves:
// 1 when the tokens stay on this device (the keychain refused to forget them).
QCoro::Task<int> signOutOnTerminal(AppComposition &services);

} // namespace quedra
