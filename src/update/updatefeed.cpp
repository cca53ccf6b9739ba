/*
 * Turns the feed's raw bytes into a checked UpdateManifest and supplies the error texts, address
 * rules and hashing that the rest of the update code uses. Signature text is decoded and verified
 * first, and only then is the JSON parsed and each field validated, so a bad feed ends as an
 * UpdateFailure with a code. That code selects both the user's sentence and the log line.
 * Signature checks and SHA-256 run in the update module reached through loadedKit().
 */
#include "updatefeed.h"

#include "appconfig.h"
#include "json.h"
#include "talvo_build.h"
#include "text.h"
#include "updatekitloader.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace talvo::update {

// Warnings and above are logged by default; lower levels need a logging rule.
Q_LOGGING_CATEGORY(lcUpdate, TALVO_LOG_SUBSYSTEM ".update", QtWarningMsg)

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("UpdateEngine", text);
}

} // namespace

// UpdateFailure's constructor calls this, so the sentence is translated when the failure is
// created. Unlisted codes get the general sentence at the end.
QString describeError(int code)
{
    switch (code) {
    case NoUpdate:
        return tr("You're up to date.");
    case FeedUnreachable:
        return tr("The update server could not be reached.");
    case FeedRefused:
        return tr("The update server could not answer the check.");
    case BadSignature:
        return tr("The update information is not signed by the makers of Talvo, so it was ignored.");
    case BadManifest:
        return tr("The update information could not be read.");
    case DownloadFailed:
        return tr("The update could not be downloaded.");
    case WrongSize:
    case WrongHash:
        return tr("The downloaded update is damaged, so it was not installed.");
    case BadArchive:
        return tr("The downloaded update holds files that cannot be installed safely, so it was not installed.");
    case InstallFailed:
        return tr("The update could not be written to this computer.");
    case MissingPart:
        return tr("A part of Talvo that installs updates is missing. Install Talvo again to get updates.");
    default:
        break;
    }
    return tr("The update failed.");
}

// Picks a lead and a default reason from the code; a detail replaces the reason but keeps the
// lead. BadSignature with the detail "the feed's signature is not base64 of 64 bytes" gives
// "Update refused: the feed's signature is not base64 of 64 bytes".
QString logLine(const UpdateFailure &failure)
{
    QString lead = QStringLiteral("Update check failed: ");
    QString check;
    switch (failure.code()) {
    case FeedUnreachable:
        check = QStringLiteral("the feed could not be fetched");
        break;
    case FeedRefused:
        check = QStringLiteral("the feed's server refused it");
        break;
    case DownloadFailed:
        check = QStringLiteral("the archive could not be fetched");
        break;
    case MissingPart:
        check = QStringLiteral("the update module libtalvo_updatekit.so could not be loaded");
        break;
    case BadSignature:
        lead = QStringLiteral("Update refused: ");
        check = QStringLiteral("the feed's signature does not verify with this build's public key");
        break;
    case BadManifest:
        lead = QStringLiteral("Update refused: ");
        check = QStringLiteral("the signed feed cannot be read");
        break;
    case WrongSize:
        lead = QStringLiteral("Update refused: ");
        check = QStringLiteral("the archive's size differs from the feed's");
        break;
    case WrongHash:
        lead = QStringLiteral("Update refused: ");
        check = QStringLiteral("the archive's SHA-256 differs from the feed's");
        break;
    case BadArchive:
        lead = QStringLiteral("Update refused: ");
        check = QStringLiteral("the archive holds an entry that cannot be installed safely, or cannot be read");
        break;
    case InstallFailed:
        lead = QStringLiteral("Update not installed: ");
        check = QStringLiteral("the new version could not be written or switched in");
        break;
    default:
        check = QStringLiteral("error %1").arg(failure.code());
        break;
    }
    if (!failure.detail().isEmpty())
        check = failure.detail();
    // One line, whatever an address or a reply held.
    return text::forLog(lead + check, 400);
}

