#pragma once

// Markdown text, by what each part decides:
// - markdownparser: blocks from whole lines, inline runs from md4c, where
//   inline text may be cut;
// - markdownpieces: what a block puts in a document (the text as it shows,
//   its formats, shaping stops and runs, emoji and fallback faces);
// - documentfiller (and blocksplit.cpp): filling a document as a reply
//   streams in, what a step keeps and changes, splitting long blocks;
// - markdownlayout: the view item (MarkdownText.qml): layout, links,
//   selection.
// Nothing from the source is ever read as HTML: text goes into
// QTextDocument fragments as plain strings.

#include "documentfiller.h"
#include "markdownlayout.h"
#include "markdownparser.h"
#include "markdownpieces.h"
