/*
 * Makes random text from the system generator, either by encoding random bytes or by picking
 * characters one at a time.
 */
#include "RandomText.h"

#include <QRandomGenerator>
#include <QVarLengthArray>

namespace quedra::emulator {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomUrlSafe(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    // Rounded up to whole 32-bit words: 5 bytes need (5 + 3) / 4 = 2 words, and 5 of their 8 bytes
    // are copied.
    QVarLengthArray<quint32, 64> words((byteCount + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    memcpy(bytes.data(), words.data(), byteCount);
    return QString::fromLatin1(base64Url(bytes));
}

QString randomIdText(int length)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString text(length, Qt::Uninitialized);
    // bounded(64) gives 0 to 63, which covers the 64 characters but not the terminating NUL.
    for (int i = 0; i < length; ++i)
        text[i] = QLatin1Char(alphabet[QRandomGenerator::system()->bounded(64)]);
    return text;
}

} // namespace quedra::emulator
