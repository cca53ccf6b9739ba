#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The update module: what an update needs of OpenSSL (the feed's Ed25519
// signature, the archive's SHA-256) and of libarchive (unpacking the
// release), in a library of its own, libtalvo_updatekit.so. The application
// loads it only when it checks for an update (updatekitloader.h), so a start
// maps and relocates neither library. Both sides are built together and ship
// in the same version folder: the table below is their whole contract.

namespace talvo::update::kit {

struct Functions {
    // Whether `signature` (64 raw bytes) is the Ed25519 signature of
    // `message` by `publicKey` (32 raw bytes).
    bool (*verifySignature)(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);
    // A SHA-256 in pieces: begin, add, then end, which gives the 32-byte
    // digest (when `digest` is not null) and frees the state.
    void *(*sha256Begin)();
    void (*sha256Add)(void *state, const char *data, qsizetype size);
    void (*sha256End)(void *state, QByteArray *digest);
    // Unpacks `archive` into the existing, empty folder `destination` (a
    // path without symbolic links), leaving out `topFolder`; see
    // update::unpackArchive. 0, or the update::Error that stopped it.
    int (*unpack)(const QString &archive, const QString &topFolder, const QString &destination);
};

} // namespace talvo::update::kit

// The module's one entry point.
#define TALVO_UPDATE_KIT_ENTRY "talvo_update_kit_v1"
using TalvoUpdateKitEntry = const talvo::update::kit::Functions *(*)();
