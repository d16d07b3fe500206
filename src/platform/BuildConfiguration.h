#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace quedra {

// The build's information dictionary: values fixed when the app is built.
using InfoDictionary = QVariantMap;

namespace BuildConfiguration {

// Google's domain for OAuth client IDs of installed apps.
inline constexpr auto kClientIDSuffix = ".apps.googleusercontent.com";

// The dictionary compiled into this build (generated from the CMake options).
const InfoDictionary &mainBundle();

std::optional<QString> readGoogleClientID(const InfoDictionary &info = mainBundle());
bool isFamilyControlsEnabled(const InfoDictionary &info = mainBundle());
QString appVersion(const InfoDictionary &info = mainBundle());
QString buildNumber(const InfoDictionary &info = mainBundle());
QString buildTag(const InfoDictionary &info = mainBundle());
QString applicationID(const InfoDictionary &info = mainBundle());

} // namespace BuildConfiguration
} // namespace quedra
