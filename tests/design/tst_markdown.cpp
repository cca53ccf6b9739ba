#include "emoji.h"
#include "fonts.h"
#include "markdown.h"
#include "viewtesting.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QMap>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <array>
#include <sys/inotify.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)

using namespace talvo;
using namespace talvo::markdown;
using namespace talvo::test;
using Kind = Block::Kind;

namespace {

Block para(const QString &t)
{
    return {Kind::Paragraph, t, {}};
}
Block heading(const QString &t)
{
    return {Kind::Heading, t, {}};
}
Block bullet(const QString &t)
{
    return {Kind::Bullet, t, {}};
}
Block numbered(const QString &l, const QString &t)
{
    return {Kind::Numbered, t, l};
}
Block code(const QString &t)
{
    return {Kind::Code, t, {}};
}

Run plain(const QString &t)
{
    Run r;
    r.text = t;
    return r;
}
Run strong(const QString &t)
{
    Run r = plain(t);
    r.strong = true;
    return r;
}
Run em(const QString &t)
{
    Run r = plain(t);
    r.emphasis = true;
    return r;
}
Run mono(const QString &t)
{
    Run r = plain(t);
    r.code = true;
    return r;
}
Run linkRun(const QString &t, const QString &href)
{
    Run r = plain(t);
    r.link = href;
    return r;
}

class RecordingOpener : public LinkOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// What a laid-out document shows: a line each, with its place, its height,
// the glyphs it draws (in which face, where) and its text in pieces of one
// format, then the code boxes. What takes no room at a line's end does not count
// (nor whether a line separator or the start of another text block ends it).
QStringList rendering(QTextDocument *doc)
{
    QStringList out;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QPointF at = layout->blockBoundingRect(b).topLeft();
        const QTextLayout *lines = b.layout();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            int end = line.textStart() + line.textLength();
            while (end > line.textStart() && QStringLiteral(" \u200B\u2028").contains(b.text().at(end - 1)))
                --end;
            QString entry =
                QStringLiteral("%1,%2 h%3").arg(at.x() + line.x()).arg(at.y() + line.y()).arg(line.height());
            // The glyphs drawn, in which face and where.
            if (end > line.textStart()) {
                QString face;
                for (const QGlyphRun &run : line.glyphRuns(line.textStart(), end - line.textStart())) {
                    if (run.rawFont().familyName() != face) {
                        face = run.rawFont().familyName();
                        entry += QStringLiteral(" ") + face + QLatin1Char(':');
                    }
                    const QList<quint32> glyphs = run.glyphIndexes();
                    const QList<QPointF> places = run.positions();
                    for (qsizetype g = 0; g < glyphs.size(); ++g)
                        entry += QStringLiteral(" %1@%2").arg(glyphs.at(g)).arg(places.at(g).x());
                }
            }
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const int from = std::max(f.position() - b.position(), line.textStart());
                const int to = std::min(f.position() + f.length() - b.position(), end);
                if (from >= to)
                    continue;
                const QTextCharFormat cf = f.charFormat();
                entry +=
                    QStringLiteral(" [%1|%2 w%3 i%4 s%5 %6]")
                        .arg(b.text().mid(from, to - from), cf.fontFamilies().toStringList().join(QLatin1Char(',')))
                        .arg(cf.fontWeight())
                        .arg(cf.fontItalic())
                        .arg(int(cf.fontStyleStrategy()))
                        .arg(cf.anchorHref());
            }
            out << entry;
        }
    }
    for (const QRectF &r : codeBoxes(doc))
        out << QStringLiteral("box %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    return out;
}

// The tests' fallback face (tests/testsupport/fonts) draws the bold
// mathematical letters, which no other face the tests see has, with lines
// taller than Inter's: text with them takes its ascent and descent from a
// fallback face, as text on a desktop with many faces does.
const QString fallbackLetter = QStringLiteral("\U0001D400");
const QString fallbackFace = QStringLiteral("Talvo Test Fallback");

// The families that draw a text in the body style, sorted.
QStringList facesDrawing(const QString &text)
{
    QTextLayout layout(text, TypeStyle::body.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun &run : layout.glyphRuns())
        faces << run.rawFont().familyName();
    faces.sort();
    faces.removeDuplicates();
    return faces;
}

// A document as a TextEdit 300 wide lays it out.
struct Document {
    QTextDocument doc;
    explicit Document(qreal width = 300)
    {
        doc.setDocumentMargin(0);
        doc.setDefaultFont(TypeStyle::body.font());
        doc.setTextWidth(width);
    }
};

// Selects the whole of a text item in its window, made active, and presses
// Copy. Returns whether the window became active.
bool copyAll(QQuickView &view, QQuickItem *edit)
{
    view.requestActivate();
    if (!QTest::qWaitForWindowActive(&view))
        return false;
    edit->forceActiveFocus();
    QMetaObject::invokeMethod(edit, "selectAll");
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    return true;
}

// The rendering of one fill of `source` at `width`.
QStringList renderedOnce(const QString &source, const Style &style, qreal width = 300)
{
    Document fresh(width);
    fillDocument(&fresh.doc, parseBlocks(source), style);
    return rendering(&fresh.doc);
}

// How many characters the text blocks an edit of the document touched hold:
// what the edit makes the document lay out again.
struct TouchedText {
    QTextDocument *doc;
    QList<std::pair<int, int>> changes;
    explicit TouchedText(QTextDocument *d) : doc(d)
    {
        QObject::connect(doc, &QTextDocument::contentsChange, doc, [this](int from, int, int added) {
            changes.append({from, added});
        });
    }
    int take()
    {
        int chars = 0;
        for (const auto &[from, added] : std::as_const(changes)) {
            QTextBlock b = doc->findBlock(from);
            const QTextBlock end = doc->findBlock(from + added).next();
            for (; b.isValid() && b != end; b = b.next())
                chars += b.length();
        }
        changes.clear();
        return chars;
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<talvo::markdown::Block>)
Q_DECLARE_METATYPE(QList<talvo::markdown::Run>)

namespace QTest {
template<>
char *toString(const QList<talvo::markdown::Block> &blocks)
{
    QStringList parts;
    for (const auto &b : blocks)
        parts << QStringLiteral("%1[%2|%3]").arg(int(b.kind)).arg(b.label, b.text);
    return qstrdup(parts.join(QStringLiteral(", ")).toUtf8().constData());
}
template<>
char *toString(const QList<talvo::markdown::Run> &runs)
{
    QStringList parts;
    for (const auto &r : runs)
        parts << QStringLiteral("{%1 s%2 e%3 c%4 x%5 %6}")
                     .arg(r.text)
                     .arg(r.strong)
                     .arg(r.emphasis)
                     .arg(r.code)
                     .arg(r.strike)
                     .arg(r.link);
    return qstrdup(parts.join(QStringLiteral(", ")).toUtf8().constData());
}
} // namespace QTest

class TestMarkdown : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void blocks_data();
    void blocks();
    void inlineRuns_data();
    void inlineRuns();
    void linkSchemes_data();
    void linkSchemes();
    void documentFormats();
    void hostileInput_data();
    void hostileInput();
    void incrementalFill_data();
    void incrementalFill();
    void streamedFillsMatchOneFill_data();
    void streamedFillsMatchOneFill();
    void longBlockStreams_data();
    void longBlockStreams();
    void streamedTextInView();
    void longRunsWrapAnywhere_data();
    void longRunsWrapAnywhere();
    void longWordInView();
    void longTextDrawsWhereverScrolled();
    void viewShowsBlocksAndOpensLinks();
    void accessibleNameIsWhatShows_data();
    void accessibleNameIsWhatShows();
    void emojiDrawInColour();
    void emojiSequencesUseEmojiFace_data();
    void emojiSequencesUseEmojiFace();
    void emojiRichText_data();
    void emojiRichText();
    void plainMessageTextSitsLikePlainText();
    void plainMessageTextNeverReadsTextAsMarkup();
    void screenshot();
};

void TestMarkdown::initTestCase()
{
    loadFonts();
}

