#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// The signed-in user: the reply of GET /api/v1/auth/me.
struct AuthUser {
    Q_GADGET
    QML_VALUE_TYPE(authUser)
    // For views: absent values read as empty text.
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString email READ emailText)
    Q_PROPERTY(QString name READ nameText)
    Q_PROPERTY(QString username READ usernameText)
    Q_PROPERTY(QString image READ imageText)
    Q_PROPERTY(QString timezone READ timezoneText)
    Q_PROPERTY(QString displayName READ displayName)

public:
    QString id;
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<QString> username;
    std::optional<QString> image;
    std::optional<QString> timezone;
    std::optional<QString> usernameChangeAvailableAt;
    std::optional<QString> phoneNumber;
    std::optional<QString> phoneVerifiedAt;
    std::optional<QString> onboardingCompletedAt;
    std::optional<QString> onboardingIntroCompletedAt;

    static AuthUser decode(const QJsonValue &value);
    QJsonObject encode() const;

    QString emailText() const { return email.value_or(QString()); }
    QString nameText() const { return name.value_or(QString()); }
    QString usernameText() const { return username.value_or(QString()); }
    QString imageText() const { return image.value_or(QString()); }
    QString timezoneText() const { return timezone.value_or(QString()); }
    // The name, else the user name, else the e-mail address, else empty.
    QString displayName() const;

    bool operator==(const AuthUser &) const = default;
};

// How far sign-up has come: the reply of GET /api/v1/auth/signup.
struct SignupState {
    QString step;
    bool legacyAppleRestore = false;
    std::optional<bool> appsPending;
    std::optional<bool> messagesPending;
    std::optional<bool> messagesWaiting;

    bool isComplete() const { return step == QLatin1String("complete"); }

    static SignupState decode(const QJsonValue &value);
    bool operator==(const SignupState &) const = default;
};

// The identity token a provider gave, with its companions.
struct IDTokenPayload {
    struct Name {
        std::optional<QString> firstName;
        std::optional<QString> lastName;
        QJsonObject encode() const;
        bool operator==(const Name &) const = default;
    };
    struct User {
        std::optional<Name> name;
        std::optional<QString> email;
        QJsonObject encode() const;
        bool operator==(const User &) const = default;
    };

    QString token;
    std::optional<QString> nonce;
    std::optional<QString> accessToken;
    std::optional<User> user;

    QJsonObject encode() const;
    bool operator==(const IDTokenPayload &) const = default;
};

// The body of POST /api/auth/sign-in/social.
struct SocialSignInBody {
    QString provider;
    IDTokenPayload idToken;

    QJsonObject encode() const;
    bool operator==(const SocialSignInBody &) const = default;
};

// "{}": the body of POST /api/auth/sign-out.
struct EmptyBody {
    QJsonObject encode() const { return {}; }
    bool operator==(const EmptyBody &) const = default;
};

// The body of POST /api/auth/one-time-token/verify.
struct OneTimeTokenBody {
    QString token;

    QJsonObject encode() const;
    bool operator==(const OneTimeTokenBody &) const = default;
};

} // namespace talvo

Q_DECLARE_METATYPE(talvo::AuthUser)
