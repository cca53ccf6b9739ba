/*
 * Works out what the plugins page shows and carries out its actions. A change of the model, its
 * items, its error or the search text leads to refresh(), which filters the items, splits them
 * into sections and hands paired rows to the grid before announcing the state. Loads come in two
 * kinds: appear() starts one that disappear() and the destructor cancel, while retry() and a
 * window becoming active start one that runs on. Either way the outcome arrives through the
 * model's change signals, not from the call.
 */
#include "pluginspage.h"

#include "appconfig.h"
#include "text.h"
#include "urlbuild.h"

#include <QDesktopServices>
#include <QHash>

namespace talvo {

namespace {

class DesktopUrlOpener : public PluginsUrlOpener {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

// Not owned: nothing here deletes it, so whoever sets an opener must keep it alive until it is
// replaced or reset to null.
PluginsUrlOpener *g_opener = nullptr;

} // namespace

PluginsUrlOpener *PluginsUrlOpener::current()
{
    if (g_opener)
        return g_opener;
    static DesktopUrlOpener desktop;
    return &desktop;
}

void PluginsUrlOpener::setCurrent(PluginsUrlOpener *opener)
{
    g_opener = opener;
}

// ---------------------------------------------------------------------------

QVariantMap PluginGridModel::cell(const PluginItem &item)
{
    return {{QStringLiteral("pluginId"), item.id},
            {QStringLiteral("slug"), item.slug},
            {QStringLiteral("title"), item.title},
            {QStringLiteral("summary"), item.summary},
            {QStringLiteral("iconUrl"), item.iconURL.value_or(QUrl())},
            {QStringLiteral("bundledIcon"), item.bundledIcon.value_or(QString())},
            {QStringLiteral("isPopular"), item.isPopular},
            {QStringLiteral("isConnected"), item.isConnected}};
}

QVariant PluginGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const PluginGridRow &row = m_rows.at(index.row());
    switch (role) {
    case SectionRole:
        return row.section;
    case FirstRole:
        return cell(row.first);
    case SecondRole:
        // The last row of a section with an odd number of plugins has no second cell; the invalid
        // QVariant reaches QML as undefined.
        return row.second ? QVariant(cell(*row.second)) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> PluginGridModel::roleNames() const
{
    return {{SectionRole, "section"}, {FirstRole, "first"}, {SecondRole, "second"}};
}

void PluginGridModel::setRows(const QList<PluginGridRow> &rows)
{
    // The section is part of the key, so a plugin that moves from "popular" to "connected" makes a
    // row with a new key, such as "connected:google-gmail".
    diffInto(m_rows, rows, [](const PluginGridRow &r) { return r.section + u':' + r.first.id; });
}

QStringList PluginGridModel::ids(const QString &section) const
{
    QStringList out;
    for (const auto &row : m_rows) {
        if (row.section != section)
            continue;
        out.append(row.first.id);
        if (row.second)
            out.append(row.second->id);
    }
    return out;
}

QList<PluginGridRow> PluginGridModel::pair(const QString &section, const QList<PluginItem> &items)
{
    QList<PluginGridRow> rows;
    // Five items give the rows (0, 1), (2, 3) and (4, none); no items give no rows.
    for (qsizetype i = 0; i < items.size(); i += 2) {
        PluginGridRow row{section, items[i], std::nullopt};
        if (i + 1 < items.size())
            row.second = items[i + 1];
        rows.append(row);
    }
    return rows;
}

// ---------------------------------------------------------------------------

PluginsPage::PluginsPage(QObject *parent)
    : QObject(parent),
      m_serviceHost(AppConfig::current().apiOrigin.host()),
      m_grid(new PluginGridModel(this))
{
}

PluginsPage::~PluginsPage()
{
    disappear();
}

void PluginsPage::setModel(PluginsModel *model)
{
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &PluginsModel::itemsChanged, this, &PluginsPage::refresh);
        connect(m_model, &PluginsModel::errorChanged, this, &PluginsPage::refresh);
    }
    emit modelChanged();
    // The new model may already hold items or an error, for which no signal will come.
    refresh();
}

void PluginsPage::setApi(APIClient *api)
{
    if (m_api == api)
        return;
    // No refresh is needed here: the client is read only when a plugin's page is opened.
    m_api = api;
    emit apiChanged();
}

void PluginsPage::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    emit searchChanged();
    refresh();
}

