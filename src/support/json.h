#pragma once

#include "failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <optional>

namespace talvo::json {

// Strict reading of one JSON object. A required key that is missing or of the
// wrong type throws DecodeError; an optional key is absent when missing or
// null and throws when present with the wrong type; unknown keys are ignored.
class Reader {
public:
    // Throws DecodeError when `value` is not an object.
    explicit Reader(const QJsonValue &value, const char *record = "record");

    bool has(const char *key) const; // present and not null

    QString string(const char *key) const;
    std::optional<QString> optString(const char *key) const;
    bool boolean(const char *key) const;
    std::optional<bool> optBoolean(const char *key) const;
    // A whole number that fits 64 bits.
    qint64 int64(const char *key) const;
    std::optional<qint64> optInt64(const char *key) const;
    double number(const char *key) const;
    std::optional<double> optNumber(const char *key) const;
    QJsonObject object(const char *key) const;
    std::optional<QJsonObject> optObject(const char *key) const;
    QJsonArray array(const char *key) const;
    std::optional<QJsonArray> optArray(const char *key) const;
    // Any value, null included, but the key must be present.
    QJsonValue any(const char *key) const;

    // A list whose elements are decoded by `decode(QJsonValue)`; one bad
    // element fails the whole list.
    template<typename F>
    auto list(const char *key, F decode) const
    {
        return decodeList(array(key), decode, key);
    }
    template<typename F>
    auto optList(const char *key, F decode) const
    {
        using T = std::decay_t<decltype(decode(QJsonValue{}))>;
        std::optional<QList<T>> out;
        if (auto a = optArray(key))
            out = decodeList(*a, decode, key);
        return out;
    }

    template<typename F>
    static auto decodeList(const QJsonArray &array, F decode, const char *key = "list")
    {
        using T = std::decay_t<decltype(decode(QJsonValue{}))>;
        QList<T> out;
        out.reserve(array.size());
        for (const auto &v : array)
            out.append(decode(v));
        return out;
    }

    const QJsonObject &raw() const { return m_object; }

    [[noreturn]] void fail(const char *key, const char *expected) const;

private:
    QJsonValue required(const char *key) const;
    QJsonObject m_object;
    const char *m_record;
};

// A whole number in 64-bit range, or nullopt.
std::optional<qint64> toInt64(const QJsonValue &v);
QString stringValue(const QJsonValue &v, const char *what = "value");

// Parses `bytes` as a JSON document; throws DecodeError when it is not JSON.
QJsonValue parse(const QByteArray &bytes);

// Writing: sets `key` only when `value` holds something.
inline void putOptional(QJsonObject &o, const char *key, const std::optional<QString> &value)
{
    if (value)
        o.insert(QLatin1String(key), *value);
}
inline void putOptional(QJsonObject &o, const char *key, const std::optional<bool> &value)
{
    if (value)
        o.insert(QLatin1String(key), *value);
}
inline void putOptional(QJsonObject &o, const char *key, const std::optional<qint64> &value)
{
    if (value)
        o.insert(QLatin1String(key), *value);
}
inline void putOptional(QJsonObject &o, const char *key, const std::optional<QJsonObject> &value)
{
    if (value)
        o.insert(QLatin1String(key), *value);
}

QByteArray compact(const QJsonObject &o);

} // namespace talvo::json
