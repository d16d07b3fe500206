/*
 * Builds logind's Inhibit call without sending it; the D-Bus method takes its four texts in this
 * order.
 */
#include "platform/Logind.h"

namespace quedra::logind {

QDBusMessage inhibitCall(const QString &what, const QString &who, const QString &why, const QString &mode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("Inhibit"));
    call << what << who << why << mode;
    return call;
}

} // namespace quedra::logind
