// The update module (see updatekit.h): built as libtalvo_updatekit.so, the
// only code of ours that uses OpenSSL and libarchive.

#include "updatekit.h"

#include "updatefeed.h"
#include "updatepaths.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace talvo::update::kit {

namespace {

// These deleters let unique_ptr free the C libraries' objects on each early return and when Stop
// is thrown.
struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct ReadDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};

// Ends an unpacking with one of update::Error's codes.
struct Stop {
    // Handed back unchanged by unpack(), where 0 means success, so it must not be 0.
    int code;
};

bool verifySignature(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // The lengths are checked first because the key is then read as exactly 32 bytes, whatever the
    // array holds.
    if (signature.size() != 64 || publicKey.size() != 32)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()), 32));
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; it also works only in one call, so
    // the whole message must be in memory.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // A wrong signature gives 0 and other failures may give a negative number, so the result is
    // compared with 1 and not used as a bool.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}

// The caller owns the state until sha256End(). A null state needs no check in between: sha256Add()
// ignores it and sha256End() then gives an empty digest.
void *sha256Begin()
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void sha256Add(void *state, const char *data, qsizetype size)
{
    // The size is signed; a negative one cast to size_t would become a huge length.
    if (state && size > 0)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(state), data, size_t(size));
}

void sha256End(void *state, QByteArray *digest)
{
    // Takes ownership before anything else, so the state is freed even with a null `digest`, which
    // is how a caller drops a hash halfway.
    const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(static_cast<EVP_MD_CTX *>(state));
    if (!digest)
        return;
    // Cleared up front, so an empty digest tells the caller that hashing failed.
    digest->clear();
    if (!ctx)
        return;
    QByteArray out(32, '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length) != 1)
        return;
    out.resize(int(length));
    *digest = out;
}

// The UTF-8 form is null when the name cannot be converted; the raw bytes are then decoded. A
// missing name becomes empty, which entryPath() refuses.
QString entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QFile::decodeName(raw);
    return {};
}

QString linkTarget(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_symlink_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_symlink(entry))
        return QFile::decodeName(raw);
    return {};
}

void copyData(archive *in, archive *out)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return;
        // Codes below ARCHIVE_WARN are real failures; warnings pass. A failed read blames the
        // archive, a failed write the install.
        if (r < ARCHIVE_WARN)
            throw Stop{BadArchive};
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            throw Stop{InstallFailed};
    }
}

// Every link written must still resolve inside `root` on disk, links to
// links included.
void checkLinksOnDisk(const QString &root, const QStringList &links)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    for (const QString &link : links) {
        // Empty when the link dangles or loops, which is refused too. The slash in the prefix test
        // keeps "/a/rootx" from passing as inside "/a/root".
        const QString resolved = QFileInfo(link).canonicalFilePath();
        if (resolved.isEmpty() || (resolved != canonicalRoot && !resolved.startsWith(canonicalRoot + u'/')))
            throw Stop{BadArchive};
    }
}

// Checks each entry's path, kind and link target before rewriting its path to lie under
// `destination` and writing it out. A failure throws Stop and leaves the entries written so far in
// place.
void unpackInto(const QString &archivePath, const QString &topFolder, const QString &destination)
{
    const std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    const std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out)
        throw Stop{InstallFailed};
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    // Our own checks come first; these are a second line.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    const QByteArray nativeArchive = QFile::encodeName(archivePath);
    if (archive_read_open_filename(in.get(), nativeArchive.constData(), size_t(256) * 1024) != ARCHIVE_OK)
        throw Stop{BadArchive};

    QStringList links;
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            throw Stop{BadArchive};

        const EntryPath path = entryPath(entryName(entry), topFolder);
        // A hard link names a second path, which the checks here do not cover, so an archive with
        // one is refused.
        if (!path.ok || archive_entry_hardlink(entry))
            throw Stop{BadArchive};
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            throw Stop{BadArchive};
        // For a link at "bin/x", "../lib/y" goes from depth 1 to 0, 1 and 2 and is accepted;
        // "../../y" reaches -1 and is refused.
        if (type == AE_IFLNK && !linkStaysInside(path.inside, linkTarget(entry)))
            throw Stop{BadArchive};
        if (path.inside.isEmpty()) {
            if (type != AE_IFDIR)
                throw Stop{BadArchive};
            continue; // the destination itself
        }

        const QString target = destination + u'/' + path.inside;
        const QByteArray nativeTarget = QFile::encodeName(target);
        archive_entry_set_pathname(entry, nativeTarget.constData());
        // Folders get 0755 so that later entries can be written into them. For files the mask only
        // takes bits away: 0644 stays, 0777 becomes 0755, and set-user-ID bits go.
        archive_entry_set_perm(entry, (type == AE_IFDIR ? 0755 : archive_entry_perm(entry)) & 0755);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            throw Stop{InstallFailed};
        if (type == AE_IFREG)
            copyData(in.get(), out.get());
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            throw Stop{InstallFailed};
        if (type == AE_IFLNK)
            links.append(target);
    }
    // libarchive puts off some folder times and permissions until the close, so its result counts
    // as well. The links are checked after it because a link may come before its target in the
    // archive.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw Stop{InstallFailed};
    checkLinksOnDisk(destination, links);
}

// Turns every exception into a code, so none leaves the module through the function table.
int unpack(const QString &archive, const QString &topFolder, const QString &destination)
{
    try {
        unpackInto(archive, topFolder, destination);
        return 0;
    } catch (const Stop &stop) {
        return stop.code;
    } catch (...) {
        return InstallFailed;
    }
}

// Filled by position, so the order must follow the members of Functions; their types all differ,
// so a swap does not compile.
constexpr Functions functions{verifySignature, sha256Begin, sha256Add, sha256End, unpack};

} // namespace

} // namespace talvo::update::kit

// C linkage keeps the name unmangled, so it must match TALVO_UPDATE_KIT_ENTRY letter for letter.
// The table is static, so the pointer holds as long as the module stays loaded.
extern "C" __attribute__((visibility("default"))) const talvo::update::kit::Functions *talvo_update_kit_v1()
{
    return &talvo::update::kit::functions;
}
