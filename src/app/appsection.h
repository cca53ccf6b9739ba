#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The five sections of the window, in their fixed order. The sidebar and the
// "Go" menu both walk this one list.
namespace AppSection {
Q_NAMESPACE
QML_NAMED_ELEMENT(AppSection)

enum Section { Chat, Tasks, Library, Plugins, Settings };
Q_ENUM_NS(Section)

// All five, in order.
QList<Section> all();
// "Chat", "Tasks", "Library", "Plugins", "Settings".
QString title(Section section);
// The raw value of the section's sidebar icon.
QString icon(Section section);
// The sidebar's tabs: every section but settings, tasks only when shown.
QList<Section> sidebarTabs(bool showsTasks);
} // namespace AppSection

// The section list for views: each entry is {section, title, icon, shortcut}.
class AppSections : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList all READ allEntries CONSTANT)
public:
    using QObject::QObject;
    QVariantList allEntries() const;
    Q_INVOKABLE QVariantList sidebarTabs(bool showsTasks) const;
    Q_INVOKABLE QString title(int section) const;

private:
    static QVariantMap entry(AppSection::Section section);
};

} // namespace talvo
