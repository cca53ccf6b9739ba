#include "failure.h"

namespace talvo {

QString describe(const std::exception &error)
{
    if (auto failure = dynamic_cast<const Failure *>(&error))
        return failure->description();
    return QString::fromUtf8(error.what());
}

} // namespace talvo
