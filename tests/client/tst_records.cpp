/*
 * Checks the client's plain data layer without any network: JSON bodies are decoded into records,
 * records are encoded back to exact bytes, and build settings are turned into an AppConfig. The
 * table-driven tests come in pairs: a _data slot fills the rows, and the slot of the same name
 * runs once per row and fetches the columns by name, so names and types have to agree between the
 * two. A bad body is expected to throw DecodeError, while a bad setting falls back without an
 * error. The tests share no state and can run in any order.
 */
#include "accountrecords.h"
#include "appconfig.h"
#include "failure.h"
#include "json.h"

#include <QJsonDocument>
#include <QTest>

using namespace talvo;

namespace {
// Shorthand for literals. QByteArray(text) stops at the first null byte, so a body with one inside
// would be cut short.
QJsonValue parse(const char *text)
{
    return json::parse(QByteArray(text));
}
// The result can be compared byte for byte: QJsonObject keeps its keys sorted and the compact form
// adds no white space. An expected literal therefore has to list its keys in alphabetical order,
// such as accessToken, nonce, token, user.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
} // namespace

// When a slot is renamed, its _data partner has to be renamed with it. Qt Test pairs them by name
// alone, and without its table a test has nothing for QFETCH to fetch.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void authUserDecoding_data();
    void authUserDecoding();
    void authUserRoundTripAndEquality();
    void signupDecoding_data();
    void signupDecoding();
    void encoders_data();
    void encoders();
    void appConfig_data();
    void appConfig();
    void appConfigFromVariantMap();
    void buildInfoIsCompiledIn();
};

// The email and hasOnboarding columns count only where ok is true. Rejected rows fill them because
// a row has to supply every column.
void TestRecords::authUserDecoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("hasOnboarding");
    QTest::newRow("only id") << QByteArray(R"({"id":"u1"})") << true << QString() << false;
    // For an optional key, null means the same as leaving the key out.
    QTest::newRow("email null") << QByteArray(R"({"id":"u1","email":null})") << true << QString() << false;
    // An optional key may be absent, but a value of the wrong type rejects the whole user instead
    // of being dropped.
    QTest::newRow("email number") << QByteArray(R"({"id":"u1","email":5})") << false << QString() << false;
    QTest::newRow("no id") << QByteArray(R"({"email":"a@b.c"})") << false << QString() << false;
    QTest::newRow("id not text") << QByteArray(R"({"id":7})") << false << QString() << false;
    QTest::newRow("not an object") << QByteArray(R"(["u1"])") << false << QString() << false;
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"id":"u1","email":"a@b.c","plan":{"x":1},"onboardingCompletedAt":"2025-01-02T03:04:05Z"})")
        << true << QStringLiteral("a@b.c") << true;
    QTest::newRow("optional of wrong type")
        << QByteArray(R"({"id":"u1","onboardingCompletedAt":true})") << false << QString() << false;
}

void TestRecords::authUserDecoding()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, email);
    QFETCH(bool, hasOnboarding);
    if (!ok) {
        // The bodies in the table are all well-formed JSON, so the error has to come from decode
        // and not from the parse beside it.
        QVERIFY_THROWS_EXCEPTION(DecodeError, AuthUser::decode(json::parse(body)));
        return;
    }
    const AuthUser user = AuthUser::decode(json::parse(body));
    QCOMPARE(user.id, QStringLiteral("u1"));
    QCOMPARE(user.email.value_or(QString()), email);
    // Catches an email decoded from null into an empty string: the comparison above would pass,
    // but the optional would hold a value.
    QCOMPARE(user.email.has_value(), !email.isEmpty());
    QCOMPARE(user.onboardingCompletedAt.has_value(), hasOnboarding);
    QVERIFY(!user.name && !user.username && !user.image && !user.timezone && !user.phoneNumber);
}

void TestRecords::authUserRoundTripAndEquality()
{
    const QByteArray full = R"({"id":"u1","email":"a@b.c","name":"Ann","username":"ann","image":"https://x/y.png",
        "timezone":"Europe/Helsinki","usernameChangeAvailableAt":"2025-03-01T00:00:00Z","phoneNumber":"+358",
        "phoneVerifiedAt":"2025-01-01T00:00:00Z","onboardingCompletedAt":"2025-01-02T00:00:00Z",
        "onboardingIntroCompletedAt":"2025-01-01T12:00:00Z"})";
    const AuthUser user = AuthUser::decode(json::parse(full));
    // Compares JSON objects and not bytes, since the literal has line breaks and unsorted keys.
    // Times have to come back as the same text: 2025-01-02T00:00:00.000Z for 2025-01-02T00:00:00Z
    // would fail.
    QCOMPARE(user.encode(), json::parse(full).toObject());
    QCOMPARE(AuthUser::decode(user.encode()), user);
    // Name, username and email are all present here, and the name wins.
    QCOMPARE(user.displayName(), QStringLiteral("Ann"));

    AuthUser other = user;
    // Clears a single optional, so the inequality below shows that this field takes part in the
    // comparison.
    other.onboardingIntroCompletedAt.reset();
    QVERIFY(other != user);
    // Absent optionals are left out, not written as null.
    QCOMPARE(compact(AuthUser::decode(parse(R"({"id":"u1"})")).encode()), QByteArray(R"({"id":"u1"})"));
}

