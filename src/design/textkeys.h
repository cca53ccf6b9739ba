#pragma once

class QKeyEvent;

namespace talvo {

// Qt Quick's text edits (TextEdit, TextArea) claim every key combination while
// they have the focus, even when read-only: after a click into a message's
// text the window's shortcuts would do nothing until the focus moved. This
// application-wide filter answers for them instead, the way single-line text
// fields already do: a read-only text keeps only copy and select-all; an
// editable one keeps typing and the standard editing and moving keys; every
// other combination goes on to the window's shortcuts.
// Installed once per application by setUpDesign().
void installTextKeyFilter();

// Whether a text edit keeps `key` from the window's shortcuts.
bool textEditKeepsKey(const QKeyEvent &key, bool readOnly);

} // namespace talvo
