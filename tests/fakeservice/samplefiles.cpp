/*
 * Each function returns a complete sample as a byte array built in memory, so nothing is read from
 * disk and equal arguments give equal bytes. The binary kinds are put together from little-endian
 * fields by put16 and put32, and zip() is the base of the OpenDocument, Office and Java samples.
 * The text kinds are plain literals. No state is shared between calls.
 */
#include "samplefiles.h"

#include <QtEndian>

namespace talvo::test::samples {

namespace {

// Bitwise CRC-32 as ZIP readers check it, without a lookup table. Empty input gives 0, since the
// start value is simply inverted back.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // The mask 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

// Low byte first whatever the host's byte order: 0x04034b50 is appended as 50 4b 03 04, the "PK"
// mark of a ZIP entry.
void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Parentheses delimit a PDF string, so an unescaped one could end it early: a(b) becomes a\(b\).
// The text passes through Latin-1, so characters outside that set do not survive.
QByteArray escapedPdfText(const QString &line)
{
    QByteArray out;
    for (char c : line.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// T* moves down by the 26 points set with TL, so the lines sit at 720, 694, 668 and so on. Nothing
// wraps or starts a new page: the 29th line would be at 720 - 28 * 26 = -8, below the page.
QByteArray pdf(const QStringList &lines)
{
    QByteArray content = "BT /F1 20 Tf 72 720 Td 26 TL\n";
    for (const QString &line : lines)
        content += "(" + escapedPdfText(line) + ") Tj T*\n";
    content += "ET\n";
    return pdfPage(612, 792, content);
}

QByteArray pdfPage(double width, double height, const QByteArray &content)
{
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width) + " " +
                            QByteArray::number(height) +
                            "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
    // An object's number is its place in this list plus one, and the "N 0 R" references inside the
    // objects rely on that. Reordering or inserting an object means renumbering them.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        page,
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at its "N 0 obj" line; the first is 9,
        // the length of the "%PDF-1.4" line.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Five objects give six entries, because entry 0 is the head of the free list. Every entry
    // must be exactly 20 bytes, hence the zero padding and the space before each line break.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Writes the headers and data to `out` while collecting the matching directory records aside, then
// appends the directory and the end record. Counts and name lengths must fit 16 bits, sizes and
// offsets 32. No files gives just the 22-byte end record.
QByteArray zip(const QList<QPair<QString, QByteArray>> &files)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, data] : files) {
        const QByteArray path = name.toUtf8();
        // Must be read before the local header is written, as the directory record points back to
        // that header. In odt() the second entry is at 30 + 8 + 39 = 77: header, name and data of
        // the first.
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32(data);
        // Local file header.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0); // stored
        put16(out, 0);
        // The ZIP date for the first day of the format's calendar (month 1 << 5 | day 1). Being
        // fixed, it keeps archives identical from run to run.
        put16(out, 0x21);
        put32(out, crc);
        // Compressed and plain size are the same number because the data is stored as is.
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(path.size()));
        put16(out, 0);
        out += path;
        out += data;
        // Its central directory record.
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, quint32(data.size()));
        put32(directory, quint32(data.size()));
        put16(directory, quint16(path.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += path;
    }
    // Read before the directory is appended, since the end record must give the place where it
    // begins.
    const quint32 start = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(files.size()));
    put16(out, quint16(files.size()));
    put32(out, quint32(directory.size()));
    put32(out, start);
    put16(out, 0);
    return out;
}

// "mimetype" comes first and stored, so its value is readable at byte 38 (30 header bytes and 8 of
// name) without unpacking. Escaping keeps text such as "a<b" from breaking the XML.
QByteArray odt(const QString &text)
{
    return zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                {"content.xml", "<?xml version=\"1.0\"?><office:document-content "
                                "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                                "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                                "<office:text><text:p>" +
                                    text.toHtmlEscaped().toUtf8() +
                                    "</text:p></office:text></office:body>"
                                    "</office:document-content>"}});
}

QByteArray docx(const QString &text)
{
    return zip({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                {"word/document.xml",
                 "<?xml version=\"1.0\"?><w:document><w:t>" + text.toHtmlEscaped().toUtf8() + "</w:t></w:document>"}});
}

