/*
 * Decides, for the whole application, which keys a focused multi-line text edit keeps and which go
 * on to shortcuts. Qt sends a ShortcutOverride event before it tries shortcuts: accepted, the key
 * reaches the item as an ordinary key press; ignored, the shortcuts get their turn. The filter
 * catches that event on its way to a text edit and sets the answer from textEditKeepsKey.
 */
#include "textkeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

namespace talvo {

namespace {

class TextKeyFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The class is matched by its name because Qt Quick's text edit type is private; types
        // derived from it match too.
        if (event->type() != QEvent::ShortcutOverride || !watched->inherits("QQuickTextEdit"))
            return false;
        // The text edit itself would leave the event accepted whatever the
        // key; the answer is given here and it does not see the event.
        event->setAccepted(textEditKeepsKey(*static_cast<QKeyEvent *>(event), watched->property("readOnly").toBool()));
        return true;
    }
};

} // namespace

bool textEditKeepsKey(const QKeyEvent &key, bool readOnly)
{
    // Stands before the read-only test because these two keys also work on text that can't be
    // changed.
    if (key.matches(QKeySequence::Copy) || key.matches(QKeySequence::SelectAll))
        return true;
    if (readOnly)
        return false;
    static const QKeySequence::StandardKey editing[] = {
        QKeySequence::Paste,
        QKeySequence::Cut,
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock,
        QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteCompleteLine,
    };
    for (const auto standard : editing) {
        if (key.matches(standard))
            return true;
    }
    // Keys of the numeric pad carry a modifier of their own; without dropping it, a digit or Enter
    // typed there would count as a combination and be refused below.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
        return false;
    // Keys that stand for characters have their Unicode value as code, which lies below
    // Key_Escape, the first of the special keys. Escape itself and the function keys reach the
    // default case and go on to the shortcuts.
    if (key.key() < Qt::Key_Escape)
        return true; // a typed character
    switch (key.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

void installTextKeyFilter()
{
    // The filter is the application's child, so this pointer clears itself when the application
    // object goes, and a later one can get its own filter.
    static QPointer<TextKeyFilter> installed;
    auto *app = QCoreApplication::instance();
    if (!app || installed)
        return;
    installed = new TextKeyFilter(app);
    app->installEventFilter(installed);
}

} // namespace talvo