// The complete column counts only where ok is true.
void TestRecords::signupDecoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("complete");
    QTest::newRow("complete") << QByteArray(R"({"step":"complete","legacyAppleRestore":false})") << true << true;
    QTest::newRow("other step") << QByteArray(R"({"step":"phone","legacyAppleRestore":true,"appsPending":true})")
                                << true << false;
    // The step is compared exactly: "Complete" still decodes but does not count as finished.
    QTest::newRow("case matters") << QByteArray(R"({"step":"Complete","legacyAppleRestore":false})") << true << false;
    // legacyAppleRestore is required even when the step says complete. The session tests build on
    // this: a sign-up reply without the flag is treated like a failed request.
    QTest::newRow("no legacyAppleRestore") << QByteArray(R"({"step":"complete"})") << false << false;
    // Null does not stand in for a required flag, unlike for an optional key of the user.
    QTest::newRow("legacyAppleRestore null")
        << QByteArray(R"({"step":"complete","legacyAppleRestore":null})") << false << false;
    QTest::newRow("no step") << QByteArray(R"({"legacyAppleRestore":false})") << false << false;
    QTest::newRow("optional flag wrong type")
        << QByteArray(R"({"step":"complete","legacyAppleRestore":false,"messagesWaiting":"yes"})") << false << false;
}

void TestRecords::signupDecoding()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(bool, complete);
    if (!ok) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, SignupState::decode(json::parse(body)));
        return;
    }
    QCOMPARE(SignupState::decode(json::parse(body)).isComplete(), complete);
}

// The rows hold objects that are already encoded, so the encoders run while the table is built and
// one test body serves records of different types.
void TestRecords::encoders_data()
{
    QTest::addColumn<QJsonObject>("encoded");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty body") << EmptyBody{}.encode() << QByteArray("{}");
    QTest::newRow("one-time token") << OneTimeTokenBody{QStringLiteral("ott")}.encode()
                                    << QByteArray(R"({"token":"ott"})");
    // Each payload below copies the one before it and adds fields, so the expected bytes grow from
    // row to row.
    IDTokenPayload tokenOnly;
    tokenOnly.token = QStringLiteral("id");
    QTest::newRow("payload with only a token") << tokenOnly.encode() << QByteArray(R"({"token":"id"})");

    IDTokenPayload noAccess = tokenOnly;
    noAccess.nonce = QStringLiteral("n");
    QTest::newRow("social without access token")
        << SocialSignInBody{QStringLiteral("google"), noAccess}.encode()
        << QByteArray(R"({"idToken":{"nonce":"n","token":"id"},"provider":"google"})");

    IDTokenPayload withUser = noAccess;
    withUser.accessToken = QStringLiteral("at");
    // The second part of the name and the second member of User are absent. Neither may leave a
    // key behind, so user comes out as {"name":{"firstName":"Ann"}}.
    withUser.user = IDTokenPayload::User{IDTokenPayload::Name{QStringLiteral("Ann"), std::nullopt}, std::nullopt};
    QTest::newRow("payload with user")
        << withUser.encode()
        << QByteArray(R"({"accessToken":"at","nonce":"n","token":"id","user":{"name":{"firstName":"Ann"}}})");
}

void TestRecords::encoders()
{
    QFETCH(QJsonObject, encoded);
    QFETCH(QByteArray, expected);
    QCOMPARE(compact(encoded), expected);
}

