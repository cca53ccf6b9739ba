/*
 * Checks the parts of a Google sign-in that need neither network nor browser: random values, the
 * PKCE challenge, the redirect address made from the client ID, the code taken from the callback,
 * and the body of the token request. These are the steps in the order a sign-in uses them, each
 * tested by itself with fixed input. The state given to codeFromCallback() ties an answer to the
 * request that asked for it, so most of the callback rows are about refusing one.
 */
#include "failure.h"
#include "googleoauth.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace talvo;

class TestGoogleOAuth : public QObject {
    Q_OBJECT
private slots:
    void randomURLSafe_data();
    void randomURLSafe();
    void codeChallenge_data();
    void codeChallenge();
    void redirectScheme_data();
    void redirectScheme();
    void callbackCode_data();
    void callbackCode();
    void tokenRequestBody();
    void failureTexts();
};

// Unpadded Base64url needs four characters for three bytes, rounded up: 48 bytes give 64, 32 give
// 43 (42.67), one gives 2.
void TestGoogleOAuth::randomURLSafe_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("length");
    QTest::newRow("verifier") << 48 << 64;
    QTest::newRow("state and nonce") << 32 << 43;
    QTest::newRow("one byte") << 1 << 2;
    QTest::newRow("none") << 0 << 0;
}

void TestGoogleOAuth::randomURLSafe()
{
    QFETCH(int, bytes);
    QFETCH(int, length);
    // The star lets the empty string of the zero-byte row pass; the length is compared separately.
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = GoogleOAuth::randomURLSafe(bytes);
        QCOMPARE(s.size(), length);
        QVERIFY2(alphabet.match(s).hasMatch(), qPrintable(s));
        seen.insert(s);
    }
    // Repeats are expected for short values: one byte has 256 of them, and zero bytes give the
    // same empty string each time. From 32 bytes on, a repeat within 50 tries means that the
    // source is not random.
    if (bytes >= 32)
        QCOMPARE(seen.size(), 50);
    QVERIFY_THROWS_EXCEPTION(Failure, GoogleOAuth::randomURLSafe(-1));
}

void TestGoogleOAuth::codeChallenge_data()
{
    QTest::addColumn<QString>("verifier");
    QTest::addColumn<QString>("challenge");
    // RFC 7636, appendix B.
    QTest::newRow("RFC 7636") << "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
                              << "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    // SHA-256 of the empty string, unpadded Base64url.
    QTest::newRow("empty") << ""
                           << "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU";
}

void TestGoogleOAuth::codeChallenge()
{
    QFETCH(QString, verifier);
    QFETCH(QString, challenge);
    QCOMPARE(GoogleOAuth::codeChallenge(verifier), challenge);
    // A SHA-256 digest has 32 bytes whatever the input, hence 43 characters for a verifier of 64.
    QCOMPARE(GoogleOAuth::codeChallenge(GoogleOAuth::randomURLSafe(48)).size(), 43);
}

void TestGoogleOAuth::redirectScheme_data()
{
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("three parts") << "a.b.c"
                                 << "c.b.a";
    QTest::newRow("google client id") << "123-abc.apps.googleusercontent.com"
                                      << "com.googleusercontent.apps.123-abc";
    // Empty parts are dropped before the order is reversed, so stray dots do not end up in the
    // scheme.
    QTest::newRow("leading dot") << ".a.b"
                                 << "b.a";
    QTest::newRow("trailing dot") << "a.b."
                                  << "b.a";
    QTest::newRow("doubled dots") << "a..b...c"
                                  << "c.b.a";
    QTest::newRow("one part") << "abc"
                              << "abc";
    // With no parts left the scheme is empty, and the redirect address checked below becomes
    // ":/oauthredirect".
    QTest::newRow("only dots") << "..."
                               << "";
}

void TestGoogleOAuth::redirectScheme()
{
    QFETCH(QString, clientID);
    QFETCH(QString, scheme);
    QCOMPARE(GoogleOAuth::redirectScheme(clientID), scheme);
    QCOMPARE(GoogleOAuth(clientID).redirectURI(), scheme + QStringLiteral(":/oauthredirect"));
}

void TestGoogleOAuth::callbackCode_data()
{
    QTest::addColumn<QString>("callback");
    QTest::addColumn<QString>("code"); // empty: rejected
    const QString base = QStringLiteral("c.b.a:/oauthredirect?");
    // The code comes back percent-decoded, %2F as a slash, because the token request encodes it
    // anew.
    QTest::newRow("state and code") << base + "state=S1&code=4%2F0Ab"
                                    << "4/0Ab";
    QTest::newRow("code first") << base + "code=x&state=S1"
                                << "x";
    // The first state decides. An added second one can neither spoil a right answer nor, as the
    // row after this shows, rescue a wrong one.
    QTest::newRow("later state ignored") << base + "state=S1&state=other&code=x"
                                         << "x";
    QTest::newRow("first state differs") << base + "state=other&state=S1&code=x" << QString();
    // The comparison is exact: s1 does not stand for S1.
    QTest::newRow("state differs in case") << base + "state=s1&code=x" << QString();
    QTest::newRow("no state") << base + "code=x" << QString();
    QTest::newRow("state without value") << base + "state&code=x" << QString();
    QTest::newRow("no code") << base + "state=S1" << QString();
    QTest::newRow("empty code") << base + "state=S1&code=" << QString();
    QTest::newRow("no query") << QStringLiteral("c.b.a:/oauthredirect") << QString();
}

void TestGoogleOAuth::callbackCode()
{
    QFETCH(QString, callback);
    QFETCH(QString, code);
    const QUrl url(callback);
    // An empty code column means that the callback must be refused with GoogleOAuth's own Failure
    // type, not the general one.
    if (code.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(GoogleOAuth::Failure, GoogleOAuth::codeFromCallback(url, QStringLiteral("S1")));
        return;
    }
    QCOMPARE(GoogleOAuth::codeFromCallback(url, QStringLiteral("S1")), code);
}

void TestGoogleOAuth::tokenRequestBody()
{
    const GoogleOAuth oauth(QStringLiteral("a.b"));
    // A "+" in a value must not reach the form decoder as a space.
    QCOMPARE(oauth.tokenRequestBody(QStringLiteral("4/a+b c"), QStringLiteral("v_-")),
             QByteArray("code=4/a%2Bb%20c&client_id=a.b&redirect_uri=b.a:/oauthredirect&code_verifier=v_-"
                        "&grant_type=authorization_code"));
}

void TestGoogleOAuth::failureTexts()
{
    QCOMPARE(GoogleOAuth::Failure(GoogleOAuth::Failure::NotConfigured).description(),
             QStringLiteral("Google sign-in needs a client ID in this build."));
    QCOMPARE(GoogleOAuth::Failure(GoogleOAuth::Failure::InvalidResponse).description(),
             QStringLiteral("Google sign-in did not finish. Try again."));
    // Two failures are equal when their kinds are, which lets a caller compare them without
    // looking at the text.
    QVERIFY(GoogleOAuth::Failure(GoogleOAuth::Failure::NotConfigured) ==
            GoogleOAuth::Failure(GoogleOAuth::Failure::NotConfigured));
    QVERIFY(!(GoogleOAuth::Failure(GoogleOAuth::Failure::NotConfigured) ==
              GoogleOAuth::Failure(GoogleOAuth::Failure::InvalidResponse)));
}

QTEST_GUILESS_MAIN(TestGoogleOAuth)
#include "tst_googleoauth.moc"