void TestMarkdown::blocks_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<Block>>("expected");
    QTest::newRow("empty") << "" << QList<Block>{};
    QTest::newRow("blank lines only") << "\n  \n\t\n" << QList<Block>{};
    QTest::newRow("two lines one paragraph") << "  one  \ntwo" << QList<Block>{para("one\ntwo")};
    QTest::newRow("blank line splits") << "one\n\ntwo" << QList<Block>{para("one"), para("two")};
    QTest::newRow("heading") << "# Title" << QList<Block>{heading("Title")};
    QTest::newRow("heading level 6 ends paragraph") << "text\n###### Six" << QList<Block>{para("text"), heading("Six")};
    QTest::newRow("no space after hash") << "#Title" << QList<Block>{para("#Title")};
    QTest::newRow("seven hashes") << "####### Title" << QList<Block>{para("####### Title")};
    QTest::newRow("indented bullet") << "   - item" << QList<Block>{bullet("item")};
    QTest::newRow("bullets * and +") << "* a\n+ b" << QList<Block>{bullet("a"), bullet("b")};
    QTest::newRow("bold start stays paragraph") << "**bold** text" << QList<Block>{para("**bold** text")};
    QTest::newRow("numbered with paren") << "1) first" << QList<Block>{numbered("1.", "first")};
    QTest::newRow("numbered three digits") << "123. x" << QList<Block>{numbered("123.", "x")};
    QTest::newRow("four digits is paragraph") << "2024. year" << QList<Block>{para("2024. year")};
    QTest::newRow("fenced code") << "Intro\n```swift\nlet a = 1\n    indented\n```\nafter"
                                 << QList<Block>{para("Intro"), code("let a = 1\n    indented"), para("after")};
    QTest::newRow("fence keeps blanks and markup")
        << "```\n# not a heading\n\n- not a bullet\n```" << QList<Block>{code("# not a heading\n\n- not a bullet")};
    QTest::newRow("open fence at end") << "text\n```" << QList<Block>{para("text"), code("")};
    QTest::newRow("unclosed fence takes rest") << "```\na\n\nb" << QList<Block>{code("a\n\nb")};
    QTest::newRow("indented fence") << "  ```py\nx\n  ``` trailing" << QList<Block>{code("x")};
    QTest::newRow("mixed") << "# H\npara\n- b\n2. n\n\nend"
                           << QList<Block>{heading("H"), para("para"), bullet("b"), numbered("2.", "n"), para("end")};
    QTest::newRow("hyphen alone is paragraph") << "-" << QList<Block>{para("-")};
    QTest::newRow("crlf line endings") << "# H\r\ntext\r\n- b\r\n```\r\nc\r\n```\r\n"
                                       << QList<Block>{heading("H"), para("text"), bullet("b"), code("c")};
}

void TestMarkdown::blocks()
{
    QFETCH(QString, source);
    QFETCH(QList<Block>, expected);
    QCOMPARE(parseBlocks(source), expected);
}

void TestMarkdown::inlineRuns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Run>>("expected");
    QTest::newRow("plain") << "hello  world" << QList<Run>{plain("hello  world")};
    QTest::newRow("strong and emphasis") << "a **b** *c*" << QList<Run>{plain("a "), strong("b"), plain(" "), em("c")};
    QTest::newRow("inline code") << "run `ls -l` now" << QList<Run>{plain("run "), mono("ls -l"), plain(" now")};
    QTest::newRow("line feed kept") << "one\ntwo" << QList<Run>{plain("one\ntwo")};
    QTest::newRow("http link") << "[site](https://example.com/a)"
                               << QList<Run>{linkRun("site", "https://example.com/a")};
    QTest::newRow("capital scheme") << "[x](HTTPS://EXAMPLE.COM)" << QList<Run>{linkRun("x", "HTTPS://EXAMPLE.COM")};
    QTest::newRow("mailto") << "[mail](mailto:a@b.example)" << QList<Run>{linkRun("mail", "mailto:a@b.example")};
    QTest::newRow("javascript dropped") << "[click](javascript:alert(1))" << QList<Run>{plain("click")};
    QTest::newRow("no scheme dropped") << "[rel](/path/x)" << QList<Run>{plain("rel")};
    QTest::newRow("file dropped") << "[f](file:///etc/passwd)" << QList<Run>{plain("f")};
    QTest::newRow("autolink") << "<https://example.com>"
                              << QList<Run>{linkRun("https://example.com", "https://example.com")};
    QTest::newRow("raw html is text") << "<b>bold</b> & <img src=x onerror=y>"
                                      << QList<Run>{plain("<b>bold</b> & <img src=x onerror=y>")};
    QTest::newRow("image shows alt") << "see ![a cat](https://example.com/c.png)" << QList<Run>{plain("see a cat")};
    QTest::newRow("entities decoded") << "&amp; &lt;b&gt; &#x41;" << QList<Run>{plain("& <b> A")};
    QTest::newRow("every named entity") << "&hearts; &eacute; &rarr; &NotEqualTilde; &bogus;"
                                        << QList<Run>{
                                               plain(QStringLiteral("\u2665 \u00e9 \u2192 \u2242\u0338 &bogus;"))};
    QTest::newRow("heading-like line inside") << "a\n# b" << QList<Run>{plain("a\n# b")};
    QTest::newRow("list-like lines inside") << "x\n- y\n1. z\n> q" << QList<Run>{plain("x\n- y\n1. z\n> q")};
    QTest::newRow("setext underline stays text") << "Title\n===" << QList<Run>{plain("Title\n===")};
    QTest::newRow("reference definition stays text")
        << "[a]: https://x.example" << QList<Run>{plain("[a]: https://x.example")};
    QTest::newRow("image without alt text") << "![](https://example.com/c.png)" << QList<Run>{};
    QTest::newRow("link without text") << "[](https://example.com)" << QList<Run>{};
    QTest::newRow("unclosed markup") << "**open `tick" << QList<Run>{plain("**open `tick")};
}

void TestMarkdown::inlineRuns()
{
    QFETCH(QString, text);
    QFETCH(QList<Run>, expected);
    QCOMPARE(parseInline(text), expected);
}

void TestMarkdown::linkSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("http") << "http://a.example" << true;
    QTest::newRow("https caps") << "HTTPS://a.example" << true;
    QTest::newRow("mailto") << "mailto:x@y.example" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("javascript caps") << "JavaScript:alert(1)" << false;
    QTest::newRow("data") << "data:text/html,hi" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("relative") << "/x" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMarkdown::linkSchemes()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(isAllowedLink(url), allowed);
    RecordingOpener opener;
    LinkOpener::setCurrent(&opener);
    MarkdownLayout layout;
    QCOMPARE(layout.openLink(url), allowed);
    QCOMPARE(opener.opened.size(), allowed ? 1 : 0);
    LinkOpener::setCurrent(nullptr);
}

