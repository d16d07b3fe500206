// What the app reads from the redirect Google sends the browser to, and which sign-in it answers.
#include "account/SignInRedirect.h"

#include <QTest>

using namespace quedra;

namespace {

// One slash after the colon: the URL has a path but no host. The rows append a query or a fragment
// to it.
const QString kBase = QStringLiteral("com.googleusercontent.apps.1234-abcd:/oauth2redirect");

} // namespace

// read() takes state, code and error out of a redirect, and answers() compares its state with the
// one a sign-in expects. Each has a table of rows and a test that runs them.
class SignInRedirectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "-" in a column: absent.
    void read_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");

        QTest::newRow("code and state") << kBase + "?state=abc&code=4%2F0Ab" << "abc" << "4/0Ab" << "-";
        QTest::newRow("error and state") << kBase + "?error=access_denied&state=abc" << "abc" << "-" << "access_denied";
        QTest::newRow("Google's extra parameters") << kBase + "?state=abc&code=c&scope=email%20openid&authuser=0&prompt=consent"
                                                   << "abc" << "c" << "-";
        // Percent codes are decoded, %2B to + and %3D to =, but a literal + stays a plus and does
        // not become a space.
        QTest::newRow("values decoded") << kBase + "?state=a%2Bb%3D&code=x+y" << "a+b=" << "x+y" << "-";
        // A doubled state counts as absent even when both values agree. A repeated code is treated
        // differently: the first one that is not empty is taken.
        QTest::newRow("two states name no sign-in") << kBase + "?state=abc&state=abc&code=c" << "-" << "c" << "-";
        QTest::newRow("empty state") << kBase + "?state=&code=c" << "-" << "c" << "-";
        QTest::newRow("state without =") << kBase + "?state&code=c" << "-" << "c" << "-";
        QTest::newRow("first code with a value") << kBase + "?state=s&code=&code=second" << "s" << "second" << "-";
        QTest::newRow("first error") << kBase + "?state=s&error=one&error=two" << "s" << "-" << "one";
        QTest::newRow("names are case-sensitive") << kBase + "?STATE=s&Code=c" << "-" << "-" << "-";
        QTest::newRow("no query") << kBase << "-" << "-" << "-";
        QTest::newRow("only a fragment") << kBase + "#state=s&code=c" << "-" << "-" << "-";
        QTest::newRow("not a URL") << "com.googleusercontent.apps.1234-abcd://[::1" << "-" << "-" << "-";
        QTest::newRow("another scheme reads the same") << "https://evil.example/?state=s&code=c" << "s" << "c" << "-";
    }

    void read()
    {
        QFETCH(QString, url);
        QFETCH(QString, state);
        QFETCH(QString, code);
        QFETCH(QString, error);
        // Maps an absent value to the dash of the tables, so a field that is present but empty
        // would still fail a row that expects it absent.
        const auto orAbsent = [](const std::optional<QString> &value) { return value.value_or(QStringLiteral("-")); };
        const SignInRedirect redirect = SignInRedirect::read(QUrl(url));
        QCOMPARE(orAbsent(redirect.state), state);
        QCOMPARE(orAbsent(redirect.code), code);
        QCOMPARE(orAbsent(redirect.error), error);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("answers");
        // The whole state has to match after decoding: %5F is an underscore and fits, while a
        // shorter, longer or differing value does not.
        QTest::newRow("its state") << kBase + "?state=Zx9_-k&code=c" << "Zx9_-k" << true;
        QTest::newRow("its state, encoded") << kBase + "?state=Zx9%5F-k&code=c" << "Zx9_-k" << true;
        QTest::newRow("another state") << kBase + "?state=Zx9_-j&code=c" << "Zx9_-k" << false;
        QTest::newRow("a prefix of it") << kBase + "?state=Zx9&code=c" << "Zx9_-k" << false;
        QTest::newRow("longer") << kBase + "?state=Zx9_-kk&code=c" << "Zx9_-k" << false;
        QTest::newRow("none") << kBase + "?code=c" << "Zx9_-k" << false;
        // An empty expectation is answered by nothing, not even by an empty state, so two missing
        // values cannot pass for a match.
        QTest::newRow("nothing expected") << kBase + "?state=&code=c" << "" << false;
    }

    void answers()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QFETCH(bool, answers);
        QCOMPARE(SignInRedirect::read(QUrl(url)).answers(expected), answers);
    }
};

QTEST_GUILESS_MAIN(SignInRedirectTest)
#include "tst_signinredirect.moc"