QByteArray mp3()
{
    // The explicit length is needed because the literal holds zero bytes, where a plain C string
    // would stop. The tag declares a size of 0, so the frame follows at byte 10.
    QByteArray out("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
    // One MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz) and silence.
    out += QByteArray("\xff\xfb\x90\x00", 4);
    // A frame of this kind is 144 * 128000 / 44100 = 417 bytes, rounded down: 4 of header and 413
    // of silence.
    out += QByteArray(413, '\0');
    return out;
}

QByteArray elf()
{
    // The literal is split because "E" is a hex digit and would be read as part of the \x7f
    // escape. The pieces add up to 8 + 8 + 8 + 40 = 64 bytes, the size of a 64-bit ELF header.
    QByteArray out("\x7f"
                   "ELF\x02\x01\x01\x00",
                   8);
    out += QByteArray(8, '\0');
    out += QByteArray("\x02\x00\x3e\x00\x01\x00\x00\x00", 8); // an executable for x86-64
    out += QByteArray(40, '\0');
    return out;
}

QByteArray appImage()
{
    QByteArray out = elf();
    // The AppImage mark: "AI" and the type at offset 8.
    out[8] = 'A';
    out[9] = 'I';
    out[10] = '\x02';
    return out;
}

QByteArray windowsExe()
{
    QByteArray out("MZ", 2);
    // Pads to byte 60 (0x3c), where a DOS header keeps the offset of the PE header. That offset is
    // 0x80, so the next padding fills up to there.
    out += QByteArray(58, '\0');
    put32(out, 0x80);
    out += QByteArray(0x80 - out.size(), '\0');
    out += QByteArray("PE\0\0", 4);
    out += QByteArray(200, '\0');
    return out;
}

QByteArray deb()
{
    // The member header has fixed-width columns, so the runs of spaces matter. The size column
    // says 4, which is "2.0" and its line break.
    return "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
}

QByteArray jar()
{
    return zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Example\n"},
                {"Example.class", "\xca\xfe\xba\xbe"}});
}

QByteArray shellScript()
{
    return "#!/bin/sh\necho 'This would run.'\n";
}

QByteArray desktopEntry()
{
    return "[Desktop Entry]\nType=Application\nName=Invoice\nExec=sh -c 'echo this would run'\n";
}

QByteArray eps()
{
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
           "newpath 10 10 moveto 90 90 lineto stroke\nshowpage\n%%EOF\n";
}

QByteArray postScript()
{
    return "%!PS-Adobe-3.0\n%%Pages: 1\n/Helvetica findfont 12 scalefont setfont\n"
           "72 720 moveto (Hello) show\nshowpage\n%%EOF\n";
}

QByteArray m3u()
{
    return "#EXTM3U\n#EXTINF:-1,Morning radio\nhttp://radio.example/live.mp3\n"
           "#EXTINF:215,Song of the day\nhttp://radio.example/song.mp3\n";
}

QByteArray m3u8()
{
    // The #EXT-X tags are what set an HLS list apart from the plain M3U above.
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://radio.example/part1.ts\n"
           "#EXTINF:10,\nhttp://radio.example/part2.ts\n#EXT-X-ENDLIST\n";
}

QByteArray pls()
{
    return "[playlist]\nFile1=http://radio.example/live.mp3\nTitle1=Morning radio\nLength1=-1\n"
           "NumberOfEntries=1\nVersion=2\n";
}

// Gives `bytes` characters, one hex digit each, not pairs. The generator starts from a fixed
// state, so a shorter dump is the beginning of a longer one.
QByteArray hexDump(qint64 bytes)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out(bytes, Qt::Uninitialized);
    quint32 state = 0x9e3779b9U;
    for (qint64 i = 0; i < bytes; ++i) {
        state = state * 1664525U + 1013904223U;
        // Bits 24 to 27 choose the digit, because the low bits of such a generator repeat after a
        // few steps.
        out[i] = digits[(state >> 24) & 0xf];
    }
    return out;
}

} // namespace talvo::test::samples