void TestMarkdown::documentFormats()
{
    MarkdownLayout layout;
    layout.setSource(QStringLiteral("# Head `code`\nA **b** <b>x</b> & [j](javascript:x) [ok](https://ok.example)\n- "
                                    "item\n```\nk < 1\n  & <i>\n```"));
    QCOMPARE(layout.blockCount(), 4);
    QTextDocument doc;
    doc.setDocumentMargin(0); // as in a TextEdit
    doc.setTextWidth(400);
    layout.fillDocument(&doc);
    const QString plainText = doc.toPlainText();
    QVERIFY2(plainText.contains(QStringLiteral("A b <b>x</b> & j ok")), qPrintable(plainText));
    QVERIFY(plainText.contains(QStringLiteral("\u2022\titem")));
    QVERIFY2(plainText.contains(QStringLiteral("k < 1\n  & <i>")), qPrintable(plainText));

    // Walk the fragments and check their formats.
    bool sawMonoInHeading = false, sawMediumHeading = false, sawStrong = false, sawSafeLink = false, sawBadLink = false;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat cf = f.charFormat();
            if (b.blockNumber() == 0 && f.text() == QStringLiteral("code"))
                sawMonoInHeading = cf.fontFamilies().toStringList().value(0) == monoFamily() &&
                                   cf.property(QTextFormat::FontPixelSize).toInt() == 14 &&
                                   cf.fontWeight() == QFont::Normal;
            if (b.blockNumber() == 0 && f.text().startsWith(QStringLiteral("Head")))
                sawMediumHeading = cf.fontWeight() == QFont::Medium;
            if (f.text() == QStringLiteral("b"))
                sawStrong = cf.fontWeight() == QFont::Medium;
            if (f.text() == QStringLiteral("ok"))
                sawSafeLink =
                    cf.isAnchor() && cf.anchorHref() == QStringLiteral("https://ok.example") && cf.fontUnderline();
            if (f.text().contains(QStringLiteral("j")) && cf.isAnchor())
                sawBadLink = true;
        }
    }
    QVERIFY(sawMonoInHeading);
    QVERIFY(sawMediumHeading);
    QVERIFY(sawStrong);
    QVERIFY(sawSafeLink);
    QVERIFY(!sawBadLink);

    // The code block is one padded frame, last in the document, and nothing
    // after it takes room.
    const QList<QRectF> boxes = codeBoxes(&doc);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().height() > 2 * 16);
    QVERIFY2(doc.size().height() - boxes.first().bottom() < 2,
             qPrintable(QString::number(doc.size().height() - boxes.first().bottom())));

    // The first characters of a text are shaped; very long texts skip
    // OpenType shaping from the first white space after them on. Runs of one
    // format end every few thousand characters, at white space or a break
    // hint.
    QCOMPARE(layout.style().shapedLength, longTextLength);
    layout.setSource(QStringLiteral("word ").repeated(int(longTextLength / 5) + 10));
    layout.fillDocument(&doc);
    QCOMPARE(doc.blockCount(), 1);
    const auto fragments = [&doc] {
        QList<QTextFragment> out;
        for (auto it = doc.begin().begin(); !it.atEnd(); ++it)
            out.append(it.fragment());
        return out;
    };
    const auto unshapedFrom = [](const QList<QTextFragment> &list) {
        for (const QTextFragment &f : list)
            if (f.charFormat().fontStyleStrategy() & QFont::PreferNoShaping)
                return f.position();
        return -1;
    };
    QList<QTextFragment> runs = fragments();
    QVERIFY(unshapedFrom(runs) >= longTextLength);
    QVERIFY(unshapedFrom(runs) < longTextLength + 5);
    QVERIFY(runs.constLast().charFormat().fontStyleStrategy() & QFont::PreferNoShaping);
    QCOMPARE(runs.constFirst().text(), QStringLiteral("word ").repeated(int(shapingRunLength / 5)) + "word");
    for (const QTextFragment &f : std::as_const(runs))
        QVERIFY2(f.length() <= shapingRunLength + 5, qPrintable(QString::number(f.length())));
    // In a word with no white space, from the first break hint after them on.
    layout.setSource(QStringLiteral("0123456789abcdef").repeated(int(longTextLength / 16) + 10));
    layout.fillDocument(&doc);
    runs = fragments();
    QVERIFY(unshapedFrom(runs) >= longTextLength);
    QVERIFY(unshapedFrom(runs) < longTextLength * 2);
    QVERIFY(runs.constLast().charFormat().fontStyleStrategy() & QFont::PreferNoShaping);
    for (const QTextFragment &f : std::as_const(runs))
        QVERIFY2(f.length() <= shapingRunLength + 10, qPrintable(QString::number(f.length())));

    // A source that starts with code: nothing above the box.
    layout.setSource(QStringLiteral("```\nx\n```\nafter"));
    layout.fillDocument(&doc);
    const QList<QRectF> first = codeBoxes(&doc);
    QCOMPARE(first.size(), 1);
    QVERIFY2(first.first().top() < 2, qPrintable(QString::number(first.first().top())));
    QVERIFY(doc.toPlainText().endsWith(QStringLiteral("after")));
}

void TestMarkdown::hostileInput_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("nul") << QString(QChar(0)) + QStringLiteral("a\u0000b");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("x");
    QTest::newRow("deep brackets") << QStringLiteral("[").repeated(2000) + QStringLiteral("x") +
                                          QStringLiteral("](y)").repeated(2000);
    QTest::newRow("many stars") << QStringLiteral("*").repeated(5000) + QStringLiteral("a");
    QTest::newRow("backticks") << QStringLiteral("`").repeated(3000);
    QTest::newRow("angle autolink js") << QStringLiteral("<javascript:alert(1)>");
    QTest::newRow("entity-hidden scheme") << QStringLiteral("[x](javascript&#58;alert(1))");
    QTest::newRow("crlf") << QStringLiteral("a\r\n- b\r\n```\r\nc\r\n```\r\n");
    QTest::newRow("bidi override") << QStringLiteral("\u202e# evil\n[\u202ehttps](https://x.example)");
    QTest::newRow("huge line") << QStringLiteral("word ").repeated(20000);
}

void TestMarkdown::hostileInput()
{
    QFETCH(QString, source);
    MarkdownLayout layout;
    layout.setSource(source);
    QTextDocument doc;
    doc.setTextWidth(300);
    layout.fillDocument(&doc);
    QVERIFY(doc.size().height() >= 0);
    // No link survives unless it is http, https or mailto.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                QVERIFY(isAllowedLink(it.fragment().charFormat().anchorHref()));
}

// A document filled again and again as its source changes ends up as one
// filled afresh with the last source, and blocks before the first change are
// kept as they were.
void TestMarkdown::incrementalFill_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QList<int>>("kept"); // blocks kept by each fill after the first
    QTest::newRow("a paragraph grows") << QStringList{"Hel", "Hello wor", "Hello world."} << QList<int>{0, 0};
    QTest::newRow("a reply streams block after block")
        << QStringList{"# Plan", "# Plan\nFirst", "# Plan\nFirst step\n- a", "# Plan\nFirst step\n- a\n- b **bold**",
                       "# Plan\nFirst step\n- a\n- b **bold**\n\n1. one"}
        << QList<int>{1, 1, 3, 4};
    QTest::newRow("a fence opens, fills and closes")
        << QStringList{"Run\n```", "Run\n```\nmake", "Run\n```\nmake\nmake install\n```",
                       "Run\n```\nmake\nmake install\n```\nDone."}
        << QList<int>{1, 1, 2};
    QTest::newRow("a code block first") << QStringList{"```\nx", "```\nx\n```", "```\nx\n```\nafter",
                                                       "```\nx\n```\nafter\n```\ny\n```"}
                                        << QList<int>{1, 1, 2};
    QTest::newRow("an early block changes")
        << QStringList{"a\n\nb\n\nc", "a\n\nB\n\nc", "A\n\nB\n\nc"} << QList<int>{1, 0};
    QTest::newRow("blocks go away") << QStringList{"a\n\nb\n\n```\nc\n```", "a\n\nb", "a", ""} << QList<int>{2, 1, 0};
    QTest::newRow("same source again") << QStringList{"a\n- b", "a\n- b"} << QList<int>{2};
    QTest::newRow("a paragraph turns into a bullet") << QStringList{"x\n\n-", "x\n\n- y"} << QList<int>{1};
    QTest::newRow("an empty heading, then text grows") << QStringList{"#\r\r\r\nb", "#\r\r\r\nbx"} << QList<int>{1};
}

void TestMarkdown::incrementalFill()
{
    QFETCH(QStringList, sources);
    QFETCH(QList<int>, kept);
    MarkdownLayout layout;
    DocumentFiller filler;
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setTextWidth(300);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        layout.setSource(sources.at(i));
        const qsizetype keep = filler.fill(&doc, layout.blocks(), layout.style());
        if (i > 0)
            QCOMPARE(int(keep), kept.at(i - 1));
        QTextDocument fresh;
        fresh.setDocumentMargin(0);
        fresh.setTextWidth(300);
        layout.fillDocument(&fresh);
        QCOMPARE(doc.toHtml(), fresh.toHtml());
        QCOMPARE(doc.size(), fresh.size());
        QCOMPARE(codeBoxes(&doc), codeBoxes(&fresh));
    }
    // Edited by someone else, the document is filled afresh.
    QTextCursor(&doc).insertText(QStringLiteral("stray"));
    layout.setSource(sources.last() + QStringLiteral("!"));
    QCOMPARE(int(filler.fill(&doc, layout.blocks(), layout.style())), 0);
    QVERIFY(!doc.toPlainText().contains(QStringLiteral("stray")));
}

