#include "markdownlayout.h"

#include "fonts.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>

namespace talvo::markdown {

QList<QRectF> codeBoxes(QTextDocument *document)
{
    QList<QRectF> out;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    const QRectF page = layout->frameBoundingRect(document->rootFrame());
    const qreal margin = document->rootFrame()->frameFormat().leftMargin();
    int code = -1;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        const QVariant mark = b.blockFormat().property(codeBlockProperty);
        if (!mark.isValid()) {
            code = -1;
            continue;
        }
        const QRectF r = layout->blockBoundingRect(b);
        if (mark.toInt() != code) {
            code = mark.toInt();
            out.append(QRectF(page.left() + margin, r.top() - codePadding, page.width() - 2 * margin, 0));
        }
        // The layout puts the line distance below a text block's last line
        // too, outside its bounding rectangle.
        const QTextBlockFormat format = b.blockFormat();
        const qreal below = format.lineHeightType() == QTextBlockFormat::LineDistanceHeight ? format.lineHeight() : 0;
        out.last().setBottom(r.bottom() + below + codePadding);
    }
    return out;
}

namespace {

class DesktopLinkOpener : public LinkOpener {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

LinkOpener *g_opener = nullptr;

} // namespace

LinkOpener *LinkOpener::current()
{
    if (g_opener)
        return g_opener;
    static DesktopLinkOpener desktop;
    return &desktop;
}

void LinkOpener::setCurrent(LinkOpener *opener)
{
    g_opener = opener;
}

} // namespace talvo::markdown

namespace talvo {

MarkdownLayout::MarkdownLayout(QObject *parent) : QObject(parent)
{
    m_renderedTextTimer.setSingleShot(true);
    m_renderedTextTimer.setInterval(250);
    connect(&m_renderedTextTimer, &QTimer::timeout, this, &MarkdownLayout::renderedTextChanged);
}

void MarkdownLayout::setSource(const QString &source)
{
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
    rebuild();
}

void MarkdownLayout::setTypeStyle(const TypeStyle &style)
{
    if (m_style == style)
        return;
    m_style = style;
    emit typeStyleChanged();
    rebuild();
}

void MarkdownLayout::rebuild()
{
    m_blocks = m_parser.parse(m_source);
    emit blocksChanged();
    fill();
}

void MarkdownLayout::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    for (const QMetaObject::Connection &c : std::as_const(m_documentConnections))
        disconnect(c);
    m_documentConnections.clear();
    m_document = document;
    if (document) {
        m_documentConnections << connect(document->textDocument()->documentLayout(),
                                         &QAbstractTextDocumentLayout::documentSizeChanged, this,
                                         &MarkdownLayout::documentLaidOut);
        // The text item owns its document's wrapper. Lines split for one
        // width are joined again when the width changes.
        if (auto *item = qobject_cast<QQuickItem *>(document->parent()))
            m_documentConnections << connect(item, &QQuickItem::widthChanged, this, &MarkdownLayout::reflow);
    }
    emit documentChanged();
    fill();
}

void MarkdownLayout::componentComplete()
{
    m_complete = true;
    fill();
}

bool MarkdownLayout::hasCode() const
{
    return std::any_of(m_blocks.cbegin(), m_blocks.cend(),
                       [](const markdown::Block &b) { return b.kind == markdown::Block::Kind::Code; });
}

double MarkdownLayout::leadingSpace() const
{
    if (m_blocks.isEmpty() || m_blocks.constFirst().kind == markdown::Block::Kind::Code)
        return 0;
    return m_style.lineSpacing() / 2;
}

double MarkdownLayout::trailingSpace() const
{
    if (m_blocks.isEmpty() || m_blocks.constLast().kind == markdown::Block::Kind::Code)
        return 0;
    return m_style.lineSpacing() / 2;
}

markdown::Style MarkdownLayout::style() const
{
    markdown::Style s;
    s.font = m_style.font();
    s.monoFont = QFont(monoFamily());
    s.monoFont.setPixelSize(qMax(1, qRound(m_style.size - 2)));
    s.monoFont.setWeight(QFont::Normal);
    s.monoFont.setItalic(false);
    s.lineSpacing = m_style.lineSpacing();
    return s;
}

void MarkdownLayout::fill()
{
    if (!m_complete || !m_document)
        return;
    QTextDocument *text = m_document->textDocument();
    {
        const QScopedValueRollback quiet(m_quiet, true);
        m_filler.fill(text, m_blocks, style());
    }
    const bool longText = text->characterCount() > markdown::viewportTextLength;
    if (auto *item = qobject_cast<QQuickItem *>(m_document->parent()))
        item->setFlag(QQuickItem::ItemObservesViewport, longText);
    shown(text, longText);
    emit laidOut();
}

void MarkdownLayout::reflow()
{
    if (!m_complete || !m_document)
        return;
    QTextDocument *text = m_document->textDocument();
    {
        const QScopedValueRollback quiet(m_quiet, true);
        if (!m_filler.reflow(text))
            return;
    }
    shown(text, text->characterCount() > markdown::viewportTextLength);
    emit laidOut();
}

