#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

// Reading and writing the boxes of an ISO base media / QuickTime file held in memory. Every read is
// checked against the bytes there are: a short or damaged box makes the reader fail, never read past.
namespace quedra::MovieBoxes {

constexpr uint32_t fourcc(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8
           | uint32_t(uint8_t(name[3]));
}

// Big-endian fields read in order; once a read runs past the end, every later one gives 0 and ok() is false.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    bool ok() const { return m_ok; }
    qsizetype position() const { return m_position; }
    qsizetype left() const { return m_ok ? m_data.size() - m_position : 0; }

    uint8_t u8() { return uint8_t(field(1)); }
    uint32_t u24() { return uint32_t(field(3)); }
    uint32_t u32() { return uint32_t(field(4)); }
    uint64_t u64() { return field(8); }
    int32_t s32() { return int32_t(u32()); }
    int64_t s64() { return int64_t(u64()); }
    void skip(qsizetype count) { field(count, false); }

private:
    uint64_t field(qsizetype count, bool keep = true);

    QByteArrayView m_data;
    qsizetype m_position = 0;
    bool m_ok = true;
};

// A box inside a buffer: where it starts, where its contents start and where it ends.
struct Box {
    uint32_t type = 0;
    qsizetype start = 0;
    qsizetype body = 0;
    qsizetype end = 0;

    QByteArrayView bodyOf(QByteArrayView data) const { return data.sliced(body, end - body); }
    QByteArrayView whole(QByteArrayView data) const { return data.sliced(start, end - start); }
};

// The boxes laid end to end in `data` from `from` to its end; nothing when one of them overruns it.
std::optional<std::vector<Box>> boxesIn(QByteArrayView data, qsizetype from = 0);

// The first box of that type among `boxes`.
const Box *find(const std::vector<Box> &boxes, uint32_t type);

// The box found by following the path of types down from the boxes in `data`; nothing when one is missing.
std::optional<Box> descend(QByteArrayView data, std::initializer_list<uint32_t> path);

// The size and type of a box at the start of `header` (8 or 16 bytes of a file); 0 size for "to the end".
struct BoxHeader {
    uint32_t type = 0;
    uint64_t size = 0;       // 0: the box runs to the end of the file
    int headerSize = 0;
};
std::optional<BoxHeader> headerOf(QByteArrayView header);

// Appending big-endian fields and whole boxes.
class Writer {
public:
    void u8(uint8_t value) { field(value, 1); }
    void u24(uint32_t value) { field(value, 3); }
    void u32(uint32_t value) { field(value, 4); }
    void u64(uint64_t value) { field(value, 8); }
    void bytes(QByteArrayView data) { m_data.append(data); }
    // Starts a box whose size is filled in by close().
    qsizetype open(uint32_t type);
    void close(qsizetype start);

    const QByteArray &data() const { return m_data; }

private:
    void field(uint64_t value, int count);

    QByteArray m_data;
};

} // namespace quedra::MovieBoxes