// Random replies cut at random places, each filled step by step: every step
// shows what one fill of the text so far shows. Text blocks are split and
// shaping stops after a few characters here, so that every way of growing
// meets a split and the end of shaping.
void TestMarkdown::streamedFillsMatchOneFill_data()
{
    QTest::addColumn<QStringList>("tokens");
    const QStringList markup = {
        QStringLiteral("\n"),
        QStringLiteral("\n\n"),
        QStringLiteral("\r"),
        QStringLiteral("# "),
        QStringLiteral("#"),
        QStringLiteral("- "),
        QStringLiteral("1. "),
        QStringLiteral("12) "),
        QStringLiteral("```"),
        QStringLiteral("```\n"),
        QStringLiteral("**"),
        QStringLiteral("*"),
        QStringLiteral("`"),
        QStringLiteral("&amp;"),
        QStringLiteral("<b>"),
        QStringLiteral("\u2764\uFE0F"),
        QStringLiteral("1\uFE0F\u20E3"),
        QStringLiteral("\U0001F469\u200D\U0001F4BB"),
        QStringLiteral(" "),
        QStringLiteral(", "),
        QStringLiteral("12 "),
        QStringLiteral("0123456789abcdef"),
        QStringLiteral("word "),
        QStringLiteral("x"),
    };
    QTest::newRow("left to right") << markup + QStringList{QStringLiteral("\t"),
                                                           QStringLiteral("[a](https://b.example)"),
                                                           QStringLiteral("[j](javascript:x)"),
                                                           QStringLiteral("a-long-hyphenated-word "),
                                                           QStringLiteral("\u4F60\u597D\u4E16\u754C")};
    // No tabs here: Qt lays a line with a tab among right-to-left text out
    // differently once another block of the document was laid out again.
    QTest::newRow("a fallback face") << markup + QStringList{fallbackLetter, fallbackLetter + QStringLiteral("word "),
                                                             QStringLiteral("a") + fallbackLetter};
    QTest::newRow("both directions") << markup + QStringList{QStringLiteral("\u05E9\u05DC\u05D5\u05DD "),
                                                             QStringLiteral("\u0645\u0631\u062D\u0628\u0627 "),
                                                             QStringLiteral("\u0661\u0662 "), QStringLiteral("\u05D0"),
                                                             QStringLiteral("\u202E")};
}

void TestMarkdown::streamedFillsMatchOneFill()
{
    QFETCH(QStringList, tokens);
    if (tokens.contains(fallbackLetter))
        QCOMPARE(facesDrawing(QStringLiteral("a") + fallbackLetter), (QStringList{interFamily(), fallbackFace}));
    QRandomGenerator random(17);
    MarkdownLayout layout;
    Style style = layout.style();
    style.shapedLength = 40;
    for (int round = 0; round < 80; ++round) {
        QString source;
        const int count = random.bounded(1, 60);
        for (int i = 0; i < count; ++i)
            source += tokens.at(random.bounded(int(tokens.size())));
        if (random.bounded(4) == 0)
            source += QStringLiteral("0123456789abcdef").repeated(random.bounded(10, 40));
        DocumentFiller filler(24);
        Document streamed;
        qsizetype at = 0;
        QStringList steps;
        while (at < source.size()) {
            at = std::min(source.size(), at + random.bounded(1, 12));
            const QString text = source.left(at);
            steps << text;
            filler.fill(&streamed.doc, parseBlocks(text), style);
            const QStringList shown = rendering(&streamed.doc);
            const QStringList once = renderedOnce(text, style);
            if (shown != once) {
                for (const QString &step : std::as_const(steps))
                    qWarning() << "step" << step;
                QCOMPARE(shown, once);
            }
        }
    }
}

// One long block streamed in, a step at a time: each step re-lays out only
// the end of the block (what it touches does not grow with the block), what
// already shows never moves or wraps again (only the last line of the step
// before may change), and the whole ends as one fill of the text shows it.
// Text of both directions is not split (it is laid out whole each step).
void TestMarkdown::longBlockStreams_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("split");
    QString code = QStringLiteral("Here it is:\n```cpp\n");
    for (int i = 0; code.size() < 20000; ++i)
        code += QStringLiteral("    total += entry(%1).size(); // what was read so far\n").arg(i);
    QTest::newRow("a code block") << code << 733 << true;
    QString words;
    for (int i = 0; words.size() < 20000; ++i)
        words += QStringLiteral("streamed %1 words with **strong** and `code` in them, ").arg(i);
    QTest::newRow("a paragraph") << words << 541 << true;
    QTest::newRow("a bullet item") << QStringLiteral("Intro\n\n- ") + words << 613 << true;
    // Words with no markup: Qt shapes text in runs of at most 4096
    // characters, and the pairs of letters here kern.
    QTest::newRow("plain words") << QStringLiteral("WAVY TOWA ").repeated(2000) << 541 << true;
    // No space at all, only break hints every few characters.
    QString hash, letters;
    for (int i = 0; i < 20000; ++i) {
        hash += QLatin1Char("0123456789abcdef"[(i * 7 + i / 16) % 16]);
        letters += QLatin1Char("AVTowaykfLrPY"[(i * 7 + i / 13) % 13]);
    }
    QTest::newRow("a hash") << hash << 659 << true;
    QTest::newRow("a run of letters") << letters << 659 << true;
    QTest::newRow("a repeated pattern") << QStringLiteral("0123456789abcdef").repeated(1250) << 659 << true;
    // An x between digits draws as a multiplication sign: no line break
    // after one becomes a text block break.
    QTest::newRow("x between digits") << QStringLiteral("1234567x").repeated(2500) << 659 << false;
    QTest::newRow("lines of a paragraph")
        << QStringLiteral("line of a paragraph that wraps at the width\n").repeated(400) << 977 << true;
    QTest::newRow("both directions") << QStringLiteral("Start ") +
                                            QStringLiteral("word \u05E9\u05DC\u05D5\u05DD, 12 ").repeated(750)
                                     << 700 << false;
    // Letters from the fallback face come after the text is split, in the
    // run Qt shapes with the text before the split: lines without them keep
    // the height of their own face.
    QTest::newRow("a fallback face after a split")
        << QStringLiteral("word ").repeated(420) + (fallbackLetter + QStringLiteral("word ")).repeated(10) << 2073
        << true;
}

void TestMarkdown::longBlockStreams()
{
    QFETCH(QString, source);
    QFETCH(int, step);
    QFETCH(bool, split);
    if (source.contains(fallbackLetter))
        QCOMPARE(facesDrawing(QStringLiteral("a") + fallbackLetter), (QStringList{interFamily(), fallbackFace}));
    MarkdownLayout layout;
    DocumentFiller filler;
    Document streamed;
    TouchedText touched(&streamed.doc);
    QStringList before;
    int mostTouched = 0;
    for (qsizetype at = step; at < source.size() + step; at += step) {
        layout.setSource(source.left(at));
        filler.fill(&streamed.doc, layout.blocks(), layout.style());
        const QStringList shown = rendering(&streamed.doc);
        if (at > qsizetype{8} * step)
            mostTouched = std::max(mostTouched, touched.take());
        touched.take();
        // Everything before the last line of text shown before stays as it
        // was.
        qsizetype last = before.size() - 1;
        while (last > 0 && !before.at(last).contains(QLatin1String(" [")))
            --last;
        for (qsizetype i = 0; i < last; ++i)
            QCOMPARE(shown.value(i), before.at(i));
        before = shown;
    }
    QCOMPARE(before, renderedOnce(source, layout.style()));
    if (split)
        QVERIFY2(mostTouched < 3 * chunkLength + qsizetype{2} * step, qPrintable(QString::number(mostTouched)));
}

