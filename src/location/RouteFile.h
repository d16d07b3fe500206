#pragma once

#include "location/LocationSample.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

namespace quedra {

// Why a route could not be read. The description is shown to the user unchanged.
class RouteFileError {
public:
    enum class Kind { unreadable, notARoute, badRow, noUsableFixes };

    static RouteFileError unreadable(const QString &name, const QString &reason) { return {Kind::unreadable, name, reason, 0}; }
    static RouteFileError notARoute(const QString &name) { return {Kind::notARoute, name, {}, 0}; }
    static RouteFileError badRow(const QString &name, int line) { return {Kind::badRow, name, {}, line}; }
    static RouteFileError noUsableFixes(const QString &name) { return {Kind::noUsableFixes, name, {}, 0}; }

    Kind kind() const { return m_kind; }
    // 1-based line of a bad row, 0 otherwise.
    int line() const { return m_line; }
    QString localizedDescription() const;

    friend bool operator==(const RouteFileError &, const RouteFileError &) = default;

private:
    RouteFileError(Kind kind, const QString &name, const QString &reason, int line)
        : m_kind(kind), m_name(name), m_reason(reason), m_line(line) {}

    Kind m_kind;
    QString m_name;
    QString m_reason;
    int m_line;
};

// A route to replay: the fixes of an NMEA 0183 log or of a route log "ubicaciones.csv", in file order,
// field for field with the times they were taken.
//
// NMEA: sentences with a bad or missing checksum are ignored; the sentences of one epoch (the same time
// of day; GSA and other sentences without a time belong to the epoch before them) make one fix.
// Horizontal and vertical accuracy are the 95 % radius Qt derives from HDOP and VDOP with
// kUserEquivalentRangeError; what the log does not give (altitude accuracy without VDOP, speed, course)
// is negative, as in a fix the receiver marks invalid. Epochs without a position fix are skipped.
//
// Route log: the header must be exactly ours and every row well formed; a bad row fails the whole file
// with its line number rather than replaying a route other than the one chosen.
//
// A route fails when no fix has a horizontal accuracy, since the sampling would drop every one of them.
namespace RouteFile {

// Metres of range error per unit of dilution of precision, typical of a phone or car receiver in the
// open; with Qt's factor of two, an HDOP of 1 gives a horizontal accuracy of 6 m.
inline constexpr double kUserEquivalentRangeError = 3.0;

using Result = std::variant<QList<LocationSample>, RouteFileError>;

// `path` may name a Qt resource.
Result read(const QString &path);
// `name` only labels the errors.
Result parse(const QByteArray &content, const QString &name);

// The drive through central Mexico City that ships with the app.
QString defaultRoutePath();

} // namespace RouteFile

} // namespace quedra
