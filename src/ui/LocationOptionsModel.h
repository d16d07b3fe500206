#pragma once

#include "location/LocationOptions.h"
#include "location/LocationProvider.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quedra {

// The sampling choices as the settings pickers list them: every interval and accuracy with its
// label, note and battery rating (title, symbol name, colour name), in picker order.
class LocationOptionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList intervals READ intervals CONSTANT)
    Q_PROPERTY(QVariantList accuracies READ accuracies CONSTANT)
public:
    using QObject::QObject;

    static QVariantList intervals();
    static QVariantList accuracies();
    // The entry of one raw value; the settings store never holds one outside the lists.
    Q_INVOKABLE static QVariantMap interval(int seconds);
    Q_INVOKABLE static QVariantMap accuracy(const QString &rawValue);
};

} // namespace quedra