// A long reply streamed into the view: copying and the accessible name give
// its text as it came (no line breaks where the text was split for speed),
// and when the width changes its lines wrap as one fill at that width does.
void TestMarkdown::streamedTextInView()
{
    QQuickView view;
    view.setColor(Qt::white);
    QVERIFY(loadQml(view, "Rectangle { color: 'white'; width: 300; height: 400\n"
                          "  MarkdownText { id: md; objectName: 'md'; width: parent.width } }"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *md = findItem(view.rootObject(), QStringLiteral("md"));
    auto *edit = findItem(view.rootObject(), QStringLiteral("markdownText"));
    QTextDocument *doc = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    const QStringList pool = {QStringLiteral("a"),    QStringLiteral("reply"), QStringLiteral("streams"),
                              QStringLiteral("in"),   QStringLiteral("word"),  QStringLiteral("by"),
                              QStringLiteral("words")};
    QString words = QStringLiteral("Start");
    for (int i = 0; words.size() < 3 * chunkLength; ++i)
        words += QLatin1Char(' ') + pool.at(i % pool.size());
    for (qsizetype at = 100; at < words.size() + 100; at += 100)
        md->setProperty("source", words.left(at));
    QVERIFY2(doc->blockCount() > 2, "the paragraph was not split");
    QTRY_COMPARE(md->property("renderedText").toString(), words);

    QVERIFY(copyAll(view, edit));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), words);
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        QTRY_COMPARE(clipboard->text(QClipboard::Selection), words);

    MarkdownLayout layout;
    layout.setSource(words);
    view.rootObject()->setWidth(200);
    QTRY_COMPARE(rendering(doc), renderedOnce(words, layout.style(), 200));
    md->setProperty("source", words + QStringLiteral(" and more"));
    QTRY_COMPARE(rendering(doc), renderedOnce(words + QStringLiteral(" and more"), layout.style(), 200));
}

// A run of characters with no break point longer than any line gets break
// hints between grapheme clusters; shorter runs and white space stay as they
// are, and the hints come out again when the text is copied.
void TestMarkdown::longRunsWrapAnywhere_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hinted");
    QTest::newRow("ordinary words") << QStringLiteral("a few words ").repeated(100) << false;
    QTest::newRow("a 199-character word") << QStringLiteral("x").repeated(199) << false;
    QTest::newRow("a 2,000-character word") << QStringLiteral("0123456789abcdef").repeated(125) << true;
    QTest::newRow("words around a long word")
        << QStringLiteral("see ") + QStringLiteral("ab").repeated(300) + QStringLiteral("\nand more") << true;
    QTest::newRow("accented letters") << QStringLiteral("\u00E9\u00AD\u0142\u01C4").repeated(150) << true;
    QTest::newRow("combining marks") << QStringLiteral("e\u0301").repeated(500) << true;
    QTest::newRow("emoji sequences") << QStringLiteral("\U0001F469\u200D\U0001F4BB\U0001F44D\U0001F3FD").repeated(300)
                                     << true;
    QTest::newRow("lone surrogates") << (QString(QChar(0xD800)) + QStringLiteral("a")).repeated(300) << true;
}

void TestMarkdown::longRunsWrapAnywhere()
{
    QFETCH(QString, text);
    QFETCH(bool, hinted);
    const QString out = breakLongRuns(text);
    QCOMPARE(out.contains(QChar(0x200B)), hinted);
    QCOMPARE(withoutBreakHints(out), text);
    // Hints stand only between grapheme clusters, never inside one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype at = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i) == QChar(0x200B)) {
            finder.setPosition(at);
            QVERIFY2(finder.isAtBoundary(), qPrintable(QString::number(at)));
        } else {
            ++at;
        }
    }
    // Between two hints there is never a long stretch.
    qsizetype stretch = 0, longest = 0;
    for (const QChar c : out) {
        stretch = (c == QChar(0x200B) || c.isSpace()) ? 0 : stretch + 1;
        longest = std::max(longest, stretch);
    }
    QVERIFY2(longest < 200, qPrintable(QString::number(longest)));
}

