/*
 * Packs a URL list into one length-prefixed frame and parses such a frame from bytes that may
 * still be arriving; neither function keeps state, so each attempt starts again from the first
 * byte.
 */
#include "platform/SingleInstanceFrame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtEndian>

namespace quedra::single_instance {

std::optional<QByteArray> encodeFrame(const QStringList &urls)
{
    const QByteArray payload = QJsonDocument(QJsonArray::fromStringList(urls)).toJson(QJsonDocument::Compact);
    if (payload.size() > kMaxPayloadBytes)
        return std::nullopt;
    QByteArray frame(kHeaderBytes, Qt::Uninitialized);
    qToBigEndian(quint32(payload.size()), frame.data());
    return frame + payload;
}

FrameRead readFrame(QByteArrayView buffered)
{
    FrameRead read;
    if (buffered.size() < kHeaderBytes)
        return read;
    const quint32 length = qFromBigEndian<quint32>(buffered.data());
    // Checked before waiting for the rest: a sender may not make the listener hold more.
    if (qint64(length) > kMaxPayloadBytes) {
        read.status = FrameRead::Status::malformed;
        return read;
    }
    // A length of 10 needs 14 buffered bytes, header included; with 13 the default status,
    // incomplete, is returned.
    if (buffered.size() - kHeaderBytes < qsizetype(length))
        return read;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(buffered.sliced(kHeaderBytes, qsizetype(length)).toByteArray(), &error);
    // Set ahead of the checks so that each early return below reports malformed; only an array
    // made up of strings alone gets past them to complete.
    read.status = FrameRead::Status::malformed;
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return read;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString()) {
            // Drops the strings gathered before the bad element.
            read.urls.clear();
            return read;
        }
        read.urls << value.toString();
    }
    read.status = FrameRead::Status::complete;
    read.consumed = kHeaderBytes + qsizetype(length);
    return read;
}

} // namespace quedra::single_instance
