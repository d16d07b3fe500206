/*
 * Parses and builds size-and-type boxes in one memory buffer. headerOf reads a header through
 * Reader, boxesIn walks headers to list siblings, and descend alternates boxesIn and find to go
 * down one level per type. Box offsets count from the start of the buffer passed in, at whatever
 * depth the box lies. Writer goes the other way, with open and close paired around a box's
 * contents.
 */
#include "storage/MovieBoxes.h"

#include <QtEndian>

namespace quedra::MovieBoxes {

uint64_t Reader::field(qsizetype count, bool keep)
{
    // Subtracting, rather than adding count to the position, keeps a huge count from overflowing
    // the check.
    if (!m_ok || count < 0 || m_data.size() - m_position < count) {
        m_ok = false;
        return 0;
    }
    uint64_t value = 0;
    if (keep) {
        for (qsizetype i = 0; i < count; ++i)
            value = value << 8 | uint8_t(m_data[m_position + i]);
    }
    m_position += count;
    return value;
}

std::optional<BoxHeader> headerOf(QByteArrayView header)
{
    Reader reader(header);
    BoxHeader box;
    box.size = reader.u32();
    box.type = reader.u32();
    box.headerSize = 8;
    if (box.size == 1) {
        box.size = reader.u64();
        box.headerSize = 16;
    }
    // Refusing a size smaller than its own header also guarantees that boxesIn moves forward on
    // every turn.
    if (!reader.ok() || (box.size != 0 && box.size < uint64_t(box.headerSize)))
        return std::nullopt;
    return box;
}

std::optional<std::vector<Box>> boxesIn(QByteArrayView data, qsizetype from)
{
    std::vector<Box> boxes;
    for (qsizetype at = from; at < data.size();) {
        const std::optional<BoxHeader> header = headerOf(data.sliced(at));
        if (!header)
            return std::nullopt;
        const qsizetype available = data.size() - at;
        const uint64_t size = header->size == 0 ? uint64_t(available) : header->size;
        // Compared as unsigned 64-bit before the narrowing casts below, so an oversized value
        // can't turn negative.
        if (size > uint64_t(available))
            return std::nullopt;
        boxes.push_back({header->type, at, at + header->headerSize, at + qsizetype(size)});
        at += qsizetype(size);
    }
    return boxes;
}

const Box *find(const std::vector<Box> &boxes, uint32_t type)
{
    for (const Box &box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

std::optional<Box> descend(QByteArrayView data, std::initializer_list<uint32_t> path)
{
    std::optional<Box> current;
    for (const uint32_t type : path) {
        // Cutting the buffer at the parent's end keeps offsets absolute and makes a child that
        // overruns its parent fail.
        const auto boxes = current ? boxesIn(data.first(current->end), current->body) : boxesIn(data);
        const Box *next = boxes ? find(*boxes, type) : nullptr;
        if (!next)
            return std::nullopt;
        current = *next;
    }
    return current;
}

void Writer::field(uint64_t value, int count)
{
    // With count 3 the shifts are 16, 8 and 0, so 0x010203 is appended as 01 02 03.
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8)
        m_data.append(char(uint8_t(value >> shift)));
}

qsizetype Writer::open(uint32_t type)
{
    const qsizetype start = m_data.size();
    u32(0);
    u32(type);
    return start;
}

void Writer::close(qsizetype start)
{
    // The size runs from the header to the current end of the data, so close a box before
    // appending its next sibling: 4 bytes of contents give 12.
    qToBigEndian(quint32(m_data.size() - start), m_data.data() + start);
}

} // namespace quedra::MovieBoxes