// A rejected origin gives the default origin, with no error. The fallback is asked for and not
// written out, so the table holds whatever the default is.
void TestRecords::appConfig_data()
{
    const QString fallback = AppConfig::defaultOrigin().toString();
    QTest::addColumn<QJsonObject>("info");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("clientID"); // empty: absent

    QTest::newRow("nothing") << QJsonObject{} << fallback << QString();
    QTest::newRow("https origin") << QJsonObject{{"TalvoAPIOrigin", "https://api.example.com:8443"}}
                                  << "https://api.example.com:8443" << QString();
    // The trailing slash survives, so the origin is not normalised on the way in.
    QTest::newRow("origin used as written")
        << QJsonObject{{"TalvoAPIOrigin", "https://example.com/"}} << "https://example.com/" << QString();
    QTest::newRow("empty origin") << QJsonObject{{"TalvoAPIOrigin", ""}} << fallback << QString();
    QTest::newRow("origin not text") << QJsonObject{{"TalvoAPIOrigin", 42}} << fallback << QString();
    QTest::newRow("origin null") << QJsonObject{{"TalvoAPIOrigin", QJsonValue::Null}} << fallback << QString();
    QTest::newRow("not a URL") << QJsonObject{{"TalvoAPIOrigin", "talvo app"}} << fallback << QString();
    // "/api" is a valid URL reference but has neither scheme nor host.
    QTest::newRow("relative") << QJsonObject{{"TalvoAPIOrigin", "/api"}} << fallback << QString();
    // The origin is not trimmed, unlike the client ID further down.
    QTest::newRow("white space around") << QJsonObject{{"TalvoAPIOrigin", " https://example.com"}} << fallback
                                        << QString();
    // Plain http is refused for another machine and accepted in the three rows that follow, which
    // name the local one.
    QTest::newRow("http elsewhere") << QJsonObject{{"TalvoAPIOrigin", "http://example.com"}} << fallback << QString();
    QTest::newRow("http localhost") << QJsonObject{{"TalvoAPIOrigin", "http://localhost:3000"}}
                                    << "http://localhost:3000" << QString();
    QTest::newRow("http 127.0.0.1") << QJsonObject{{"TalvoAPIOrigin", "http://127.0.0.1:8080"}}
                                    << "http://127.0.0.1:8080" << QString();
    QTest::newRow("http ::1") << QJsonObject{{"TalvoAPIOrigin", "http://[::1]:8080"}} << "http://[::1]:8080"
                              << QString();
    // This host begins with localhost but is a different one, so the whole host has to be compared
    // and not its start.
    QTest::newRow("http lookalike") << QJsonObject{{"TalvoAPIOrigin", "http://localhost.example.com"}} << fallback
                                    << QString();
    QTest::newRow("other scheme") << QJsonObject{{"TalvoAPIOrigin", "ftp://example.com"}} << fallback << QString();
    QTest::newRow("no host") << QJsonObject{{"TalvoAPIOrigin", "https://"}} << fallback << QString();

    QTest::newRow("client id") << QJsonObject{{"TalvoGoogleIOSClientID", "1.apps.x"}} << fallback << "1.apps.x";
    // Spaces and tabs go from both ends, in any mix.
    QTest::newRow("client id spaces and tabs")
        << QJsonObject{{"TalvoGoogleIOSClientID", " \t1.apps.x\t "}} << fallback << "1.apps.x";
    // Trimming leaves nothing, which counts as an absent ID and not as an empty one.
    QTest::newRow("client id only white") << QJsonObject{{"TalvoGoogleIOSClientID", " \t "}} << fallback << QString();
    // Only spaces and tabs are trimmed. QString::trimmed() would also take the newline and so fail
    // this row.
    QTest::newRow("client id newlines kept")
        << QJsonObject{{"TalvoGoogleIOSClientID", "\n1.apps.x"}} << fallback << "\n1.apps.x";
    QTest::newRow("client id not text") << QJsonObject{{"TalvoGoogleIOSClientID", true}} << fallback << QString();
}

void TestRecords::appConfig()
{
    QFETCH(QJsonObject, info);
    QFETCH(QString, origin);
    QFETCH(QString, clientID);
    const AppConfig config = AppConfig::fromInfo(info);
    QCOMPARE(config.apiOrigin.toString(), origin);
    // Tells an absent ID from an empty one, which value_or below would turn into the same text.
    QCOMPARE(config.googleClientID.has_value(), !clientID.isEmpty());
    QCOMPARE(config.googleClientID.value_or(QString()), clientID);
}

// Uses the overload for a QVariantMap, where version and build number come through as the text
// they were given.
void TestRecords::appConfigFromVariantMap()
{
    const AppConfig config = AppConfig::fromInfo(
        QVariantMap{{"TalvoAPIOrigin", "https://a.example"}, {"TalvoVersion", "1.2.3"}, {"TalvoBuildNumber", "45"}});
    QCOMPARE(config.apiOrigin, QUrl("https://a.example"));
    QCOMPARE(config.version, QStringLiteral("1.2.3"));
    QCOMPARE(config.buildNumber, QStringLiteral("45"));
    QVERIFY(!config.googleClientID);
}

void TestRecords::buildInfoIsCompiledIn()
{
    const QJsonObject info = AppConfig::buildInfo();
    // A missing key gives an undefined value and fails isString(), while an empty text passes: a
    // setting may be blank but not left out. The key doubles as the failure message.
    for (const char *key : {"TalvoAPIOrigin", "TalvoGoogleIOSClientID", "TalvoVersion", "TalvoBuildNumber"})
        QVERIFY2(info.value(QLatin1String(key)).isString(), key);
    QCOMPARE(AppConfig::current(), AppConfig::fromInfo(info));
    QVERIFY(!AppConfig::current().version.isEmpty());
    QVERIFY(AppConfig::defaultOrigin().isValid());
    // http is possible here because a build may name a local origin, which fromInfo accepts.
    QCOMPARE(AppConfig::current().apiOrigin.scheme() == QLatin1String("https") ||
                 AppConfig::current().apiOrigin.scheme() == QLatin1String("http"),
             true);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
