/*
 * Sorts and compares JSON values by their QJsonValue type. decode() is the checked way in and
 * refuses Undefined, while equal() is static and also takes raw values, so it has to settle
 * Undefined itself. It calls itself for the contents of arrays and objects, so nested values
 * follow the same rules at each depth.
 */
#include "jsonvalue.h"

#include "failure.h"

#include <QJsonArray>
#include <QJsonObject>

namespace talvo {

JSONValue JSONValue::decode(const QJsonValue &value)
{
    if (value.isUndefined())
        throw DecodeError(QStringLiteral("value missing"));
    return JSONValue(value);
}

JSONValue::Kind JSONValue::kind() const
{
    switch (m_value.type()) {
    case QJsonValue::Bool:
        return Kind::Bool;
    case QJsonValue::Double:
        return Kind::Number;
    case QJsonValue::String:
        return Kind::String;
    case QJsonValue::Array:
        return Kind::Array;
    case QJsonValue::Object:
        return Kind::Object;
    // Undefined would land here together with Null.
    default:
        return Kind::Null;
    }
}

QVariant JSONValue::toVariant() const
{
    return m_value.toVariant();
}

bool JSONValue::equal(const QJsonValue &a, const QJsonValue &b)
{
    // Undefined counts as Null, so a missing value equals a null one at this level.
    const auto ta = a.isUndefined() ? QJsonValue::Null : a.type();
    const auto tb = b.isUndefined() ? QJsonValue::Null : b.type();
    if (ta != tb)
        return false;
    switch (ta) {
    case QJsonValue::Null:
        return true;
    case QJsonValue::Bool:
        return a.toBool() == b.toBool();
    case QJsonValue::Double:
        // Integral and fractional numbers are both doubles here.
        return a.toDouble() == b.toDouble();
    case QJsonValue::String:
        return a.toString() == b.toString();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!equal(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        // With equal sizes, finding each key of `x` in `y` proves the key sets are the same, so
        // `y` needs no walk of its own.
        if (x.size() != y.size())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            const auto other = y.constFind(it.key());
            // The lookup comes first: a key absent from `y` differs even when its value in `x` is
            // null.
            if (other == y.constEnd() || !equal(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace talvo
