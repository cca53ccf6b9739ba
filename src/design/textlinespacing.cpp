#include "textlinespacing.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace talvo {

TextLineSpacing::TextLineSpacing(QObject *parent) : QObject(parent) {}

void TextLineSpacing::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    if (m_connected)
        disconnect(m_connected, nullptr, this, nullptr);
    m_document = document;
    m_connected = textDocument();
    if (m_connected) {
        connect(m_connected, &QTextDocument::contentsChange, this,
                [this](int from, int /*removed*/, int added) { apply(from, from + added); });
        apply(0, m_connected->characterCount());
    }
    emit documentChanged();
}

void TextLineSpacing::setStyle(const TypeStyle &style)
{
    if (m_style == style)
        return;
    m_style = style;
    measure();
    if (QTextDocument *doc = textDocument())
        apply(0, doc->characterCount());
    emit styleChanged();
}

QTextDocument *TextLineSpacing::textDocument() const
{
    return m_document ? m_document->textDocument() : nullptr;
}

void TextLineSpacing::measure()
{
    // A line of the style's font as a document lays it out (whole pixels,
    // a little more than the font's own line height), then the spacing that
    // makes it the style's line height.
    QTextDocument line;
    line.setDocumentMargin(0);
    line.setDefaultFont(m_style.font());
    QTextCursor(&line).insertText(QStringLiteral("x"));
    const double natural = line.size().height();
    m_spacing = std::max(0.0, m_style.lineHeight - natural);
    const double height = natural + m_spacing;
    if (qFuzzyCompare(height, m_lineHeight))
        return;
    m_lineHeight = height;
    emit lineHeightChanged();
}

void TextLineSpacing::apply(int from, int to)
{
    QTextDocument *doc = textDocument();
    if (!doc || m_applying)
        return;
    m_applying = true;
    // Spacing given where the document has nothing to undo (its first
    // text, or the text set afresh) is no step of its own to undo; else it
    // joins the edit that made the paragraph.
    const bool apart = doc->isUndoRedoEnabled() && !doc->isUndoAvailable() && !doc->isRedoAvailable();
    QTextCursor cursor(doc);
    bool editing = false;
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.lineHeightType() == QTextBlockFormat::LineDistanceHeight &&
            qFuzzyCompare(format.lineHeight(), m_spacing))
            continue;
        cursor.setPosition(block.position());
        if (!editing) {
            if (apart)
                doc->setUndoRedoEnabled(false);
            else
                cursor.joinPreviousEditBlock();
            editing = true;
        }
        QTextBlockFormat spaced;
        spaced.setLineHeight(m_spacing, QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(spaced);
    }
    if (editing) {
        if (apart)
            doc->setUndoRedoEnabled(true);
        else
            cursor.endEditBlock();
    }
    m_applying = false;
}

} // namespace talvo
