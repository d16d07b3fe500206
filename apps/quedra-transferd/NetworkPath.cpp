/*
 * Tells whether the network looks usable and passes on changes in the system's reachability.
 */
#include "NetworkPath.h"

#include <QNetworkInformation>

namespace quedra::transferd {

NetworkPath::NetworkPath(bool askSystem, QObject *parent)
    : QObject(parent)
{
    // With the check off no backend is loaded here, and isUsable() answers true when there is no
    // instance.
    if (!askSystem || !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            &NetworkPath::usabilityChanged);
}

bool NetworkPath::isUsable() const
{
    const auto *information = QNetworkInformation::instance();
    if (!information)
        return true;
    // Unknown counts as usable, so a backend without an answer does not hold launches back.
    const auto reachability = information->reachability();
    return reachability == QNetworkInformation::Reachability::Online
        || reachability == QNetworkInformation::Reachability::Unknown;
}

} // namespace quedra::transferd
