#pragma once

#include "apiclient.h"
#include "canceltoken.h"
#include "keyedrows.h"
#include "pluginsmodel.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// Opens a web page of the service in the user's browser. Tests put a
// recording opener in place with setCurrent().
class PluginsUrlOpener {
public:
    virtual ~PluginsUrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;
    // The opener in use: the desktop's default browser unless replaced.
    static PluginsUrlOpener *current();
    // nullptr restores the desktop opener.
    static void setCurrent(PluginsUrlOpener *opener);
};

// One line of the plugins grid: one or two plugins of one section, left to
// right.
struct PluginGridRow {
    QString section; // "connected", "popular" or "all"
    PluginItem first;
    std::optional<PluginItem> second;
    bool operator==(const PluginGridRow &) const = default;
};

// The page's grid as list rows, two plugins a row, each row marked with its
// section, so one list view makes only the rows in view. Keyed by section and
// the first plugin's id, and replaced by a diff, so the cells stay put.
class PluginGridModel : public talvo::KeyedRowsBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from PluginsPage")
public:
    enum Role {
        SectionRole = Qt::UserRole + 1,
        FirstRole,
        SecondRole,
    };
    using KeyedRowsBase::KeyedRowsBase;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(const QList<PluginGridRow> &rows);
    const QList<PluginGridRow> &rows() const { return m_rows; }
    // The plugin ids of a section, in order.
    QStringList ids(const QString &section) const;
    Q_INVOKABLE QString sectionAt(int row) const
    {
        return row >= 0 && row < m_rows.size() ? m_rows[row].section : QString();
    }

    // Lays the sections' items out two a row.
    static QList<PluginGridRow> pair(const QString &section, const QList<PluginItem> &items);
    // A plugin as the grid's cells read it.
    static QVariantMap cell(const PluginItem &item);

private:
    QList<PluginGridRow> m_rows;
};

// What the plugins page shows, worked out from the model and the search text:
// which block (skeleton, error, sections, no match), the three sections, the
// rows' help texts; and the page's actions: loading when shown, when the
// window becomes active and on "Try again", and opening a plugin's web page.
// One per page; the search text lives and dies with it.
class PluginsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::PluginsModel *model READ model WRITE setModel NOTIFY modelChanged)
    // The session's client; only its origin is used, for plugin page addresses.
    Q_PROPERTY(talvo::APIClient *api READ api WRITE setApi NOTIFY apiChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // The page's window: each time it becomes the active window the catalogue
    // reloads (being given a window, active or not, is no such change).
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // "skeleton", "error", "sections" or "noMatch".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(QString noMatchTitle READ noMatchTitle NOTIFY stateChanged)
    // The "Connected", "Popular" and "All" sections, two plugins a row.
    Q_PROPERTY(talvo::PluginGridModel *gridRows READ gridRows CONSTANT)

public:
    explicit PluginsPage(QObject *parent = nullptr);
    ~PluginsPage() override;

    PluginsModel *model() const { return m_model; }
    void setModel(PluginsModel *model);
    APIClient *api() const { return m_api; }
    void setApi(APIClient *api);
    QString search() const { return m_search; }
    void setSearch(const QString &search);
    // The host named in the rows' help texts: the configured service origin's
    // unless set before the rows are made.
    void setServiceHost(const QString &host);
    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);

    QString state() const { return m_state; }
    QString errorText() const;
    QString noMatchTitle() const;
    PluginGridModel *gridRows() const { return m_grid; }

    // The items whose title, or else summary, contains `search` trimmed of
    // spaces and tabs, ignoring case; all of them for an empty search.
    static QList<PluginItem> filteredItems(const QList<PluginItem> &items, const QString &search);
    // The service's page of the plugin with `slug`: the origin with the path
    // "/plugins/<slug as one encoded segment>" and no query; nullopt when no
    // address can be formed.
    static std::optional<QUrl> pluginPageUrl(const APIClient *api, const QString &slug);

    // The row's help text: "Manage <title> on <host>" or "Connect <title> on <host>".
    Q_INVOKABLE QString helpText(const QString &title, bool isConnected) const;
    // Opens the plugin's web page in the browser; nothing without a client or
    // an address.
    Q_INVOKABLE void openPluginPage(const QString &slug) const;

    // The page came on screen: a load bound to the page (cancelled by
    // disappear() or when the page goes away).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // "Try again": a load that runs to its end whatever the page does.
    Q_INVOKABLE void retry();
    // The window's active state changed: becoming active starts a load that
    // runs to its end; anything else does nothing.
    void reloadWhenActive(bool active);

signals:
    void modelChanged();
    void apiChanged();
    void searchChanged();
    void windowChanged();
    void stateChanged();

private:
    void refresh();
    void startDetachedLoad();

    QPointer<PluginsModel> m_model;
    QPointer<APIClient> m_api;
    QString m_search;
    QString m_serviceHost;
    QPointer<QWindow> m_window;
    QString m_state = QStringLiteral("skeleton");
    PluginGridModel *m_grid;
    QList<CancelToken> m_shownLoads;
};

} // namespace talvo
