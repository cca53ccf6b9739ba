#pragma once

#include "theme.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace talvo {

// Sets the lines of an editable text a type style's line height apart:
// Qt Quick's text edits have no line spacing of their own, so each paragraph
// of the edit's document takes the spacing under its lines that makes them
// the style's line height apart, also the paragraphs that typing, pasting
// and clearing the text make. The edit sets its font to the style's and
// moves its text down by half the style's `lineSpacing` (top and bottom
// paddings) to put it in the middle of its lines. An empty edit is one line
// of its font high, without the spacing: `lineHeight`, one line as the edit
// lays it out, is the least height it takes.
class TextLineSpacing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(talvo::TypeStyle style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(double lineHeight READ lineHeight NOTIFY lineHeightChanged)

public:
    explicit TextLineSpacing(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    TypeStyle style() const { return m_style; }
    void setStyle(const TypeStyle &style);
    double lineHeight() const { return m_lineHeight; }

signals:
    void documentChanged();
    void styleChanged();
    void lineHeightChanged();

private:
    QTextDocument *textDocument() const;
    // Gives the paragraphs from `from` to `to` (positions) the spacing.
    void apply(int from, int to);
    // Measures one line of the style.
    void measure();

    QPointer<QQuickTextDocument> m_document;
    QPointer<QTextDocument> m_connected;
    TypeStyle m_style;
    double m_spacing = 0;
    double m_lineHeight = 0;
    bool m_applying = false;
};

} // namespace talvo
