#pragma once

#include "jsonvalue.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace talvo {

// The account summary of GET /api/v1/settings: plan and credits, channels and
// what the account has stored with the service. Read only: never encoded.
// Strict decoding: a required member missing or of the wrong type fails the
// whole snapshot; optional members are absent when missing or null; integers
// are whole numbers in 64-bit range; unknown members are ignored.
struct SettingsSnapshot {
    struct Usage {
        struct Allowance {
            std::optional<qint64> creditLimit;
            std::optional<qint64> creditsLeft;

            static Allowance decode(const QJsonValue &value);
            bool operator==(const Allowance &) const = default;
        };

        std::optional<QString> plan;
        std::optional<Allowance> allowance;
        std::optional<qint64> packCredits;

        static Usage decode(const QJsonValue &value);
        bool operator==(const Usage &) const = default;
    };

    struct Channels {
        std::optional<QString> primary;

        static Channels decode(const QJsonValue &value);
        bool operator==(const Channels &) const = default;
    };

    // The elements are free-form; only how many there are is used.
    struct Credentials {
        QList<JSONValue> logins;
        QList<JSONValue> cards;
        std::optional<QList<JSONValue>> addresses;

        static Credentials decode(const QJsonValue &value);
        bool operator==(const Credentials &) const = default;
    };

    std::optional<Usage> usage;
    std::optional<Channels> channels;
    std::optional<Credentials> credentials;

    // Throws DecodeError.
    static SettingsSnapshot decode(const QJsonValue &value);
    // Tests compare records; the model never compares snapshots.
    bool operator==(const SettingsSnapshot &) const = default;
};

} // namespace talvo
