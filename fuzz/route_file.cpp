// Route files chosen by the user (an NMEA log or a ubicaciones.csv): a file that reads as a route
// gives fixes the replay can pace, and a route log read back from our own rows keeps its places.
#include "FuzzSupport.h"

#include "location/RouteFile.h"
#include "storage/LocationLog.h"

#include <cmath>

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const RouteFile::Result result = RouteFile::parse(fuzzBytes(data, size), QStringLiteral("fuzz"));
    const auto *route = std::get_if<QList<LocationSample>>(&result);
    if (!route) {
        FUZZ_REQUIRE(!std::get<RouteFileError>(result).localizedDescription().isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(!route->isEmpty());
    QByteArray rewritten = LocationLog::headerLine();
    for (const LocationSample &fix : *route) {
        FUZZ_REQUIRE(fix.timestamp.isValid());
        FUZZ_REQUIRE(std::isfinite(fix.latitude) && std::abs(fix.latitude) <= 90);
        FUZZ_REQUIRE(std::isfinite(fix.longitude) && std::abs(fix.longitude) <= 180);
        rewritten += LocationLog::row(fix, QTimeZone::utc());
    }
    const RouteFile::Result again = RouteFile::parse(rewritten, QStringLiteral("fuzz"));
    const auto *reread = std::get_if<QList<LocationSample>>(&again);
    FUZZ_REQUIRE(reread && reread->size() == route->size());
    // Rows keep six decimals, so a place may move by half a unit in the last one; a value that sits
    // on that half moves by it plus the binary rounding of both numbers, hence the small margin.
    constexpr double kRowPrecision = 5e-7 + 1e-12;
    for (qsizetype i = 0; i < route->size(); ++i)
        FUZZ_REQUIRE(std::abs(reread->at(i).latitude - route->at(i).latitude) <= kRowPrecision
                     && std::abs(reread->at(i).longitude - route->at(i).longitude) <= kRowPrecision);
    return 0;
}
