#!/usr/bin/env python3
"""Writes default-route.nmea: a drive through central Mexico City as a GPS receiver would log it.

The car leaves the Angel de la Independencia eastbound on Paseo de la Reforma, waits at the
lights of Insurgentes, turns onto Avenida Juarez at El Caballito, waits at Eje Central by Bellas
Artes, turns left and then right into 5 de Mayo and stops at the north-west corner of the Zocalo.
One epoch per second (RMC, GGA, GSA), with speed changes, the stops, a slowly wandering position
error and HDOP/VDOP that worsen between the old town's buildings. Standard library only and
seeded, so running it again gives the same file:

    python3 data/routes/generate-route.py data/routes/default-route.nmea
"""

import datetime
import math
import random
import sys

START_UTC = datetime.datetime(2026, 10, 16, 18, 0, 0, tzinfo=datetime.timezone.utc)  # 12:00 in the city
EARTH_RADIUS = 6371000.0
ALTITUDE = 2240.0       # metres above sea level, Mexico City's basin
GEOID_SEPARATION = -9.0
ACCELERATION = 1.4      # m/s^2, calm city driving
BRAKING = 1.8

# (latitude, longitude, speed wanted on the way to the next point in m/s, seconds stopped here)
WAYPOINTS = [
    (19.42700, -99.16770, 12.5, 0),   # Angel de la Independencia, Reforma eastbound
    (19.42880, -99.16372, 7.0, 0),    # Glorieta de la Palma
    (19.42975, -99.16160, 13.0, 0),
    (19.43110, -99.15860, 13.5, 26),  # lights at Insurgentes
    (19.43290, -99.15460, 8.0, 0),
    (19.43412, -99.15194, 12.0, 0),   # Glorieta de Colon
    (19.43560, -99.14860, 5.5, 0),
    (19.43594, -99.14790, 10.0, 0),   # El Caballito, bear right into Avenida Juarez
    (19.43565, -99.14470, 9.0, 0),    # along the Alameda
    (19.43478, -99.14140, 4.0, 33),   # lights at Eje Central, by Bellas Artes
    (19.43530, -99.14108, 6.5, 0),    # left on Eje Central, right into 5 de Mayo
    (19.43495, -99.13930, 7.5, 0),
    (19.43462, -99.13760, 5.0, 8),    # a delivery van double-parked
    (19.43425, -99.13545, 3.5, 0),    # Zocalo, north-west corner
    (19.43320, -99.13485, 0.0, 12),   # parked beside the square
]


def to_xy(lat, lon, origin):
    """Local east/north metres around origin (equirectangular; fine over a few kilometres)."""
    lat0, lon0 = origin
    x = math.radians(lon - lon0) * EARTH_RADIUS * math.cos(math.radians(lat0))
    y = math.radians(lat - lat0) * EARTH_RADIUS
    return x, y


def to_latlon(x, y, origin):
    lat0, lon0 = origin
    lat = lat0 + math.degrees(y / EARTH_RADIUS)
    lon = lon0 + math.degrees(x / (EARTH_RADIUS * math.cos(math.radians(lat0))))
    return lat, lon


