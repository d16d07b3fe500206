/*
 * Exposes the build's values to QML as read-only properties. They are CONSTANT and have no change
 * signal, so a value that changed while the app runs would not reach the bindings.
 */
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quedra {

// The build's own values for the settings screen's "Acerca de".
class BuildInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString buildNumber READ buildNumber CONSTANT)
    Q_PROPERTY(QString buildTag READ buildTag CONSTANT)
    Q_PROPERTY(bool isFamilyControlsEnabled READ isFamilyControlsEnabled CONSTANT)
public:
    using QObject::QObject;

    static QString appVersion();
    static QString buildNumber();
    static QString buildTag();
    static bool isFamilyControlsEnabled();
};

} // namespace quedra
