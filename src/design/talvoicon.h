#pragma once

#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <optional>

namespace talvo {

// The interface's closed icon set. Each icon has a line image
// ("TalvoLine/<raw value>") and, outside the line-only set, a filled image
// ("TalvoLine/<raw value>-filled").
class TalvoIcon {
    Q_GADGET
public:
    enum Case {
        add,
        minus,
        close,
        check,
        send,
        arrowDown,
        back,
        forward,
        chevronDown,
        chevronRight,
        more,
        search,
        edit,
        trash,
        copy,
        share,
        reply,
        refresh,
        external,
        settings,
        mic,
        stop,
        play,
        pause,
        camera,
        photo,
        file,
        attach,
        speaker,
        link,
        folder,
        folderAdd,
        upload,
        download,
        plug,
        key,
        database,
        broadcast,
        info,
        warning,
        error,
        attention,
        lock,
        clock,
        gauge,
        contrast,
        home,
        chat,
        profile,
        apps,
        menu,
        globe,
        location,
        messages,
        computer,
        books,
        tasks,
        bag,
        blocksAdd,
        goal,
        checkIn,
        remember,
        note,
        voice,
        nudge,
        today,
        streak,
        handled,
        suggestion,
        insight,
        notHelpful,
        wallet,
        cart,
        receipt,
        card,
        mail,
        truck,
        shield,
        eye,
        heart
    };
    Q_ENUM(Case)

    constexpr TalvoIcon(Case c) : m_case(c) {}
    Case value() const { return m_case; }

    QString rawValue() const;
    // Exact, case-sensitive lookup among the 80 raw values.
    static std::optional<TalvoIcon> fromRawValue(QStringView raw);
    // The 80 icons in declaration order.
    static const QList<TalvoIcon> &allCases();
    // The 37 icons without a filled image, in their order of insertion.
    static const QList<TalvoIcon> &lineOnly();
    bool isLineOnly() const;

    // Asset names: the line image, and the image for the filled look (the line
    // image again for a line-only icon).
    QString lineAssetName() const;
    QString filledImageAssetName() const;
    QString assetName(bool filled) const { return filled ? filledImageAssetName() : lineAssetName(); }

    bool operator==(const TalvoIcon &) const = default;

private:
    Case m_case;
};

// Hashes like the raw value would.
inline size_t qHash(const TalvoIcon &icon, size_t seed = 0)
{
    return qHash(icon.rawValue(), seed);
}

// The resource file of an asset name ("TalvoLine/home-filled", "Gmail",
// "Face"); an empty string when the name holds anything but letters, digits,
// "-", "_" and one "TalvoLine/" prefix.
QString assetResourcePath(const QString &assetName);

} // namespace talvo