void PluginsPage::setServiceHost(const QString &host)
{
    m_serviceHost = host;
}

void PluginsPage::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (m_window) {
        connect(m_window, &QWindow::activeChanged, this, [this] {
            if (m_window)
                reloadWhenActive(m_window->isActive());
        });
    }
    emit windowChanged();
}

void PluginsPage::reloadWhenActive(bool active)
{
    if (active)
        startDetachedLoad();
}

QString PluginsPage::errorText() const
{
    return m_model ? m_model->errorText() : QString();
}

QString PluginsPage::noMatchTitle() const
{
    return tr("No plugins match \u201C%1\u201D").arg(m_search);
}

QList<PluginItem> PluginsPage::filteredItems(const QList<PluginItem> &items, const QString &search)
{
    // A search of spaces alone counts as empty and keeps the whole list, and " mail " finds what
    // "mail" finds.
    const QString needle = text::trimmedSpacesAndTabs(search);
    if (needle.isEmpty())
        return items;
    QList<PluginItem> out;
    for (const auto &item : items) {
        if (item.title.contains(needle, Qt::CaseInsensitive) || item.summary.contains(needle, Qt::CaseInsensitive))
            out.append(item);
    }
    return out;
}

std::optional<QUrl> PluginsPage::pluginPageUrl(const APIClient *api, const QString &slug)
{
    if (!api)
        return std::nullopt;
    return api->url(QStringLiteral("/plugins/") + url::pathSegment(slug));
}

QString PluginsPage::helpText(const QString &title, bool isConnected) const
{
    // Both values go into one arg() call, which fills the places in a single pass; with chained
    // calls a title containing "%2" would have the host put into it.
    return (isConnected ? tr("Manage %1 on %2") : tr("Connect %1 on %2")).arg(title, m_serviceHost);
}

void PluginsPage::openPluginPage(const QString &slug) const
{
    const auto address = pluginPageUrl(m_api, slug);
    if (!address)
        return;
    PluginsUrlOpener::current()->open(*address);
}

void PluginsPage::appear()
{
    if (!m_model)
        return;
    CancelToken token;
    // The kept copy is what disappear() cancels the load through. It stays in the list after the
    // load has ended, and showing the page twice keeps two of them.
    m_shownLoads.append(token);
    m_model->load(token);
}

void PluginsPage::disappear()
{
    // The list is emptied before any token is cancelled, so a second call finds nothing left to
    // cancel and the loop runs over a list nobody else changes.
    const QList<CancelToken> loads = std::exchange(m_shownLoads, {});
    for (const auto &token : loads)
        token.cancel();
}

void PluginsPage::retry()
{
    startDetachedLoad();
}

void PluginsPage::startDetachedLoad()
{
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without it. The default token is kept by nobody here, so the page cannot cancel this load.
    if (m_model)
        m_model->load();
}

void PluginsPage::refresh()
{
    QString next;
    // Items win over an error: once a list has been loaded, a failed reload leaves it on show, and
    // "error" appears only while there has been no success. In the two states without items the
    // grid's rows are left as they were.
    if (!m_model || (!m_model->items() && !m_model->error())) {
        next = QStringLiteral("skeleton");
    } else if (!m_model->items()) {
        next = QStringLiteral("error");
    } else {
        const QList<PluginItem> visible = filteredItems(*m_model->items(), m_search);
        next = visible.isEmpty() ? QStringLiteral("noMatch") : QStringLiteral("sections");
        QList<PluginItem> connected, popular, all;
        for (const auto &item : visible) {
            // Connected is tested first, so each plugin lands in exactly one section: Gmail, which
            // is always marked popular, leaves "popular" once it is connected.
            if (item.isConnected)
                connected.append(item);
            else if (item.isPopular)
                popular.append(item);
            else
                all.append(item);
        }
        // Each section is paired on its own, so no row mixes two of them. One connected and three
        // popular plugins make three rows: one half full, then one full and one half full.
        m_grid->setRows(PluginGridModel::pair(QStringLiteral("connected"), connected) +
                        PluginGridModel::pair(QStringLiteral("popular"), popular) +
                        PluginGridModel::pair(QStringLiteral("all"), all));
    }
    // Set after the rows, so whoever hears stateChanged finds the grid already up to date.
    m_state = next;
    // The error and no-match texts follow the model and the search too.
    emit stateChanged();
}

} // namespace talvo
