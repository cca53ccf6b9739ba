/*
 * Gives each section its title, icon name and shortcut, and builds the lists that views show. The
 * AppSection functions work on the enum; AppSections wraps them for QML as maps holding plain
 * numbers. The enum must stay contiguous from Chat to Settings, because range checks and shortcut
 * numbers are computed from its values.
 */
#include "appsection.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace talvo::AppSection {

QList<Section> all()
{
    // A section missing from this list appears in neither allEntries() nor the sidebar's tabs.
    return {Chat, Tasks, Library, Plugins, Settings};
}

QString title(Section section)
{
    switch (section) {
    case Chat:
        return QCoreApplication::translate("AppSection", "Chat");
    case Tasks:
        return QCoreApplication::translate("AppSection", "Tasks");
    case Library:
        return QCoreApplication::translate("AppSection", "Library");
    case Plugins:
        return QCoreApplication::translate("AppSection", "Plugins");
    case Settings:
        return QCoreApplication::translate("AppSection", "Settings");
    }
    return {};
}

QString icon(Section section)
{
    switch (section) {
    case Chat:
        return QStringLiteral("chat");
    case Tasks:
        return QStringLiteral("tasks");
    case Library:
        return QStringLiteral("books");
    case Plugins:
        return QStringLiteral("blocks-add");
    case Settings:
        return QStringLiteral("settings");
    }
    return {};
}

QList<Section> sidebarTabs(bool showsTasks)
{
    QList<Section> out;
    for (Section s : all()) {
        // Without tasks this leaves Chat, Library and Plugins, in that order.
        if (s == Settings || (s == Tasks && !showsTasks))
            continue;
        out.append(s);
    }
    return out;
}

} // namespace talvo::AppSection

namespace talvo {

QVariantMap AppSections::entry(AppSection::Section section)
{
    // The shortcut follows the enum value, not the place in the list: with Tasks hidden, Library
    // (value 2) still gets Ctrl+3.
    return {{QStringLiteral("section"), int(section)},
            {QStringLiteral("title"), AppSection::title(section)},
            {QStringLiteral("icon"), AppSection::icon(section)},
            {QStringLiteral("shortcut"), QStringLiteral("Ctrl+%1").arg(int(section) + 1)}};
}

QVariantList AppSections::allEntries() const
{
    QVariantList out;
    for (auto s : AppSection::all())
        out.append(entry(s));
    return out;
}

QVariantList AppSections::sidebarTabs(bool showsTasks) const
{
    QVariantList out;
    for (auto s : AppSection::sidebarTabs(showsTasks))
        out.append(entry(s));
    return out;
}

QString AppSections::title(int section) const
{
    // Tested before the cast, so -1 or 5 gives an empty title.
    if (section < AppSection::Chat || section > AppSection::Settings)
        return {};
    return AppSection::title(AppSection::Section(section));
}

} // namespace talvo
