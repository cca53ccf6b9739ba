#pragma once

#include <QTest>

namespace talvo::test {

// Lets the event loop run for `ms` before a check that something did not
// happen (no second request, no signal, no change): whatever would wrongly
// happen next has that long to show itself.
inline void waitWhileNothingMoreShouldHappen(int ms)
{
    QTest::qWait(ms);
}

} // namespace talvo::test
