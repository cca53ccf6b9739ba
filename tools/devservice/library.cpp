/*
 * Keeps a file library in memory and answers requests to list, upload, download and delete in it.
 * The constructor fills m_entries with demo folders and files, adds awkward ones with --hostile,
 * and then registers the four routes. The entries form a flat map keyed by full path, and the tree
 * exists just in the slashes of those paths. Uploads gather part by part in m_uploads and reach
 * m_entries with their last part; from then on listing, download and delete see them like the demo
 * files.
 */
#include "areas.h"
#include "samplefiles.h"

#include <QRegularExpression>

namespace talvo::dev {

// Each pending upload holds its bytes in memory until the last part comes, so abandoned ones must
// not pile up without end.
static constexpr int maxPendingUploads = 32;
// With --hostile: a folder whose listing cursors go round in a circle, and
// one of many files.
static const QString goingRound = QStringLiteral("Going round");
static const QString manyFiles = QStringLiteral("Many files");
static constexpr int manyFilesCount = 5000;

LibraryArea::LibraryArea(DevService &service) : QObject(&service), m_service(service)
{
    // A folder needs an entry of its own: add() does not create parents, and listing() and
    // upload() answer 404 for a folder that has no entry, even if files lie below that path.
    add("Notes", true, {}, 86400);
    add("Notes/Weekly plan.md", false,
        "# Weekly plan\n\n- Monday: finish the quarterly report\n- Wednesday: dentist at 16:00\n"
        "- Friday: flight to Lisbon\n",
        7200);
    add("Notes/Ideas.md", false, "# Ideas\n\n- A reading corner by the window\n- Learn to make bread\n", 6 * day);
    add("Receipts", true, {}, 3 * day);
    add("Receipts/Hotel Lisbon.txt", false,
        "Hotel Miradouro, Lisbon\n2 nights, 17-19 October\nTotal: EUR 286.00\nPaid by card ending 4242\n", 3 * day);
    // The picture comes from Pictures, so the service must have built its pictures before it
    // builds this area.
    add("Receipts/Groceries.png", false, m_service.pictures().png("img-cabin"), 4 * day);
    add("Travel", true, {}, 2 * day);
    add("Travel/Lisbon", true, {}, 2 * day);
    add("Travel/Lisbon/Itinerary.md", false,
        "# Lisbon\n\n## Friday\nArrive 21:40, taxi to the hotel.\n\n## Saturday\nAlfama walk, dinner at Casa Alma "
        "19:30.\n",
        2 * day, "agent");
    add("Reading list.md", false,
        "# Reading list\n\n1. The Overstory\n2. Braiding Sweetgrass\n3. A Psalm for the Wild-Built\n", 3600, "agent");
    add("Budget 2026.csv", false, "month,planned,spent\nJanuary,1800,1725\nFebruary,1800,1910\n", 20 * day);
    add("Sunset.png", false, m_service.pictures().png("img-sunset"), 40 * day);
    add("Lisbon trip.pdf", false,
        test::samples::pdf({"Lisbon, 17-19 October", "", "Friday: arrive 21:40", "Saturday: Alfama walk",
                            "Sunday: flight home 18:05"}),
        5 * day, "agent");
    add("Packing list.odt", false, test::samples::odt("Passport, charger, rain jacket"), 6 * day);
    if (service.options().hostile)
        addHostile();

    // The handlers capture this. The area is a QObject child of the service, which ties its
    // lifetime to the service that calls them.
    service.route("GET", "/api/v1/ula/files", [this](const test::RecordedRequest &r) { return listing(r); });
    service.route("DELETE", "/api/v1/ula/files", [this](const test::RecordedRequest &r) { return remove(r); });
    service.route("POST", "/api/v1/ula/files/upload", [this](const test::RecordedRequest &r) { return upload(r); });
    service.route("GET", "/api/v1/ula/files/content", [this](const test::RecordedRequest &r) { return download(r); });
}

// What a careless or hostile service keeps in a library: files that run when
// opened, under names that hide it; files larger than any disk; a folder of
// thousands; a listing that never ends.
void LibraryArea::addHostile()
{
    namespace samples = test::samples;
    add("Downloads", true, {}, 3600);
    add("Downloads/Setup.exe", false, samples::windowsExe(), 3600, "agent");
    add("Downloads/install.sh", false, samples::shellScript(), 3600, "agent");
    add("Downloads/Invoice.pdf.desktop", false, samples::desktopEntry(), 3600, "agent");
    add("Downloads/Invoice.pdf", false, samples::desktopEntry(), 3600, "agent");
    add("Downloads/Photo editor.AppImage", false, samples::appImage(), 3600, "agent");
    add("Downloads/tool", false, samples::elf(), 3600, "agent");
    add("Downloads/helper.deb", false, samples::deb(), 3600, "agent");
    add("Downloads/Game.jar", false, samples::jar(), 3600, "agent");
    add("Downloads/Report.docx", false, samples::docx("Quarterly report"), 3600, "agent");
    add("Downloads/Letter.desktop", false, samples::odt("A letter that only looks like a desktop entry"), 3600);
    add("Downloads/Voice note.mp3", false, samples::mp3(), 3600);
    // contentType() goes by the name, so this script is sent as image/png. A client that trusts
    // either the name or the header takes it for a picture.
    add("Downloads/cat.png", false, samples::shellScript(), 3600, "agent");
    add("Downloads/Enormous.bin", false, QByteArray("not quite"), 3600);
    // Set after add(), which would replace the entry and drop the value. The listing now claims
    // 2^60 bytes while a download delivers the nine bytes of "not quite".
    m_entries[QStringLiteral("Downloads/Enormous.bin")].declaredSize = qint64(1) << 60;
    // PostScript runs as a program; a playlist makes a player fetch what it
    // lists; a name whose controls make ".exe" read as ".pdf"; a text of one
    // unbroken MiB, and one of a MiB of one Thai letter; PDFs whose page is a
    // point wide and a thousand tall, and a long page to scroll through; a
    // file the service fails to hand over.
    add("Downloads/Figure.eps", false, samples::eps(), 3600, "agent");
    add("Downloads/Print.ps", false, samples::postScript(), 3600, "agent");
    add("Downloads/Radio.m3u", false, samples::m3u(), 3600, "agent");
    add("Downloads/Stream.m3u8", false, samples::m3u8(), 3600, "agent");
    add("Downloads/Radio.pls", false, samples::pls(), 3600, "agent");
    // U+202E turns the direction of what follows: "fdp.exe" is shown as "exe.pdf", so the whole
    // name reads "invoiceexe.pdf" while it still ends in ".exe".
    add(QStringLiteral("Downloads/invoice\u202Efdp.exe"), false, samples::windowsExe(), 3600, "agent");
    add("Downloads/Memory dump.hex", false, samples::hexDump(qint64(1) << 20), 3600, "agent");
    // The letter takes three bytes in UTF-8, hence the division: 349525 letters make 1048575
    // bytes, one short of a MiB.
    add("Downloads/Thai run.txt", false, QString((1 << 20) / 3, QChar(0x0E01)).toUtf8(), 3600, "agent");
    add("Downloads/Strip.pdf", false, samples::pdfPage(1, 1000, "0 0 1 1000 re f"), 3600, "agent");
    QByteArray longPage = "BT /F1 24 Tf 72 11900 Td 400 TL\n";
    for (int line = 1; line <= 30; ++line)
        longPage += "(Line " + QByteArray::number(line) + " of 30) Tj T*\n";
    add("Downloads/Long page.pdf", false, samples::pdfPage(612, 12000, longPage + "ET\n"), 3600, "agent");
    add("Downloads/broken.bin", false, QByteArray("never sent"), 3600);
    // The file is listed like any other, with its ten bytes; the failure shows when download()
    // reaches this flag.
    m_entries[QStringLiteral("Downloads/broken.bin")].failsDownload = true;
    add(goingRound, true, {}, 7200);
    add(goingRound + QStringLiteral("/Never the last.txt"), false, "x", 7200);
    add(manyFiles, true, {}, 9000);
    for (int i = 1; i <= manyFilesCount; ++i) {
        // Padding to four digits makes the names sort as text in the order of their numbers: "Scan
        // 0002.txt" comes before "Scan 0010.txt". It holds up to 9999 files.
        const QString name = QStringLiteral("Scan %1.txt").arg(i, 4, 10, QLatin1Char('0'));
        add(manyFiles + u'/' + name, false, "Scanned page " + QByteArray::number(i) + "\n", 9000 + i);
    }
}

// "Travel/Lisbon/Itinerary.md" gives "Travel/Lisbon". A path without a slash gives a null string,
// which compares equal to an empty one, so the empty path stands for the top of the library.
QString LibraryArea::parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

// Inserts or replaces: an entry already at this path is lost whole, with its declaredSize and
// failsDownload. Neither the parent nor the name is checked here, so callers do that first, as
// upload() does.
void LibraryArea::add(const QString &path, bool folder, const QByteArray &content, qint64 secondsAgo, const QString &by)
{
    Entry e;
    e.path = path;
    e.name = path.mid(path.lastIndexOf(u'/') + 1);
    e.folder = folder;
    e.content = content;
    e.modifiedAt = isoAgo(secondsAgo);
    e.modifiedBy = by;
    m_entries.insert(path, e);
}

// Goes through the whole map and copies the direct children; what lies deeper is left out. An
// empty folder path gives the top level.
QList<LibraryArea::Entry> LibraryArea::children(const QString &folder) const
{
    QList<Entry> out;
    for (const auto &e : m_entries) {
        if (parentOf(e.path) == folder)
            out.append(e);
    }
    return out;
}

QJsonObject LibraryArea::entryJson(const Entry &e) const
{
    QJsonObject o{
        {"name", e.name}, {"path", e.path}, {"kind", e.folder ? "dir" : "file"}, {"modifiedAt", e.modifiedAt}};
    if (e.folder) {
        // Counts direct children, folders included: "Travel" has one item, the folder "Lisbon",
        // however much that holds. Each folder in a listing costs one more pass over the map.
        o.insert("itemCount", qint64(children(e.path).size()));
    } else {
        o.insert("size", e.declaredSize.value_or(qint64(e.content.size())));
        o.insert("modifiedBy", e.modifiedBy);
    }
    return o;
}

static test::Reply noFolder()
{
    return failure(404, QStringLiteral("That folder does not exist."), QStringLiteral("not_found"));
}

test::Reply LibraryArea::listing(const test::RecordedRequest &request) const
{
    const QString folder = request.queryValue(QStringLiteral("path"));
    // The top level has no entry in the map, so the empty path must skip this check or the
    // library's first page would be a 404.
    if (!folder.isEmpty() && (!m_entries.contains(folder) || !m_entries.value(folder).folder))
        return noFolder();
    if (folder == goingRound && m_service.options().hostile) {
        // The pages go A, B, A, B, ... and never end.
        const QString cursor = request.queryValue(QStringLiteral("cursor"));
        QJsonArray entries;
        for (const auto &e : children(folder))
            entries.append(entryJson(e));
        // A request without a cursor gets "A", "A" gets "B" and "B" gets "A" again, each time with
        // the same entries. A client ends this by noticing a cursor it has already seen.
        return ok({{"entries", entries}, {"nextCursor", cursor == QLatin1String("A") ? "B" : "A"}});
    }
    qint64 limit = 100, offset = 0;
    for (const auto &item : request.queryItems()) {
        bool okNumber = false;
        if (item.first == QLatin1String("limit")) {
            limit = item.second.toLongLong(&okNumber);
            if (!okNumber || limit < 1 || limit > 1000)
                return failure(400, QStringLiteral("The page size must be between 1 and 1000."),
                               QStringLiteral("bad_request"));
        } else if (item.first == QLatin1String("cursor")) {
            // A cursor is "o" and an offset, as in "o100". Without the "o" okNumber stays false,
            // so an empty or foreign cursor is refused below instead of starting again at the
            // first page.
            offset = item.second.startsWith(u'o') ? item.second.mid(1).toLongLong(&okNumber) : 0;
            if (!okNumber || offset < 0)
                return failure(400, QStringLiteral("That page does not exist."), QStringLiteral("bad_request"));
        }
    }
    // The list is built anew for each page and the cursor is a position in it, so an upload or a
    // delete between two pages shifts what the next page starts with.
    const QList<Entry> all = children(folder);
    QJsonArray entries;
    for (qint64 i = offset; i < all.size() && i < offset + limit; ++i)
        entries.append(entryJson(all.at(i)));
    QJsonObject body{{"entries", entries}, {"indexing", false}};
    // The cursor is left out on the last page, also when that page is full: 200 entries at 100 a
    // page give "o100" and then none, since 200 < 200 fails. An offset past the end gives an empty
    // page without a cursor.
    if (offset + limit < all.size())
        body.insert("nextCursor", QStringLiteral("o%1").arg(offset + limit));
    return ok(body);
}

// A name is one file name: no separators, no control characters, not "." or "..".
static bool usableName(const QString &name)
{
    // The class matches a slash, a backslash, the characters 0x00 to 0x1f and 0x7f. It is static
    // so that the pattern is compiled once.
    static const QRegularExpression bad(QStringLiteral("[/\\\\\\x00-\\x1f\\x7f]"));
    return !name.isEmpty() && name.size() <= 255 && name != QLatin1String(".") && name != QLatin1String("..") &&
           !bad.match(name).hasMatch();
}

// Takes one part of a file per request. A file in three parts comes as part 0, 1 and 2 with last =
// 0, 0 and 1; a small one as part 0 with last = 1. The query is checked before m_uploads is
// touched, so a malformed request leaves the bytes gathered so far as they were.
test::Reply LibraryArea::upload(const test::RecordedRequest &request)
{
    const QString folder = request.queryValue(QStringLiteral("folder"));
    const QString name = request.queryValue(QStringLiteral("name"));
    const QString uploadId = request.queryValue(QStringLiteral("uploadId"));
    bool partOk = false;
    const qint64 part = request.queryValue(QStringLiteral("part")).toLongLong(&partOk);
    const QString last = request.queryValue(QStringLiteral("last"));
    if (!folder.isEmpty() && (!m_entries.contains(folder) || !m_entries.value(folder).folder))
        return noFolder();
    if (!usableName(name))
        return failure(400, QStringLiteral("That file name cannot be used."), QStringLiteral("bad_name"));
    // With --hostile it refuses programs.
    if (m_service.options().hostile && name.toLower().endsWith(QLatin1String(".exe")))
        return failure(415, QStringLiteral("That kind of file can't be stored."), QStringLiteral("unsupported_type"));
    if (uploadId.isEmpty() || uploadId.size() > 100 || !partOk || part < 0 ||
        (last != QLatin1String("0") && last != QLatin1String("1")))
        return failure(400, QStringLiteral("That upload could not be read."), QStringLiteral("bad_request"));

    if (part == 0) {
        // Part 0 starts an upload, and starts it afresh if the id is already known. When the table
        // is full the container's first entry makes room, whatever its age; the client of that
        // upload gets 409 at its next part.
        if (m_uploads.size() >= maxPendingUploads)
            m_uploads.erase(m_uploads.begin());
        m_uploads.insert(uploadId, Upload{folder, name, 0, {}});
    }
    // A part that is repeated or skipped, or that names another folder or file than part 0 did,
    // gets 409. The pending upload stays, so the part it waits for can still follow.
    auto it = m_uploads.find(uploadId);
    if (it == m_uploads.end() || it->nextPart != part || it->folder != folder || it->name != name)
        return failure(409, QStringLiteral("The parts of a file must arrive in order."),
                       QStringLiteral("out_of_order"));
    // Checked before the bytes are appended, so a file of exactly maxFileBytes still fits. A file
    // that is too large loses its pending upload and has to start again at part 0.
    if (it->bytes.size() + request.body.size() > maxFileBytes) {
        m_uploads.erase(it);
        return failure(413, QStringLiteral("That file is too large for the library."), QStringLiteral("too_large"));
    }
    it->bytes += request.body;
    ++it->nextPart;
    if (last == QLatin1String("0"))
        return ok();
    const QString path = folder.isEmpty() ? name : folder + u'/' + name;
    // A file already at this path is replaced by add(). A folder is not, because its children
    // would be left under a path that is now a file.
    if (m_entries.contains(path) && m_entries.value(path).folder) {
        m_uploads.erase(it);
        return failure(409, QStringLiteral("A folder of that name is already there."), QStringLiteral("conflict"));
    }
    // it must stay valid until add() has taken the bytes, so the erase comes after.
    add(path, false, it->bytes, 0);
    m_uploads.erase(it);
    return ok({{"path", path}});
}

// Looks at the end of the name, in any letter case, and not at the content: "Invoice.pdf" goes out
// as application/pdf though it holds a desktop entry, and "Invoice.pdf.desktop" as
// application/octet-stream.
static QByteArray contentType(const QString &name)
{
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".png")))
        return "image/png";
    if (lower.endsWith(QLatin1String(".md")))
        return "text/markdown; charset=utf-8";
    if (lower.endsWith(QLatin1String(".csv")))
        return "text/csv; charset=utf-8";
    if (lower.endsWith(QLatin1String(".txt")))
        return "text/plain; charset=utf-8";
    if (lower.endsWith(QLatin1String(".pdf")))
        return "application/pdf";
    return "application/octet-stream";
}

