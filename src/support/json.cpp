/*
 * Decodes JSON by testing types before converting. A Reader keeps the object it was built on; its
 * getters look a key up there and pass a mismatch to fail(), which throws. Required getters go
 * through required(), optional ones ask has() first. parse() turns bytes into a value that a
 * Reader can be built on, and compact() turns an object back into bytes.
 */
#include "json.h"

#include <QJsonParseError>
#include <cmath>

namespace talvo::json {

// The name is kept as a bare pointer, so the text behind `record` must outlive the Reader, as a
// string literal does.
Reader::Reader(const QJsonValue &value, const char *record) : m_record(record)
{
    if (!value.isObject())
        throw DecodeError(QStringLiteral("%1 is not an object").arg(QLatin1String(record)));
    m_object = value.toObject();
}

void Reader::fail(const char *key, const char *expected) const
{
    // For record "user" and key "id" the detail reads "user.id: missing"; the description stays
    // the fixed sentence of DecodeError.
    throw DecodeError(
        QStringLiteral("%1.%2: %3").arg(QLatin1String(m_record), QLatin1String(key), QLatin1String(expected)));
}

bool Reader::has(const char *key) const
{
    const auto v = m_object.value(QLatin1String(key));
    // QJsonObject::value() gives Undefined for a key that is not there, which is distinct from a
    // stored null, so both are tested.
    return !v.isUndefined() && !v.isNull();
}

QJsonValue Reader::required(const char *key) const
{
    const auto v = m_object.value(QLatin1String(key));
    // Only absence fails here. A null passes: any() returns it, while the typed getters then
    // refuse it by its type.
    if (v.isUndefined())
        fail(key, "missing");
    return v;
}

QJsonValue Reader::any(const char *key) const
{
    return required(key);
}

QString Reader::string(const char *key) const
{
    const auto v = required(key);
    if (!v.isString())
        fail(key, "expected text");
    return v.toString();
}

std::optional<QString> Reader::optString(const char *key) const
{
    // A null ends here as nullopt, where string() would throw for it.
    if (!has(key))
        return std::nullopt;
    const auto v = m_object.value(QLatin1String(key));
    if (!v.isString())
        fail(key, "expected text");
    return v.toString();
}

bool Reader::boolean(const char *key) const
{
    const auto v = required(key);
    if (!v.isBool())
        fail(key, "expected a boolean");
    return v.toBool();
}

std::optional<bool> Reader::optBoolean(const char *key) const
{
    if (!has(key))
        return std::nullopt;
    const auto v = m_object.value(QLatin1String(key));
    if (!v.isBool())
        fail(key, "expected a boolean");
    return v.toBool();
}

std::optional<qint64> toInt64(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // toInteger() gives the default for anything that is not a whole number in
    // range; two different defaults tell a real value from the fallback.
    const qint64 a = v.toInteger(0);
    // 2.5 gives a = 0 and b = 1, so there is no result; a real 0 gives 0 both times and a real 1
    // gives 1 both times.
    const qint64 b = v.toInteger(1);
    if (a == b)
        return a;
    return std::nullopt;
}

qint64 Reader::int64(const char *key) const
{
    const auto v = required(key);
    auto i = toInt64(v);
    if (!i)
        fail(key, "expected a whole number");
    // Reached only with a value, as fail() always throws.
    return *i;
}

std::optional<qint64> Reader::optInt64(const char *key) const
{
    if (!has(key))
        return std::nullopt;
    auto i = toInt64(m_object.value(QLatin1String(key)));
    if (!i)
        fail(key, "expected a whole number");
    return i;
}

double Reader::number(const char *key) const
{
    const auto v = required(key);
    if (!v.isDouble())
        fail(key, "expected a number");
    return v.toDouble();
}

std::optional<double> Reader::optNumber(const char *key) const
{
    if (!has(key))
        return std::nullopt;
    const auto v = m_object.value(QLatin1String(key));
    if (!v.isDouble())
        fail(key, "expected a number");
    return v.toDouble();
}

QJsonObject Reader::object(const char *key) const
{
    const auto v = required(key);
    if (!v.isObject())
        fail(key, "expected an object");
    return v.toObject();
}

std::optional<QJsonObject> Reader::optObject(const char *key) const
{
    if (!has(key))
        return std::nullopt;
    const auto v = m_object.value(QLatin1String(key));
    if (!v.isObject())
        fail(key, "expected an object");
    return v.toObject();
}

QJsonArray Reader::array(const char *key) const
{
    const auto v = required(key);
    if (!v.isArray())
        fail(key, "expected a list");
    return v.toArray();
}

std::optional<QJsonArray> Reader::optArray(const char *key) const
{
    if (!has(key))
        return std::nullopt;
    const auto v = m_object.value(QLatin1String(key));
    if (!v.isArray())
        fail(key, "expected a list");
    return v.toArray();
}

QString stringValue(const QJsonValue &v, const char *what)
{
    if (!v.isString())
        throw DecodeError(QStringLiteral("%1: expected text").arg(QLatin1String(what)));
    return v.toString();
}

QJsonValue parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    // QJsonDocument only takes an object or an array at the top; a bare
    // scalar is wrapped so that it parses too.
    auto doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    auto wrapped = QJsonDocument::fromJson(QByteArray("[") + bytes + QByteArray("]"), &error);
    // `5` becomes `[5]` and gives 5. The size test refuses `1,2`, which would parse as two
    // elements, and empty input, which would parse as none.
    if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().at(0);
    throw DecodeError(QStringLiteral("not JSON"));
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace talvo::json
