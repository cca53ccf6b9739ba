/*
 * Turns a caught exception into text, using the fields of a Failure when its dynamic type is one
 * and what() otherwise.
 */
#include "failure.h"

namespace talvo {

QString describe(const std::exception &error)
{
    if (auto failure = dynamic_cast<const Failure *>(&error))
        return failure->description();
    return QString::fromUtf8(error.what());
}

QString describeForLog(const std::exception &error)
{
    QString text = describe(error);
    const auto *failure = dynamic_cast<const Failure *>(&error);
    // An empty detail adds no brackets.
    if (failure && !failure->detail().isEmpty())
        text += QStringLiteral(" (") + failure->detail() + u')';
    return text;
}

} // namespace talvo