void MarkdownLayout::documentLaidOut()
{
    if (!m_quiet)
        emit laidOut();
}

// A long text that streams in tells of its new text at most a few times a
// second: what it shows is read whole each time.
void MarkdownLayout::shown(QTextDocument *document, bool longText)
{
    m_shown = document;
    m_renderedTextRead = false;
    if (!longText) {
        m_renderedTextTimer.stop();
        emit renderedTextChanged();
    } else if (!m_renderedTextTimer.isActive()) {
        m_renderedTextTimer.start();
    }
}

QString MarkdownLayout::renderedText() const
{
    if (!m_renderedTextRead) {
        m_renderedText = m_shown ? shownText(m_shown) : QString();
        m_renderedTextRead = true;
    }
    return m_renderedText;
}

namespace {

// A selection's text as the clipboard gets it: line, paragraph and frame
// separators as line feeds, and without the break hints of long words.
QString plainSelection(QString text)
{
    text = markdown::withoutBreakHints(std::move(text));
    for (const char16_t separator : {u'\u2028', u'\u2029', u'\ufdd0', u'\ufdd1'})
        text.replace(QChar(separator), QLatin1Char('\n'));
    text.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    return text;
}

// The last selection made in a Markdown text whose text differs from what
// the text item makes of it: as the text item has it (plain) and as it is.
struct NotedSelection {
    QString asItemHasIt;
    QString text;
};
NotedSelection g_selection;

// A selection made with the mouse goes to the X11 primary selection as the
// text item has it, with break hints and the breaks of split lines: when it
// is the one a Markdown text just made, it is put there again without them.
void watchPrimarySelection()
{
    static bool watching = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (watching || !clipboard || !clipboard->supportsSelection())
        return;
    watching = true;
    QObject::connect(clipboard, &QClipboard::selectionChanged, clipboard, [clipboard] {
        if (g_selection.text.isEmpty() || !clipboard->ownsSelection())
            return;
        if (plainSelection(clipboard->text(QClipboard::Selection)) != g_selection.asItemHasIt)
            return;
        const QString text = std::exchange(g_selection, {}).text;
        clipboard->setText(text, QClipboard::Selection);
    });
}

QString selectedText(QTextDocument *document, int start, int end)
{
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(start, 0, document->characterCount() - 1));
    cursor.setPosition(std::clamp(end, 0, document->characterCount() - 1), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

} // namespace

QString MarkdownLayout::documentText(QTextDocument *document, int start, int end) const
{
    // A text block break that splits a line stands for the character it
    // took the place of.
    QString text = selectedText(document, start, end);
    if (document == m_filler.document()) {
        for (const markdown::DocumentFiller::SoftBreak &soft : m_filler.softBreaks())
            if (soft.position >= start && soft.position < start + text.size())
                text[soft.position - start] = soft.replaced;
    }
    return text;
}

void MarkdownLayout::copySelection(QQuickTextDocument *document, int start, int end) const
{
    if (!document || start == end)
        return;
    QGuiApplication::clipboard()->setText(
        plainSelection(documentText(document->textDocument(), std::min(start, end), std::max(start, end))));
}

void MarkdownLayout::noteSelection(QQuickTextDocument *document, int start, int end) const
{
    if (!document || start == end)
        return;
    QTextDocument *text = document->textDocument();
    const int from = std::min(start, end), to = std::max(start, end);
    NotedSelection noted{plainSelection(selectedText(text, from, to)), plainSelection(documentText(text, from, to))};
    if (noted.text == noted.asItemHasIt)
        return;
    watchPrimarySelection();
    g_selection = std::move(noted);
}

void MarkdownLayout::fillDocument(QTextDocument *document) const
{
    if (document)
        markdown::fillDocument(document, m_blocks, style());
}

QVariantList MarkdownLayout::codeBoxes() const
{
    QVariantList out;
    if (!m_document || !hasCode())
        return out;
    const QScopedValueRollback quiet(m_quiet, true);
    for (const QRectF &r : markdown::codeBoxes(m_document->textDocument()))
        out.append(r);
    return out;
}

qreal MarkdownLayout::idealWidth() const
{
    if (!m_document)
        return 0;
    const QScopedValueRollback quiet(m_quiet, true);
    return m_document->textDocument()->idealWidth();
}

QString MarkdownLayout::shownText(QTextDocument *doc) const
{
    QString text = documentText(doc, 0, doc->characterCount() - 1);
    text = plainSelection(std::move(text));
    // A bullet's or a number's tab reads as a space; code boxes leave empty
    // lines behind.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
    text.replace(blankLines, QStringLiteral("\n"));
    return text.trimmed();
}

bool MarkdownLayout::openLink(const QString &url) const
{
    if (!markdown::isAllowedLink(url))
        return false;
    return markdown::LinkOpener::current()->open(QUrl(url.trimmed(), QUrl::TolerantMode));
}

} // namespace talvo