QString addressForLog(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Required fields that are absent or out of range end the decoding with DecodeError, which
// readSignedManifest turns into BadManifest. Only the notes may be missing, and then they are
// empty.
UpdateManifest UpdateManifest::decode(const QJsonValue &value)
{
    const json::Reader r(value, "UpdateManifest");
    UpdateManifest m;
    m.version = r.string("version");
    // The version becomes part of a folder name, so it is checked here, before any path is built
    // from it.
    if (!isUsableVersion(m.version))
        r.fail("version", "a version of letters, digits and . + ~ _ -");
    m.build = r.int64("build");
    if (m.build < 1)
        r.fail("build", "a positive build number");
    m.notes = r.optString("notes").value_or(QString());
    m.url = r.string("url");
    m.size = r.int64("size");
    if (m.size < 1)
        r.fail("size", "a positive size");
    const QString hex = r.string("sha256");
    static const QRegularExpression hex64(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    // fromHex skips characters that are not hexadecimal, so the text is checked first. 64 digits
    // give exactly the 32 bytes that the download's digest is compared with.
    if (!hex64.match(hex).hasMatch())
        r.fail("sha256", "64 hexadecimal digits");
    m.sha256 = QByteArray::fromHex(hex.toLatin1());
    return m;
}

bool isUsableVersion(const QString &version)
{
    // One leading letter or digit plus up to 63 more characters makes the limit of 64. The anchors
    // make the whole text match: "1.2.0-rc1" passes, while "../x" fails on its first character and
    // "1/2" on the slash.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z][0-9A-Za-z.+~_-]{0,63}")));
    return pattern.match(version).hasMatch();
}

QString folderName(const QString &version, qint64 build)
{
    // Version "1.2.0" with build 45 gives "1.2.0-45".
    return version + u'-' + QString::number(build);
}

std::optional<QByteArray> decodePublicKey(const QString &base64)
{
    // Without the abort option, Qt would skip invalid characters and could still return 32 bytes
    // from damaged text.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    return decoded.decoded;
}

bool verifySignature(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    return loadedKit().verifySignature(message, signature, publicKey);
}

UpdateManifest readSignedManifest(const QByteArray &manifest, const QByteArray &signatureText,
                                  const QByteArray &publicKey)
{
    // Surrounding white space, such as a final newline in the signature file, is trimmed; any
    // other stray character makes the decoding fail.
    const auto signature =
        QByteArray::fromBase64Encoding(signatureText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != 64)
        throw UpdateFailure(BadSignature, QStringLiteral("the feed's signature is not base64 of 64 bytes"));
    // The signature covers the bytes as fetched, so the manifest must reach this call unaltered,
    // not parsed and written out again. A MissingPart failure from the module passes through to
    // the caller.
    if (!verifySignature(manifest, signature.decoded, publicKey))
        throw UpdateFailure(BadSignature);
    try {
        return UpdateManifest::decode(json::parse(manifest));
    } catch (const DecodeError &e) {
        throw UpdateFailure(BadManifest, QStringLiteral("the signed feed cannot be read: ") + e.detail());
    }
}

bool isUsableFeedUrl(const QUrl &url)
{
    return url.isValid() && AppConfig::usableOrigin(url.toString(QUrl::FullyEncoded)).has_value();
}

std::optional<QUrl> archiveUrl(const QUrl &feed, const QString &url)
{
    const QUrl relative(url, QUrl::StrictMode);
    if (!relative.isValid())
        return std::nullopt;
    // A relative address replaces the last part of the feed's path: "app.tar.zst" against a feed
    // at /talvo/feed.json gives /talvo/app.tar.zst. An absolute one replaces the feed's address
    // altogether, so the check below is made on the result.
    QUrl resolved = feed.resolved(relative);
    if (!isUsableFeedUrl(resolved))
        return std::nullopt;
    return resolved;
}

// Members are initialised in declaration order, so `functions` must stay above `state`, whose
// initialiser uses it.
struct Sha256::Context {
    const kit::Functions &functions = loadedKit();
    void *state = functions.sha256Begin();
};

Sha256::Sha256() : d(std::make_unique<Context>()) {}

Sha256::~Sha256()
{
    // Ends a hash that was dropped before finish(), as when a download fails; the null digest
    // pointer means no result is wanted.
    if (d)
        d->functions.sha256End(d->state, nullptr);
}

void Sha256::add(const char *data, qsizetype size)
{
    d->functions.sha256Add(d->state, data, size);
}

QByteArray Sha256::finish()
{
    QByteArray digest;
    d->functions.sha256End(d->state, &digest);
    // The state has been ended, so the pointer is cleared to keep the destructor from passing it
    // to the module again. add() must not be called after this.
    d->state = nullptr;
    return digest;
}

} // namespace talvo::update
