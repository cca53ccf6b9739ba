#pragma once

#include "appsection.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// The window's navigation: the section shown, whether the tasks feature is
// available (absent until the task list first answers) and the task open in
// the Tasks section. One per run, never reset. Each setter compares first and
// notifies only the property that changed.
class AppNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppNavigation is made by the application")
    Q_PROPERTY(int section READ sectionValue WRITE setSectionValue NOTIFY sectionChanged)
    // undefined (absent), true or false.
    Q_PROPERTY(QVariant tasksAvailable READ tasksAvailableValue NOTIFY tasksAvailableChanged)
    Q_PROPERTY(bool tasksEnabled READ tasksEnabled NOTIFY tasksAvailableChanged)
    // undefined (absent) or the id; writing undefined or null clears it.
    Q_PROPERTY(QVariant taskId READ taskIdValue WRITE setTaskIdValue RESET clearTaskId NOTIFY taskIdChanged)

public:
    explicit AppNavigation(QObject *parent = nullptr);

    AppSection::Section section() const { return m_section; }
    void setSection(AppSection::Section section);
    std::optional<bool> tasksAvailable() const { return m_tasksAvailable; }
    void setTasksAvailable(std::optional<bool> available);
    const std::optional<QString> &taskId() const { return m_taskId; }
    void setTaskId(std::optional<QString> id);

    int sectionValue() const { return int(m_section); }
    void setSectionValue(int section);
    QVariant tasksAvailableValue() const;
    bool tasksEnabled() const { return m_tasksAvailable.value_or(false); }
    QVariant taskIdValue() const;
    void setTaskIdValue(const QVariant &id);
    Q_INVOKABLE void clearTaskId() { setTaskId(std::nullopt); }

signals:
    void sectionChanged();
    void tasksAvailableChanged();
    void taskIdChanged();

private:
    AppSection::Section m_section = AppSection::Chat;
    std::optional<bool> m_tasksAvailable;
    std::optional<QString> m_taskId;
};

} // namespace talvo
