/*
 * Reads typed settings out of the build's information dictionary and replaces missing or unusable
 * entries with a fallback or nothing. The readers share text(), which looks the key up, and some
 * also reject values whose build variable was never filled in.
 */
#include "platform/BuildConfiguration.h"

namespace quedra::BuildConfiguration {
namespace {

std::optional<QString> text(const InfoDictionary &info, const QString &key)
{
    const QVariant value = info.value(key);
    // No conversion is tried: a number or a bool under the key counts as missing.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool isUnsubstituted(const QString &value)
{
    // "$(" is how a build variable looks when nothing replaced it.
    return value.contains(QStringLiteral("$("));
}

} // namespace

std::optional<QString> readGoogleClientID(const InfoDictionary &info)
{
    const QString id = text(info, QStringLiteral("GoogleClientID")).value_or(QString()).trimmed();
    if (id.isEmpty() || isUnsubstituted(id) || !id.endsWith(QLatin1String(kClientIDSuffix)))
        return std::nullopt;
    return id;
}

bool isFamilyControlsEnabled(const InfoDictionary &info)
{
    // Upper-casing lets "yes" and "True" count; a missing key gives an empty text and so false.
    const QString flag = text(info, QStringLiteral("QDFamilyControlsEnabled")).value_or(QString()).toUpper();
    return flag == QLatin1String("YES") || flag == QLatin1String("TRUE") || flag == QLatin1String("1");
}

QString appVersion(const InfoDictionary &info)
{
    return text(info, QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?"));
}

QString buildNumber(const InfoDictionary &info)
{
    return text(info, QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("?"));
}

QString buildTag(const InfoDictionary &info)
{
    const QString tag = text(info, QStringLiteral("QDBuildTag")).value_or(QString());
    // An unfilled tag is treated like a missing one, so "$(TAG)" reads as "local".
    if (tag.isEmpty() || isUnsubstituted(tag))
        return QStringLiteral("local");
    return tag;
}

QString applicationID(const InfoDictionary &info)
{
    const QString id = text(info, QStringLiteral("CFBundleIdentifier")).value_or(QString());
    return id.isEmpty() ? QStringLiteral("com.tolvane.quedra") : id;
}

} // namespace quedra::BuildConfiguration
