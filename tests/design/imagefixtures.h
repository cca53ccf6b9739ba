#pragma once

// Picture bytes for the image tests: every accepted format, formats that are
// refused, and PNG and GIF headers that declare more pixels than they hold.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

namespace talvo::test {

inline QByteArray encodedAs(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return out + body + crc;
}

// A one-bit grey PNG of `width` x `height`, all white, whose pixel rows
// hold `rows` rows (fewer than declared makes a header that lies).
inline QByteArray greyPng(int width, int height, int rows = -1)
{
    if (rows < 0)
        rows = height;
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(width), ihdr.data());
    qToBigEndian(quint32(height), ihdr.data() + 4);
    ihdr[8] = 1; // bit depth
    ihdr[9] = 0; // grey
    const int stride = (width + 7) / 8;
    QByteArray raw;
    raw.reserve(qsizetype(rows) * (stride + 1));
    for (int y = 0; y < rows; ++y) {
        raw.append('\0');
        raw.append(QByteArray(stride, '\xff'));
    }
    const QByteArray zlib = qCompress(raw, 9).mid(4); // without Qt's length prefix
    return QByteArrayLiteral("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib) +
           pngChunk("IEND", {});
}

// A 1 x 1 GIF; with a logical screen of `width` x `height` when given.
inline QByteArray gif(int width = 1, int height = 1)
{
    QByteArray bytes = QByteArrayLiteral("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                         ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;");
    qToLittleEndian(quint16(width), bytes.data() + 6);
    qToLittleEndian(quint16(height), bytes.data() + 8);
    return bytes;
}

inline QByteArray svg()
{
    return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                             "<rect width=\"64\" height=\"64\" fill=\"#008080\"/></svg>");
}

} // namespace talvo::test
