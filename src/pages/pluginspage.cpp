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

QVariant PluginRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const PluginItem &item = m_rows.at(index.row());
    switch (role) {
    case PluginIdRole:
        return item.id;
    case SlugRole:
        return item.slug;
    case TitleRole:
        return item.title;
    case SummaryRole:
        return item.summary;
    case IconUrlRole:
        return item.iconURL.value_or(QUrl());
    case BundledIconRole:
        return item.bundledIcon.value_or(QString());
    case IsPopularRole:
        return item.isPopular;
    case IsConnectedRole:
        return item.isConnected;
    default:
        return {};
    }
}

QHash<int, QByteArray> PluginRowsModel::roleNames() const
{
    return {{PluginIdRole, "pluginId"}, {SlugRole, "slug"},
            {TitleRole, "title"},       {SummaryRole, "summary"},
            {IconUrlRole, "iconUrl"},   {BundledIconRole, "bundledIcon"},
            {IsPopularRole, "isPopular"}, {IsConnectedRole, "isConnected"}};
}

void PluginRowsModel::setRows(const QList<PluginItem> &next)
{
    const int before = m_rows.size();
    // Rows whose id no longer appears (as often as it did) leave.
    QHash<QString, int> wanted;
    for (const auto &n : next)
        wanted[n.id] += 1;
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        auto it = wanted.find(m_rows[i].id);
        if (it != wanted.end() && it.value() > 0) {
            it.value() -= 1;
            continue;
        }
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        endRemoveRows();
    }
    // Walk the new order: keep, move, insert, update.
    for (int i = 0; i < next.size(); ++i) {
        const QString &id = next[i].id;
        if (i >= m_rows.size() || m_rows[i].id != id) {
            int found = -1;
            for (int j = i + 1; j < m_rows.size(); ++j) {
                if (m_rows[j].id == id) {
                    found = j;
                    break;
                }
            }
            if (found >= 0) {
                beginMoveRows({}, found, found, {}, i);
                m_rows.move(found, i);
                endMoveRows();
            } else {
                beginInsertRows({}, i, i);
                m_rows.insert(i, next[i]);
                endInsertRows();
                continue;
            }
        }
        if (!(m_rows[i] == next[i])) {
            m_rows[i] = next[i];
            emit dataChanged(index(i), index(i));
        }
    }
    if (m_rows.size() > next.size()) {
        beginRemoveRows({}, next.size(), m_rows.size() - 1);
        m_rows.resize(next.size());
        endRemoveRows();
    }
    if (m_rows.size() != before)
        emit countChanged();
}

// ---------------------------------------------------------------------------

PluginsPage::PluginsPage(QObject *parent)
    : QObject(parent), m_serviceHost(AppConfig::current().apiOrigin.host()), m_connected(new PluginRowsModel(this)),
      m_popular(new PluginRowsModel(this)), m_all(new PluginRowsModel(this))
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
    refresh();
}

void PluginsPage::setApi(APIClient *api)
{
    if (m_api == api)
        return;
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
    if (m_serviceHost == host)
        return;
    m_serviceHost = host;
    emit serviceHostChanged();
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
    m_shownLoads.append(token);
    m_model->load(token);
}

void PluginsPage::disappear()
{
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
    if (m_model)
        m_model->load();
}

void PluginsPage::refresh()
{
    QString next;
    if (!m_model || (!m_model->items() && !m_model->error())) {
        next = QStringLiteral("skeleton");
    } else if (!m_model->items()) {
        next = QStringLiteral("error");
    } else {
        const QList<PluginItem> visible = filteredItems(*m_model->items(), m_search);
        next = visible.isEmpty() ? QStringLiteral("noMatch") : QStringLiteral("sections");
        QList<PluginItem> connected, popular, all;
        for (const auto &item : visible) {
            if (item.isConnected)
                connected.append(item);
            else if (item.isPopular)
                popular.append(item);
            else
                all.append(item);
        }
        m_connected->setRows(connected);
        m_popular->setRows(popular);
        m_all->setRows(all);
    }
    m_state = next;
    // The error and no-match texts follow the model and the search too.
    emit stateChanged();
}

} // namespace talvo
