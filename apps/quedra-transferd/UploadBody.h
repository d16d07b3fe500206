#pragma once

#include <QByteArray>
#include <QIODevice>

class QFile;

namespace quedra::transferd {

// An upload's file as Qt's network stack reads it: in large blocks, with the length fixed when the
// upload starts. Qt pulls the body in 16 KiB pieces; a QFile given directly costs a read and three
// stats of the file per piece.
class UploadBody : public QIODevice {
public:
    // Reads from the file's current position; the file must stay open while this is read.
    explicit UploadBody(QFile &file, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    // Whether a read of the file failed (or found it shorter than announced); errorString() says why.
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    bool fill(qint64 at);

    QFile &m_file;
    qint64 m_start;
    qint64 m_size;
    QByteArray m_block;
    qint64 m_blockAt = 0; // offset of m_block in the body
    bool m_failed = false;
};

} // namespace quedra::transferd
