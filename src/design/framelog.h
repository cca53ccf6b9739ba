#pragma once

class QQuickWindow;

namespace talvo::framelog {

// A record of when the app draws, for measuring its start and its idle
// time from outside; off unless the environment variable TALVO_FRAME_LOG
// names a file. Each event appends one line to that file:
//   <event> <CLOCK_MONOTONIC nanoseconds> <peak RSS kB> <RSS kB>
// "frame" for every frame a followed window put on screen; other names for
// the moments the app marks. Any thread; the file is written with one
// append per line.

// The log is on.
bool enabled();
// Appends a line for `event` (a word without spaces) when the log is on.
void mark(const char *event);
// Marks "frame" for each frame `window` swaps, when the log is on.
void follow(QQuickWindow *window);

} // namespace talvo::framelog
