#pragma once

#include "failure.h"

#include <QByteArray>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace talvo::update {

// The update engine's lines in the app's log: one for each update refused or
// check failed, saying which check (never a key, a signature or a token).
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

// Why an update cycle ended; the codes the engine reports to the controller.
enum Error : int {
    NoUpdate = 1001, // nothing newer (not a failure)
    FeedUnreachable = 1002, // the feed or its signature could not be fetched
    FeedRefused = 1003, // the feed's server answered 4xx or 5xx
    BadSignature = 1004, // the manifest is not signed by this build's key
    BadManifest = 1005, // a signed manifest that cannot be read
    DownloadFailed = 1006, // the archive could not be fetched
    WrongSize = 1007, // the archive's size differs from the manifest's
    WrongHash = 1008, // the archive's SHA-256 differs from the manifest's
    BadArchive = 1009, // the archive is unreadable or holds an unsafe entry
    InstallFailed = 1010, // the files could not be written or switched
    MissingPart = 1011, // the update module (updatekit.h) could not be loaded
};

// One sentence for the user.
QString describeError(int code);

// `detail`, for the log only, says more about which check failed (a status,
// a field of the manifest, an address without its query); never anything
// secret.
class UpdateFailure : public Failure {
public:
    explicit UpdateFailure(int code, QString detail = {})
        : Failure(describeError(code), std::move(detail)),
          m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

// The line the log gets for `failure`: "Update refused: " or "Update check
// failed: " and the check that failed.
QString logLine(const UpdateFailure &failure);
// An address as the log may show it: no user part, no query, no fragment.
QString addressForLog(const QUrl &url);

// The feed's manifest: the newest release.
struct UpdateManifest {
    QString version; // display version, also part of the install folder's name
    qint64 build = 0; // newer means higher
    QString notes; // release notes, Markdown
    QString url; // the archive, absolute or relative to the feed
    qint64 size = 0; // the archive's size in bytes
    QByteArray sha256; // the archive's SHA-256, 32 raw bytes

    // Throws DecodeError.
    static UpdateManifest decode(const QJsonValue &value);
    bool operator==(const UpdateManifest &) const = default;
};

// Whether `version` can name an install folder: 1 to 64 of letters, digits,
// ".", "+", "~", "_" and "-", starting with a letter or digit.
bool isUsableVersion(const QString &version);
// "<version>-<build>".
QString folderName(const QString &version, qint64 build);

// The build's public key from its base64 text: 32 raw bytes, or nullopt.
std::optional<QByteArray> decodePublicKey(const QString &base64);

// Whether `signature` (64 raw bytes) is the Ed25519 signature of `message`
// by `publicKey` (32 raw bytes). Checked in the update module: throws
// UpdateFailure MissingPart when it cannot be loaded.
bool verifySignature(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

// Checks the detached signature (base64 text of 64 bytes, white space around
// it ignored) over the manifest's exact bytes, and only then reads the
// manifest. Throws UpdateFailure: BadSignature, then BadManifest.
UpdateManifest readSignedManifest(const QByteArray &manifest, const QByteArray &signatureText,
                                  const QByteArray &publicKey);

// Where the archive is: the manifest's URL resolved against the feed's. Only
// https, or http on a loopback host; nullopt otherwise.
std::optional<QUrl> archiveUrl(const QUrl &feed, const QString &url);
// Whether `url` may be fetched: https, or http on a loopback host.
bool isUsableFeedUrl(const QUrl &url);

// SHA-256 in pieces, computed in the update module: the constructor throws
// UpdateFailure MissingPart when it cannot be loaded.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, qsizetype size);
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }
    // The 32-byte digest; the object is spent afterwards.
    QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> d;
};

} // namespace talvo::update