// A 20,000-character word wraps at the view's width, every line full but the
// last, and copying its selection gives back the word as it came.
void TestMarkdown::longWordInView()
{
    QQuickView view;
    const QString word = QStringLiteral("0123456789abcdef").repeated(1250);
    QVERIFY(loadQml(view,
                    "Rectangle { property alias source: md.source; color: 'white'; width: 300; height: 200\n"
                    "  MarkdownText { id: md; objectName: 'md'; width: 300 } }",
                    {{QStringLiteral("source"), QStringLiteral("Key: `") + word + QStringLiteral("` ok")}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *md = findItem(view.rootObject(), QStringLiteral("md"));
    auto *edit = findItem(view.rootObject(), QStringLiteral("markdownText"));
    QVERIFY(md->property("contentWidth").toDouble() <= 300);
    QTextDocument *doc = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    const QTextLayout *lines = doc->begin().layout();
    QVERIFY(lines->lineCount() > 100);
    for (int i = 1; i + 1 < lines->lineCount(); ++i)
        QVERIFY2(lines->lineAt(i).naturalTextWidth() > 250, qPrintable(QString::number(i)));

    QVERIFY(copyAll(view, edit));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Key: ") + word + QStringLiteral(" ok"));

    // Where there is a primary selection (X11), the text item puts its
    // selection there as it has it: it comes back without the hints.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    const QString hinted = edit->property("selectedText").toString();
    QVERIFY(hinted.contains(QChar(0x200B)));
    clipboard->setText(hinted, QClipboard::Selection);
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("Key: ") + word + QStringLiteral(" ok"));
}

// A long text draws only what its viewport shows (a change then costs the
// same however long the text is), and scrolling brings the rest in: every
// place it is scrolled to shows text, also after the text grew.
void TestMarkdown::longTextDrawsWhereverScrolled()
{
    QQuickView view;
    view.setColor(Qt::white);
    QString source;
    for (int i = 0; i < 600; ++i)
        source += QStringLiteral("Line %1 of a long reply\n\n").arg(i);
    QVERIFY(loadQml(view,
                    "Rectangle { property alias source: md.source; color: 'white'; width: 300; height: 200\n"
                    "  Flickable { objectName: 'scroll'; anchors.fill: parent; clip: true; contentHeight: md.height\n"
                    "    MarkdownText { id: md; objectName: 'md'; width: 300 } } }",
                    {{QStringLiteral("source"), source}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *scroll = findItem(view.rootObject(), QStringLiteral("scroll"));
    auto *md = findItem(view.rootObject(), QStringLiteral("md"));
    auto *edit = findItem(view.rootObject(), QStringLiteral("markdownText"));
    QVERIFY(edit->flags().testFlag(QQuickItem::ItemObservesViewport));
    QTRY_VERIFY(md->height() > 10000);

    const auto inkedRows = [&] {
        const QImage image = view.grabWindow();
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    const auto scrollTo = [&](qreal y) {
        scroll->setProperty("contentY", y);
        QTest::qWait(50);
    };
    for (const qreal at : {0.0, 0.37, 0.5, 0.99, 0.1}) {
        scrollTo(at * (md->height() - 200));
        QVERIFY2(inkedRows() > 40, qPrintable(QString::number(at)));
    }
    // Grown at its end while the end is in view: the new line shows.
    scrollTo(md->height() - 200);
    md->setProperty("source", source + QStringLiteral("The very last line"));
    QTRY_VERIFY(md->height() > scroll->property("contentHeight").toDouble() - 1);
    scrollTo(md->height() - 200);
    QVERIFY(inkedRows() > 40);

    // A short text draws whole.
    md->setProperty("source", QStringLiteral("Short"));
    QTRY_VERIFY(!edit->flags().testFlag(QQuickItem::ItemObservesViewport));
}

void TestMarkdown::viewShowsBlocksAndOpensLinks()
{
    RecordingOpener opener;
    LinkOpener::setCurrent(&opener);
    QQuickView view;
    view.setColor(Qt::white);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    QVERIFY(loadQml(view,
                    "Rectangle { property alias source: md.source; color: 'white'; width: 400; height: 100\n"
                    "  MarkdownText { id: md; objectName: 'md'; width: 400 } }",
                    {{QStringLiteral("source"),
                      QStringLiteral("Open [our site](https://talvo.example/x) or [bad](javascript:alert(1)) now.")}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *md = findItem(view.rootObject(), QStringLiteral("md"));
    auto *edit = findItem(view.rootObject(), QStringLiteral("markdownText"));
    QVERIFY(edit);
    QCOMPARE(edit->property("color").value<QColor>(), md->property("color").value<QColor>());

    const auto clickAt = [&](const QString &word) {
        auto *doc = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        const int pos = int(doc->toPlainText().indexOf(word)) + 1;
        QRectF r;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, pos));
        const QPointF scene = edit->mapToScene(r.center());
        QTest::mouseClick(&view, Qt::LeftButton, {}, scene.toPoint());
    };
    clickAt(QStringLiteral("bad"));
    QCOMPARE(opener.opened.size(), 0);
    clickAt(QStringLiteral("our site"));
    QCOMPARE(opener.opened.size(), 1);
    QCOMPARE(opener.opened.first(), QUrl(QStringLiteral("https://talvo.example/x")));
    LinkOpener::setCurrent(nullptr);

    // A short text: the natural width is the text's, not the offered width.
    // A reply that streams in: a fence opened so far shows as code at once.
    md->setProperty("source", QStringLiteral("Working on it"));
    auto *doc = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    QTRY_COMPARE(doc->toPlainText(), QStringLiteral("Working on it"));
    md->setProperty("source", QStringLiteral("Working on it\n```\nmake"));
    QTRY_COMPARE(doc->toPlainText().trimmed(), QStringLiteral("Working on it\nmake"));
    QTRY_COMPARE(md->property("blockCount").toInt(), 2);
    QCOMPARE(findItem(view.rootObject(), QStringLiteral("markdownCodeBox")) != nullptr, true);
    md->setProperty("source",
                    QStringLiteral("Open [our site](https://talvo.example/x) or [bad](javascript:alert(1)) now."));
    QTRY_VERIFY(findItem(view.rootObject(), QStringLiteral("markdownCodeBox")) == nullptr);

    const double longWidth = md->property("contentWidth").toDouble();
    QVERIFY(longWidth > 150 && longWidth <= 400);
    md->setProperty("source", QStringLiteral("Hi"));
    QTRY_VERIFY(md->property("contentWidth").toDouble() > 0);
    QTRY_VERIFY2(md->property("contentWidth").toDouble() < 40, qPrintable(md->property("contentWidth").toString()));
    md->setProperty("source", QString());
    QTRY_COMPARE(md->implicitHeight(), 0.0);
}

void TestMarkdown::accessibleNameIsWhatShows_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::newRow("inline markup") << "Use **code** `SAVE10` at [the shop](https://shop.example) *today*"
                                   << "Use code SAVE10 at the shop today";
    QTest::newRow("blocks") << "# Plan\n- pack\n2) go\n\n```sh\nls -l\n```\nDone."
                            << QStringLiteral("Plan\n\u2022 pack\n2. go\nls -l\nDone.");
    QTest::newRow("escaped markers") << "2 \\* 3 and a ``` inside"
                                     << "2 * 3 and a ``` inside";
    QTest::newRow("empty") << ""
                           << "";
    const QString word = QStringLiteral("0123456789abcdef").repeated(40);
    QTest::newRow("word longer than a line") << "Key: " + word << "Key: " + word;
}

// A screen reader reads what the text shows, never the Markdown source.
void TestMarkdown::accessibleNameIsWhatShows()
{
    QFETCH(QString, source);
    QFETCH(QString, name);
    QQuickView view;
    QVERIFY(loadQml(view,
                    "Column { property alias source: md.source; width: 400\n"
                    "  MarkdownText { id: md; objectName: 'md'; width: 400 }\n"
                    "  Bubble { objectName: 'bubble'; width: 400; text: md.source } }",
                    {{QStringLiteral("source"), source}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const char *name_ : {"md", "bubble"}) {
        QQuickItem *item = findItem(view.rootObject(), QLatin1String(name_));
        QVERIFY(item);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        QVERIFY(accessible);
        QTRY_COMPARE(accessible->text(QAccessible::Name), name);
    }
}

// Inter has no emoji; they come from the colour emoji face, in colour, in
// plain texts and in Markdown alike.
void TestMarkdown::emojiDrawInColour()
{
    QVERIFY(QFont::substitutes(interFamily()).contains(emojiFamily(), Qt::CaseInsensitive));
    QVERIFY2(QFontDatabase::families().contains(emojiFamily()), "fonts-noto-color-emoji is not installed");
    QQuickView view;
    view.setColor(Qt::white);
    QVERIFY(loadQml(view, "Column { width: 300; spacing: 8\n"
                          "  TalvoText { objectName: 'plain'; text: '\\u{1F600} \\u{1F389}' }\n"
                          "  MarkdownText { objectName: 'md'; width: 300; source: 'Done **\\u{1F44D}**' }\n"
                          "  MarkdownText { objectName: 'sequences'; width: 300\n"
                          "    source: 'Yes \\u2764\\uFE0F \\u2600\\uFE0F 1\\uFE0F\\u20E3 **#\\uFE0F\\u20E3** 5\\u20E3 "
                          "7\\u20E3\\uFE0F \\u2764\\uFE0F\\u200D\\u{1F525} \\u{1F3F3}\\uFE0F\\u200D\\u{1F308} "
                          "\\u{1F468}\\u200D\\u{1F469}\\u200D\\u{1F467}' }\n"
                          "  TalvoText { objectName: 'none'; text: 'No emoji here' } }"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(50);
    const QImage image = view.grabWindow();
    QVERIFY(image.save(outputDir() + QStringLiteral("/emoji.png")));
    // Pixels whose channels differ a lot: ink is grey, emoji are not.
    const auto coloured = [&](const char *name) {
        QQuickItem *item = findItem(view.rootObject(), QLatin1String(name));
        const qreal dpr = view.effectiveDevicePixelRatio();
        const QRect area =
            QRectF(item->mapToScene(QPointF(0, 0)) * dpr, item->size() * dpr).toAlignedRect() & image.rect();
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
            }
        return n;
    };
    QVERIFY2(coloured("plain") > 50, qPrintable(QString::number(coloured("plain"))));
    QVERIFY2(coloured("md") > 25, qPrintable(QString::number(coloured("md"))));
    // Inter has a black glyph for a heart, a sun and each digit: with the
    // emoji presentation selector or the keycap mark they are emoji.
    QVERIFY2(coloured("sequences") > 100, qPrintable(QString::number(coloured("sequences"))));
    QCOMPARE(coloured("none"), 0);
}

// Emoji presentation sequences are drawn from the colour emoji face, the
// characters around them from their own, in every kind of block.
void TestMarkdown::emojiSequencesUseEmojiFace_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("glyphs");
    QTest::newRow("heart") << QStringLiteral("I \u2764\uFE0F it") << QStringLiteral("\u2764\uFE0F") << 1;
    QTest::newRow("sun in a heading") << QStringLiteral("# Sunny \u2600\uFE0F day") << QStringLiteral("\u2600\uFE0F")
                                      << 1;
    QTest::newRow("keycap in a bullet") << QStringLiteral("- step 1\uFE0F\u20E3 first")
                                        << QStringLiteral("1\uFE0F\u20E3") << 1;
    QTest::newRow("keycap without the selector")
        << QStringLiteral("press 5\u20E3 now") << QStringLiteral("5\u20E3") << 1;
    QTest::newRow("strong keycap") << QStringLiteral("Hot **#\uFE0F\u20E3** here") << QStringLiteral("#\uFE0F\u20E3")
                                   << 1;
    QTest::newRow("two in a row in code")
        << QStringLiteral("`a\u2764\uFE0F\u2600\uFE0Fb`") << QStringLiteral("\u2764\uFE0F\u2600\uFE0F") << 2;
    // Emoji joined into one picture: the whole cluster is one.
    QTest::newRow("heart on fire") << QStringLiteral("Hot \u2764\uFE0F\u200D\U0001F525 take")
                                   << QStringLiteral("\u2764\uFE0F\u200D\U0001F525") << 1;
    QTest::newRow("rainbow flag in a bullet") << QStringLiteral("- a \U0001F3F3\uFE0F\u200D\U0001F308 flag")
                                              << QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308") << 1;
    QTest::newRow("two selectors, strong") << QStringLiteral("See **\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F** here")
                                           << QStringLiteral("\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F") << 1;
    QTest::newRow("keycap, selector after the mark")
        << QStringLiteral("press 7\u20E3\uFE0F now") << QStringLiteral("7\u20E3\uFE0F") << 1;
}

void TestMarkdown::emojiSequencesUseEmojiFace()
{
    QFETCH(QString, source);
    QFETCH(QString, sequence);
    QFETCH(int, glyphs);
    MarkdownLayout layout;
    layout.setSource(source);
    Document document;
    layout.fillDocument(&document.doc);
    document.doc.size(); // lays it out
    // The faces that draw the characters from `at` on for `length`, and how
    // many glyphs each draws.
    const auto faces = [&](int at, int length) {
        QMap<QString, int> out;
        const QTextBlock b = document.doc.findBlock(at);
        const QTextLine line = b.layout()->lineForTextPosition(at - b.position());
        for (const QGlyphRun &run : line.glyphRuns(at - b.position(), length))
            out[run.rawFont().familyName()] += int(run.glyphIndexes().size());
        return out;
    };
    const int at = int(document.doc.toPlainText().indexOf(sequence.at(0)));
    QVERIFY(at >= 0);
    // Each emoji of the sequence is one glyph of the emoji face; the colour
    // emoji face has no presentation selector, drawn (as nothing) from
    // another.
    for (int i = 0; i < sequence.size(); ++i) {
        const QChar c = document.doc.characterAt(at + i);
        if (c.unicode() != 0xFE0F && !c.isLowSurrogate())
            QCOMPARE(faces(at + i, 1).keys(), QStringList{emojiFamily()});
    }
    QCOMPARE(faces(at, int(sequence.size())).value(emojiFamily()), glyphs);
    // The characters around it keep their own face.
    const QString code = source.contains(QLatin1Char('`')) ? monoFamily() : interFamily();
    QCOMPARE(faces(at - 1, 1).keys(), QStringList{code});
    QCOMPARE(faces(at + int(sequence.size()), 1).keys(), QStringList{code});
    // What the text shows reads as written.
    QVERIFY2(layout.documentText(&document.doc, 0, document.doc.characterCount() - 1).contains(sequence),
             qPrintable(source));
}

namespace {

// What a rich text shows: its text (line breaks as line separators) and,
// apart, the characters drawn from the colour emoji face.
struct RichShown {
    QString text;
    QString emoji;
    int lines = 0;
    bool styled = false; // any bold, italic or underlined character
};

RichShown richShown(const QString &html, const TypeStyle &style, qreal width)
{
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setUseDesignMetrics(true);
    doc.setDefaultFont(style.font());
    doc.setHtml(html);
    if (width > 0)
        doc.setTextWidth(width);
    doc.size(); // lays it out
    RichShown out;
    out.text = doc.toRawText();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        out.lines += b.layout()->lineCount();
        for (auto f = b.begin(); !f.atEnd(); ++f) {
            const QTextCharFormat format = f.fragment().charFormat();
            out.styled =
                out.styled || format.fontWeight() > QFont::Normal || format.fontItalic() || format.fontUnderline();
            if (format.fontFamilies().toStringList().value(0) == emojiFamily())
                out.emoji += f.fragment().text();
        }
    }
    return out;
}

} // namespace

// A plain text with emoji presentation sequences as rich text: the text as
// written, the whole sequences (less their selectors) from the colour emoji
// face, cut with "…" where it is elided; nothing (plain text will do) when
// no whole sequence shows.
void TestMarkdown::emojiRichText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("emoji");
    const QString heart = QStringLiteral("\u2764\uFE0F");
    QTest::newRow("no sequence") << QStringLiteral("Just \U0001F600 words") << 0.0 << 0 << QString() << QString();
    QTest::newRow("a selector after a letter") << QStringLiteral("A\uFE0F only") << 0.0 << 0 << QString() << QString();
    QTest::newRow("tags and entities as written")
        << QStringLiteral("<i>a</i> &lt; %1 \"q\" <br> &#x41;").arg(heart) << 0.0 << 0
        << QStringLiteral("<i>a</i> &lt; \u2764 \"q\" <br> &#x41;") << QStringLiteral("\u2764");
    QTest::newRow("white space and line breaks kept")
        << QStringLiteral("a  b\r\n%1\tc\nd\re ").arg(heart) << 0.0 << 0
        << QStringLiteral("a  b\u2028\u2764\tc\u2028d\u2028e ") << QStringLiteral("\u2764");
    QTest::newRow("keycaps and joined emoji")
        << QStringLiteral("1\uFE0F\u20E3 5\u20E3 \u2764\uFE0F\u200D\U0001F525\U0001F3F3\uFE0F\u200D\U0001F308 "
                          "\U0001F468\u200D\U0001F469\u200D\U0001F467")
        << 0.0 << 0
        << QStringLiteral("1\u20E3 5\u20E3 \u2764\u200D\U0001F525\U0001F3F3\u200D\U0001F308 "
                          "\U0001F468\u200D\U0001F469\u200D\U0001F467")
        << QStringLiteral("1\u20E35\u20E3\u2764\u200D\U0001F525\U0001F3F3\u200D\U0001F308");
    QTest::newRow("frame markers and NUL") << QStringLiteral("\uFDD0%1\uFDD1\u0000").arg(heart) << 0.0 << 0
                                           << QStringLiteral("\uFFFD\u2764\uFFFD\uFFFD") << QStringLiteral("\u2764");
    const QString words = QStringLiteral("one two three four five six seven eight nine ten ").repeated(4);
    QTest::newRow("fits: not elided") << QStringLiteral("Short %1").arg(heart) << 200.0 << 2
                                      << QStringLiteral("Short \u2764") << QStringLiteral("\u2764");
    QTest::newRow("elided") << heart + words << 200.0 << 2 << QString() << QStringLiteral("\u2764");
    QTest::newRow("elided to one line") << heart + words << 200.0 << 1 << QString() << QStringLiteral("\u2764");
    QTest::newRow("elided on a line break") << QStringLiteral("%1 one\ntwo\nthree").arg(heart) << 200.0 << 2
                                            << QStringLiteral("\u2764 one\u2028two\u2026") << QStringLiteral("\u2764");
    QTest::newRow("a sequence only past the cut") << words + heart << 200.0 << 2 << QString() << QString();
    // The last line with "…" fits when measured alone, unwrapped, but not
    // where it shows: the Malayalam letter before it makes the replacement
    // characters Malayalam too, drawn from another face, wider.
    QTest::newRow("elided where it wraps, not where it fits unwrapped")
        << QStringLiteral("\u20E3\u0D20\U0001F3F3;\uFFFD\uFFFD\uFFFD\u0007\uFFFD\uFFFD\uFFFD;\uFFFD\uFFFD\uFFFD\uFFFD;"
                          "\uFFFD\uFFFD")
        << 200.0 << 2 << QString() << QString("*");
    QTest::newRow("a megabyte of hearts") << heart.repeated(512L * 1024) << 200.0 << 2 << QString() << QString("*");
    QTest::newRow("a megabyte of joiners")
        << heart + QString(1024L * 1024, QChar(0x200D)) << 200.0 << 2 << QString() << QString("*");
}

void TestMarkdown::emojiRichText()
{
    QFETCH(QString, text);
    QFETCH(qreal, width);
    QFETCH(int, lines);
    QFETCH(QString, shown);
    QFETCH(QString, emoji);
    const TypeStyle style = TypeStyle::caption;
    const QString html = talvo::emojiRichText(text, style, width, lines);
    if (emoji.isEmpty()) {
        QCOMPARE(html, QString());
        return;
    }
    const RichShown rich = richShown(html, style, width);
    QVERIFY(!rich.styled);
    if (emoji != QLatin1String("*"))
        QCOMPARE(rich.emoji, emoji);
    if (!shown.isEmpty())
        QCOMPARE(rich.text, shown);
    if (lines > 0) {
        QVERIFY2(rich.lines <= lines, qPrintable(QString::number(rich.lines)));
        if (QByteArray(QTest::currentDataTag()).startsWith("elided"))
            QCOMPARE(rich.lines, lines);
        // Eliding keeps a part of what is written and says so.
        QString written = text;
        written.remove(QChar(0xFE0F));
        if (rich.text.endsWith(QChar(0x2026))) {
            // However long the text, only about what shows is laid out.
            QVERIFY2(html.size() < 20480, qPrintable(QString::number(html.size())));
            QVERIFY(written.replace(QChar('\n'), QChar(QChar::LineSeparator)).startsWith(rich.text.chopped(1)));
        } else {
            QCOMPARE(rich.text, written);
        }
    }
}

// Rich or plain, a message's text sits on the same lines of its style,
// as tall as plain text, in colour where it has emoji.
void TestMarkdown::plainMessageTextSitsLikePlainText()
{
    QQuickView view;
    view.setColor(Qt::white);
    const QString lines = QStringLiteral("wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight; "
                                         "style: Theme.caption; width: 180; color: Theme.ink");
    QVERIFY(loadQml(view, QStringLiteral("Row { spacing: 20; padding: 10\n"
                                         "  PlainMessageText { objectName: 'rich'; %1\n"
                                         "    plainText: 'HHHH \\u2764\\uFE0F HHHH HHHH HHHH HHHH HHHH HHHH HHHH HHHH "
                                         "HHHH HHHH HHHH HHHH' }\n"
                                         "  PlainMessageText { objectName: 'plain'; %1\n"
                                         "    plainText: 'HHHH HH HHHH HHHH HHHH HHHH HHHH HHHH HHHH HHHH HHHH "
                                         "HHHH HHHH HHHH' }\n"
                                         "  PlainMessageText { objectName: 'unbound'; width: 180; wrapMode: Text.Wrap\n"
                                         "    plainText: 'I \\u2764\\uFE0F <b>it</b>, 1\\uFE0F\\u20E3 and all of the "
                                         "long text that goes on over a few lines of the item' } }")
                              .arg(lines)
                              .toUtf8()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(50);
    const QImage image = view.grabWindow();
    QVERIFY(image.save(outputDir() + QStringLiteral("/plain-message-text.png")));
    QQuickItem *rich = findItem(view.rootObject(), QStringLiteral("rich"));
    QQuickItem *plain = findItem(view.rootObject(), QStringLiteral("plain"));
    QQuickItem *unbound = findItem(view.rootObject(), QStringLiteral("unbound"));
    QCOMPARE(rich->property("textFormat").toInt(), int(Qt::RichText));
    QCOMPARE(plain->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(unbound->property("textFormat").toInt(), int(Qt::RichText));
    QCOMPARE(accessibleName(rich), rich->property("plainText").toString());
    QCOMPARE(rich->height(), plain->height());
    QCOMPARE(rich->height(), 2 * TypeStyle::caption.lineHeightPx());
    // Not elided: every line, each the style's height.
    QVERIFY(unbound->height() > 2 * TypeStyle::body.lineHeightPx());
    QCOMPARE(std::fmod(unbound->height(), TypeStyle::body.lineHeightPx()), 0.0);
    // The first and last rows of ink of the capitals that start both lines.
    const auto ink = [&](QQuickItem *item) {
        const qreal dpr = view.effectiveDevicePixelRatio();
        const QRect area =
            QRectF(item->mapToScene(QPointF(0, 0)) * dpr, QSizeF(20, item->height()) * dpr).toAlignedRect() &
            image.rect();
        int first = -1, last = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    first = first < 0 ? y : first;
                    last = y;
                }
        return std::pair{first, last};
    };
    QCOMPARE(ink(rich), ink(plain));
    QVERIFY(ink(rich).first >= 0);
}

// A message's text changes between one shown as rich text (with an emoji
// sequence) and one with markup of an image of a local file: the markup
// shows as written, and the file is never opened, whichever of the text
// and its format the item takes first.
void TestMarkdown::plainMessageTextNeverReadsTextAsMarkup()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("picture.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
    // Every opening of the file, whatever thread opens it.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { close(watch); });
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(picture).constData(), IN_OPEN | IN_ACCESS) >= 0);
    const auto opened = [&] {
        std::array<char, 4096> events{};
        return read(watch, events.data(), events.size()) > 0;
    };

    QQuickView view;
    view.setColor(Qt::white);
    const QString emoji = QStringLiteral("I \u2764\uFE0F it");
    const QString markup = QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(picture).toString());
    // Beside it, the same texts in a plain text item, and the emoji text
    // in a PlainMessageText of its own, to compare with.
    QVERIFY(loadQml(view,
                    "Column { width: 600; property string quote; property string emoji\n"
                    "  PlainMessageText { objectName: 'quote'; width: 600; plainText: parent.quote }\n"
                    "  TalvoText { objectName: 'literal'; width: 600; text: parent.quote }\n"
                    "  PlainMessageText { objectName: 'fresh'; width: 600; plainText: parent.emoji } }",
                    {{QStringLiteral("quote"), emoji}, {QStringLiteral("emoji"), emoji}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QQuickItem *quote = findItem(view.rootObject(), QStringLiteral("quote"));
    QQuickItem *literal = findItem(view.rootObject(), QStringLiteral("literal"));
    QQuickItem *fresh = findItem(view.rootObject(), QStringLiteral("fresh"));
    QCOMPARE(quote->property("textFormat").toInt(), int(Qt::RichText));
    for (const QString &text : {markup, emoji, markup, emoji}) {
        view.rootObject()->setProperty("quote", text);
        view.grabWindow();
        QVERIFY2(!opened(), qPrintable(text));
        QCOMPARE(accessibleName(quote), text);
        if (text == markup) {
            QCOMPARE(quote->property("textFormat").toInt(), int(Qt::PlainText));
            QCOMPARE(quote->property("text").toString(), markup);
            QCOMPARE(quote->property("contentWidth").toReal(), literal->property("contentWidth").toReal());
            QCOMPARE(quote->height(), literal->height());
        } else {
            QCOMPARE(quote->property("textFormat").toInt(), int(Qt::RichText));
            QCOMPARE(quote->property("text").toString(), fresh->property("text").toString());
        }
    }
}

void TestMarkdown::screenshot()
{
    QQuickView view;
    const QString sample =
        QStringLiteral("# A heading with `code`\n"
                       "A paragraph with **strong**, *emphasis*, `inline code` and a [link](https://example.com).\n"
                       "Its second line stays a line of its own; <b>raw tags</b> & entities &amp; stay as text.\n"
                       "\n"
                       "- A bullet item\n"
                       "- A longer bullet item whose text wraps onto a second line so the hanging indent shows\n"
                       "1. First numbered\n"
                       "10) Tenth, written with a parenthesis\n"
                       "```python\n"
                       "def greet(name):\n"
                       "    return f\"hello {name}\"  # < & >\n"
                       "```\n"
                       "Bad [script](javascript:alert(1)) link and ![an image](https://example.com/x.png).");
    QVERIFY(loadQml(view,
                    "Rectangle { property alias source: md.source; color: 'white'; width: 432; height: md.height + 16\n"
                    "  MarkdownText { id: md; objectName: 'md'; x: 8; y: 8; width: 416 } }",
                    {{QStringLiteral("source"), sample}}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *md = findItem(view.rootObject(), QStringLiteral("md"));
    QCOMPARE(md->property("blockCount").toInt(), 8);
    QVERIFY(md->height() > 200);
    QTRY_COMPARE(view.height(), int(view.rootObject()->height()));
    const QImage image = view.grabWindow();
    QVERIFY(image.save(outputDir() + QStringLiteral("/markdown-sample.png")));
}

QTEST_MAIN(TestMarkdown)
#include "tst_markdown.moc"
