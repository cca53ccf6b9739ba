#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>

namespace talvo {

// Any JSON value, kept whole. Numbers are doubles; true and false are
// booleans, never numbers. Two values are equal only when they are of the
// same kind: objects by their key sets and values (key order plays no part),
// arrays element by element, numbers as doubles (0 equals -0).
class JSONValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    JSONValue() = default;
    // Throws DecodeError for an undefined value (a missing key).
    static JSONValue decode(const QJsonValue &value);

    Kind kind() const;
    const QJsonValue &value() const { return m_value; }
    bool isNull() const { return kind() == Kind::Null; }
    QString toString() const { return m_value.toString(); }
    double toDouble() const { return m_value.toDouble(); }
    bool toBool() const { return m_value.toBool(); }
    QVariant toVariant() const;

    friend bool operator==(const JSONValue &a, const JSONValue &b) { return equal(a.m_value, b.m_value); }
    static bool equal(const QJsonValue &a, const QJsonValue &b);

private:
    explicit JSONValue(QJsonValue v) : m_value(std::move(v)) {}
    QJsonValue m_value = QJsonValue::Null;
};

} // namespace talvo