def simulate(rng):
    """Yields (x, y, speed, heading) once per second along the waypoints."""
    origin = WAYPOINTS[0][:2]
    points = [to_xy(lat, lon, origin) for lat, lon, _, _ in WAYPOINTS]
    marks = [0.0]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        marks.append(marks[-1] + math.hypot(x1 - x0, y1 - y0))
    last = len(points) - 1

    def leg_at(distance):
        leg = 0
        while leg < last - 1 and distance >= marks[leg + 1]:
            leg += 1
        return leg

    def place(distance):
        leg = leg_at(distance)
        (x0, y0), (x1, y1) = points[leg], points[leg + 1]
        t = (distance - marks[leg]) / (marks[leg + 1] - marks[leg])
        heading = math.degrees(math.atan2(x1 - x0, y1 - y0)) % 360
        return x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, heading

    def passing_speed(point):
        return 0.0 if point == last or WAYPOINTS[point][3] else WAYPOINTS[point][2]

    distance, speed = 0.0, 0.0
    x, y, heading = place(0.0)
    for _ in range(4):  # waiting for the light at the Angel
        yield x, y, 0.0, heading
    while True:
        leg = leg_at(distance)
        wanted = WAYPOINTS[leg][2] * (1 + 0.06 * math.sin(distance / 37.0)) + rng.uniform(-0.3, 0.3)
        # Brake in time for every slower stretch or stop ahead.
        for point in range(leg + 1, last + 1):
            ahead = marks[point] - distance
            wanted = min(wanted, math.sqrt(passing_speed(point) ** 2 + 2 * BRAKING * max(ahead, 0.0)))
        if wanted > speed:
            speed = min(wanted, speed + ACCELERATION)
        else:
            speed = max(wanted, speed - BRAKING)
        speed = max(speed, 0.6)
        # Stops end exactly at their waypoint.
        stop = next((p for p in range(leg + 1, last + 1) if passing_speed(p) == 0.0), last)
        if distance + speed >= marks[stop] - 0.3:
            speed = marks[stop] - distance
            distance = marks[stop]
            x, y, heading = place(distance - 0.01)
            yield x, y, speed, heading
            for _ in range(WAYPOINTS[stop][3]):
                yield x, y, 0.0, heading
            if stop == last:
                return
            distance += 0.02
            speed = 0.0
            continue
        distance += speed
        x, y, heading = place(distance)
        yield x, y, speed, heading


def checksum(body):
    value = 0
    for char in body:
        value ^= ord(char)
    return "%02X" % value


def sentence(body):
    return "$%s*%s\r\n" % (body, checksum(body))


def nmea_angle(value, degree_digits):
    hemisphere_value = abs(value)
    degrees = int(hemisphere_value)
    minutes = (hemisphere_value - degrees) * 60
    return "%0*d%08.5f" % (degree_digits, degrees, minutes)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else "default-route.nmea"
    rng = random.Random(20261016)
    origin = WAYPOINTS[0][:2]
    drift_x = drift_y = 0.0
    hdop = 0.9
    satellites = [2, 5, 6, 9, 12, 13, 17, 19, 20, 25, 29]
    lines = []
    for second, (x, y, speed, heading) in enumerate(simulate(rng)):
        old_town = x > 1900  # past El Caballito the buildings close in
        base_hdop = 1.5 if old_town else 0.85
        hdop += 0.15 * (base_hdop - hdop) + rng.gauss(0, 0.05)
        hdop = min(max(hdop, 0.6), 3.5)
        vdop = hdop * rng.uniform(1.3, 1.6)
        pdop = math.hypot(hdop, vdop)
        used = satellites[: max(5, min(11, int(round(13 - 3 * hdop))))]
        # The position error wanders instead of jumping from one second to the next.
        spread = 1.2 * hdop
        drift_x = 0.85 * drift_x + rng.gauss(0, spread * 0.5)
        drift_y = 0.85 * drift_y + rng.gauss(0, spread * 0.5)
        lat, lon = to_latlon(x + drift_x, y + drift_y, origin)
        altitude = ALTITUDE + 1.5 * math.sin(second / 90.0) + rng.gauss(0, 0.8 * vdop)
        when = START_UTC + datetime.timedelta(seconds=second)
        hms = when.strftime("%H%M%S") + ".00"
        dmy = when.strftime("%d%m%y")
        lat_text = nmea_angle(lat, 2) + ("," + ("N" if lat >= 0 else "S"))
        lon_text = nmea_angle(lon, 3) + ("," + ("E" if lon >= 0 else "W"))
        knots = speed * 3.6 / 1.852
        moving = speed >= 0.5
        course = "%.1f" % ((heading + rng.gauss(0, 1.5)) % 360) if moving else ""
        lines.append(sentence("GPRMC,%s,A,%s,%s,%.2f,%s,%s,,,A" % (hms, lat_text, lon_text, knots if moving else 0.0,
                                                                   course, dmy)))
        lines.append(sentence("GPGGA,%s,%s,%s,1,%02d,%.1f,%.1f,M,%.1f,M,," % (hms, lat_text, lon_text, len(used),
                                                                             hdop, altitude, GEOID_SEPARATION)))
        prns = ["%02d" % prn for prn in used] + [""] * (12 - len(used))
        lines.append(sentence("GPGSA,A,3,%s,%.1f,%.1f,%.1f" % (",".join(prns), pdop, hdop, vdop)))
    with open(out_path, "w", newline="") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