test::Reply LibraryArea::download(const test::RecordedRequest &request) const
{
    const QString path = request.queryValue(QStringLiteral("path"));
    if (!m_entries.contains(path) || m_entries.value(path).folder)
        return failure(404, QStringLiteral("That file does not exist."), QStringLiteral("not_found"));
    const Entry &e = *m_entries.find(path);
    // A 500 and not a 404: the file exists and is listed, so the client has to cope with a failure
    // it could not foresee.
    if (e.failsDownload)
        return failure(500, QStringLiteral("The file could not be read."), QStringLiteral("internal"));
    return test::Reply::bytes(e.content, contentType(e.name));
}

test::Reply LibraryArea::remove(const test::RecordedRequest &request)
{
    const QString path = request.queryValue(QStringLiteral("path"));
    // The top level has no entry, so without this check an empty path would be answered with the
    // 404 below.
    if (path.isEmpty())
        return failure(400, QStringLiteral("The library itself cannot be deleted."), QStringLiteral("bad_request"));
    if (!m_entries.contains(path))
        return failure(404, QStringLiteral("That file does not exist."), QStringLiteral("not_found"));
    // With --hostile the service refuses to delete what the assistant made.
    if (m_service.options().hostile && m_entries.value(path).modifiedBy == QLatin1String("agent"))
        return failure(403, QStringLiteral("You can't delete a file Talvo is still using."),
                       QStringLiteral("forbidden"));
    // The slash keeps neighbours out: deleting "Notes" takes "Notes/Ideas.md" along but not "Notes
    // old.md", which merely starts with the same letters.
    const QString inside = path + u'/';
    m_entries.removeIf([&](const auto &it) { return it.key() == path || it.key().startsWith(inside); });
    return ok();
}

} // namespace talvo::dev
