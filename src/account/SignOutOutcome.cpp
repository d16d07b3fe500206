/*
 * Joins the sentences for what a sign-out left undone, keychain first; with neither problem the
 * list, and so the text, is empty.
 */
#include "account/SignOutOutcome.h"

#include <QStringList>

namespace quedra {

QString SignOutOutcome::description() const
{
    QStringList sentences;
    // The keychain description ends without a full stop, so one is added.
    if (keychainError)
        sentences << keychainError->description() + QLatin1Char('.');
    if (revocationFailure)
        sentences << QStringLiteral("Google aún acepta la sesión (%1): se revocará en el próximo inicio o al volver la conexión.")
                         .arg(revocationFailure->description());
    return sentences.join(QLatin1Char(' '));
}

} // namespace quedra
