/*
 * Continues a short write from the first byte not yet accepted, until all are written or the
 * device takes no more.
 */
#include "platform/WholeWrite.h"

namespace quedra {

bool writeWhole(QFileDevice &file, const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        // Zero is a failure too; otherwise the loop would never advance.
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

} // namespace quedra
