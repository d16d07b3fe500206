#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// A GPS receiver on a serial line, as a body camera's USB receiver shows up (/dev/ttyACM0): a
// pseudo-terminal whose device the app opens and whose other end the test writes NMEA sentences
// to, one fix whenever the test wants. Both ends close with it.
namespace quedra::test {

class FakeSerialGps {
public:
    FakeSerialGps()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_devicePath = QString::fromLocal8Bit(ptsname(m_master));
        // The device end stays open here too, so that what is written before the app opens it waits
        // in the line instead of being dropped; raw, so that nothing is echoed or translated.
        m_device = ::open(ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (m_device < 0 || tcgetattr(m_device, &raw) != 0)
            return;
        cfmakeraw(&raw);
        m_open = tcsetattr(m_device, TCSANOW, &raw) == 0;
    }
    ~FakeSerialGps()
    {
        if (m_device >= 0)
            ::close(m_device);
        if (m_master >= 0)
            ::close(m_master);
    }
    FakeSerialGps(const FakeSerialGps &) = delete;
    FakeSerialGps &operator=(const FakeSerialGps &) = delete;

    bool isOpen() const { return m_open; }
    // The path the app is given, e.g. /dev/pts/3.
    QString devicePath() const { return m_devicePath; }

    // One fix as receivers send it: RMC (with the date) first, then GGA with the same time and the
    // dilution of precision, which is all a receiver tells of its accuracy.
    bool sendFix(const QDateTime &time, double latitude, double longitude, double hdop)
    {
        const QDateTime utc = time.toUTC();
        const QByteArray clock = utc.toString(QStringLiteral("HHmmss.zzz")).left(9).toLatin1();
        const QByteArray date = utc.toString(QStringLiteral("ddMMyy")).toLatin1();
        const QByteArray position = angle(latitude, 2) + (latitude < 0 ? ",S," : ",N,") + angle(longitude, 3)
                                    + (longitude < 0 ? ",W" : ",E");
        const QByteArray text = sentence("GPRMC," + clock + ",A," + position + ",0.0,0.0," + date + ",,,A")
                                + sentence("GPGGA," + clock + "," + position + ",1,08," + QByteArray::number(hdop, 'f', 1)
                                           + ",2240.0,M,-8.0,M,,");
        return ::write(m_master, text.constData(), size_t(text.size())) == text.size();
    }

    // "$body*checksum" with the line end receivers use.
    static QByteArray sentence(const QByteArray &body)
    {
        unsigned char checksum = 0;
        for (const char c : body)
            checksum ^= static_cast<unsigned char>(c);
        return '$' + body + '*' + QByteArray::number(checksum, 16).toUpper().rightJustified(2, '0') + "\r\n";
    }

private:
    // Degrees as NMEA writes them: whole degrees, then minutes with five decimals ("1925.95648").
    static QByteArray angle(double degrees, int degreeDigits)
    {
        const double magnitude = std::abs(degrees);
        const int whole = int(magnitude);
        const double minutes = (magnitude - whole) * 60;
        return QByteArray::number(whole).rightJustified(degreeDigits, '0')
               + QByteArray::number(minutes, 'f', 5).rightJustified(8, '0');
    }

    int m_master = -1;
    int m_device = -1;
    QString m_devicePath;
    bool m_open = false;
};

} // namespace quedra::test
