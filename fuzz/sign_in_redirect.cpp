// The URL any web page can send the browser to on the sign-in's redirect scheme: the first byte's low
// bit says whether the state the app expects is the redirect's own or a fixed one, the rest is the URL.
// Whatever it holds, a redirect answers a sign-in only with exactly that sign-in's state, and never
// one that expects no state.
#include "FuzzSupport.h"

#include "account/SignInRedirect.h"

#include <QUrlQuery>

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QUrl url(QString::fromUtf8(fuzzBytes(data + 1, size - 1)));
    const SignInRedirect redirect = SignInRedirect::read(url);

    FUZZ_REQUIRE(!redirect.state || !redirect.state->isEmpty());
    FUZZ_REQUIRE(!redirect.code || !redirect.code->isEmpty());
    FUZZ_REQUIRE(!redirect.error || !redirect.error->isEmpty());
    FUZZ_REQUIRE(!redirect.answers(QString()));

    const QString fixed = QStringLiteral("Zx9_-kQ3mP0aB7cD1eF2gH");
    const QString expected = (data[0] & 1) && redirect.state ? *redirect.state : fixed;
    const bool answers = redirect.answers(expected);
    FUZZ_REQUIRE(answers == (redirect.state && *redirect.state == expected));
    if (answers) {
        // The one state it carries is the query's only "state".
        const QUrlQuery query(url);
        FUZZ_REQUIRE(query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded) == QStringList{expected});
    }
    return 0;
}
