/*
 * Holds the section, the tasks' availability and the open task as three independent values:
 * changing the section leaves the task id as it is. C++ uses the typed setters, while the Value
 * methods convert from and to the types QML handles and go through those same setters.
 */
#include "appnavigation.h"

namespace talvo {

AppNavigation::AppNavigation(QObject *parent) : QObject(parent) {}

void AppNavigation::setSection(AppSection::Section section)
{
    if (m_section == section)
        return;
    m_section = section;
    emit sectionChanged();
}

void AppNavigation::setSectionValue(int section)
{
    // Anything outside the five sections is not a section: ignored.
    if (section < AppSection::Chat || section > AppSection::Settings)
        return;
    setSection(AppSection::Section(section));
}

void AppNavigation::setTasksAvailable(std::optional<bool> available)
{
    // Absent and false differ here, so a first answer of false still notifies.
    if (m_tasksAvailable == available)
        return;
    m_tasksAvailable = available;
    emit tasksAvailableChanged();
}

QVariant AppNavigation::tasksAvailableValue() const
{
    return m_tasksAvailable ? QVariant(*m_tasksAvailable) : QVariant();
}

void AppNavigation::setTaskId(std::optional<QString> id)
{
    if (m_taskId == id)
        return;
    m_taskId = std::move(id);
    emit taskIdChanged();
}

QVariant AppNavigation::taskIdValue() const
{
    return m_taskId ? QVariant(*m_taskId) : QVariant();
}

void AppNavigation::setTaskIdValue(const QVariant &id)
{
    // toString() would turn these into an empty id, which counts as present.
    if (!id.isValid() || id.isNull())
        setTaskId(std::nullopt);
    else
        setTaskId(id.toString());
}

} // namespace talvo
