/*
 * Builds the JSON listings that the library tests serve and pairs a model with the fake service
 * that serves them. Entries made by entryJson go into an array, filesPage wraps that array in a
 * page, and LibraryFixture::list registers the page as the reply to a GET on filesPath.
 */
#pragma once

#include "cotesting.h"
#include "librarymodel.h"
#include "serviceclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <memory>
#include <optional>

namespace talvo::test {

inline QJsonObject entryJson(const QString &name, const QString &path, const QString &kind = "file",
                             std::optional<qint64> size = std::nullopt,
                             std::optional<QString> modifiedAt = std::nullopt,
                             std::optional<QString> modifiedBy = std::nullopt,
                             std::optional<qint64> itemCount = std::nullopt)
{
    QJsonObject o{{"name", name}, {"path", path}, {"kind", kind}};
    // An optional left unset adds no key at all, neither null nor zero, so a size of 0 is still
    // sent while an unknown size is absent from the object.
    if (size)
        o.insert("size", *size);
    if (modifiedAt)
        o.insert("modifiedAt", *modifiedAt);
    if (modifiedBy)
        o.insert("modifiedBy", *modifiedBy);
    if (itemCount)
        o.insert("itemCount", *itemCount);
    return o;
}

inline QJsonObject filesPage(const QJsonArray &entries, std::optional<QString> nextCursor = std::nullopt)
{
    QJsonObject o{{"entries", entries}};
    if (nextCursor)
        o.insert("nextCursor", *nextCursor);
    return o;
}

// A library model on the loopback fake service.
struct LibraryFixture : ServiceClient {
    LibraryModel model{&api};

    static constexpr const char *filesPath = "/api/v1/ula/files";
    static constexpr const char *uploadPath = "/api/v1/ula/files/upload";
    static constexpr const char *contentPath = "/api/v1/ula/files/content";

    void list(const QJsonObject &page) { service.on("GET", filesPath, Reply::json(page)); }
};

} // namespace talvo::test
