/*
 * Gives an item view whose rows are painted an accessibility tree of list, rows and painted parts.
 * exposeRowsToAssistiveTechnology hangs a Registry under the view, and the factory makes a
 * ListNode for a view that has one. From there the list asks the registry for row nodes, and a row
 * asks it for part nodes; each is made on first request and then handed out again. Row and part
 * nodes hold numbers, not content: they look up the model or run the callback on every question,
 * and the registry deletes them all once rows are added, removed or reordered.
 */
#include "conversation_list/accessible_row_list.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace kavelin::message {

namespace accessible_rows {

// The nodes handed out for the view's rows and their parts, dropped whenever the rows change
// (a node names a row by its number).
class Registry final : public QObject {
public:
    // The view is the QObject parent, so the registry dies with it.
    Registry(QAbstractItemView *view, AccessibleRowNodes nodesOf)
        : QObject(view), _view(view), _nodesOf(std::move(nodesOf)) {
        // registryOf finds the registry by this name; without it the factory would make no
        // ListNode for the view.
        setObjectName(QStringLiteral("kavelinAccessibleRows"));
    }
    // Registered nodes belong to QAccessible, not to this object, so they must be deleted by id
    // here or they would outlive the view.
    ~Registry() override { clear(); }

    QAbstractItemView *view() const { return _view; }
    // The view may be given another model after installation, so the model is compared on each
    // access and the signals move to the new one before any row is looked up.
    QAbstractItemModel *model() {
        QAbstractItemModel *model = _view ? _view->model() : nullptr;
        if (model != _model) follow(model);
        return model;
    }
    // A row out of range, or a view without a model, gives an invalid index, which the nodes take
    // to mean that the row is gone.
    QModelIndex indexOf(int row) {
        QAbstractItemModel *m = model();
        return m && row >= 0 && row < m->rowCount() ? m->index(row, 0) : QModelIndex();
    }
    // The callback runs on every call and its result is not kept, so a part's label, state and
    // place are as fresh as the callback makes them.
    QList<AccessibleRowNode> nodesOf(int row) {
        const QModelIndex index = indexOf(row);
        return index.isValid() && _nodesOf ? _nodesOf(index) : QList<AccessibleRowNode>();
    }
    QAccessibleInterface *rowNode(int row);
    QAccessibleInterface *partNode(int row, int part);

private:
    // The old connections go first, or a model no longer shown would still drop the new model's
    // nodes. dataChanged is not listened to: row numbers stay right then, and the nodes read their
    // texts anew.
    void follow(QAbstractItemModel *model) {
        for (const auto &c : _connections) disconnect(c);
        _connections.clear();
        clear();
        _model = model;
        if (!model) return;
        const auto drop = [this]() { clear(); };
        _connections << connect(model, &QAbstractItemModel::rowsInserted, this, drop)
                     << connect(model, &QAbstractItemModel::rowsRemoved, this, drop)
                     << connect(model, &QAbstractItemModel::rowsMoved, this, drop)
                     << connect(model, &QAbstractItemModel::modelReset, this, drop)
                     << connect(model, &QAbstractItemModel::layoutChanged, this, drop);
    }
    // Deleting by id also destroys the node, so a pointer got from rowNode or partNode must not be
    // kept across a change of rows.
    void clear() {
        for (const QAccessible::Id id : std::as_const(_rows)) QAccessible::deleteAccessibleInterface(id);
        for (const QAccessible::Id id : std::as_const(_parts)) QAccessible::deleteAccessibleInterface(id);
        _rows.clear();
        _parts.clear();
    }

    QPointer<QAbstractItemView> _view;
    AccessibleRowNodes _nodesOf;
    // The model whose signals are connected now; model() compares it with the view's.
    QPointer<QAbstractItemModel> _model;
    QList<QMetaObject::Connection> _connections;
    QHash<int, QAccessible::Id> _rows;
    // Keyed by row and part number, as a part number alone repeats from row to row.
    QHash<QPair<int, int>, QAccessible::Id> _parts;
};

// Moves the corner and keeps the size: with the viewport's corner at (500, 300) on screen, a part
// at (10, 20) lands at (510, 320). An empty rectangle gives a null one.
QRect toGlobal(QAbstractItemView *view, const QRect &viewportRect) {
    if (!view || !viewportRect.isValid()) return {};
    return QRect(view->viewport()->mapToGlobal(viewportRect.topLeft()), viewportRect.size());
}

// A painted part of a row.
class PartNode final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PartNode(Registry *registry, int row, int part) : _registry(registry), _row(row), _part(part) {}

    // Turns false when the callback returns fewer parts: part 2 of a row that now has two parts no
    // longer exists.
    bool isValid() const override { return current().has_value(); }
    QObject *object() const override { return nullptr; }
    // There is no QObject behind the node, so the window is reached through the view.
    QWindow *window() const override {
        return _registry && _registry->view() ? _registry->view()->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override { return _registry ? _registry->rowNode(_row) : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const auto node = current();
        if (!node) return {};
        if (t == QAccessible::Name) return node->label;
        if (t == QAccessible::Description) return node->identifier;
        if (t == QAccessible::Help) return node->hint;
        if (t == kAccessibleKeyText) return node->key;
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        const auto node = current();
        return node && _registry ? toGlobal(_registry->view(), node->rect) : QRect();
    }
    QAccessible::Role role() const override {
        const auto node = current();
        return node ? node->role : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!current()) s.invalid = true;
        return s;
    }
    // The action interface is offered only while the part has a press function. The cast matters:
    // with two base classes the action part lies at its own address, and the caller gets an
    // untyped pointer.
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) {
            const auto node = current();
            if (node && node->press) return static_cast<QAccessibleActionInterface *>(this);
        }
        return nullptr;
    }
    QStringList actionNames() const override {
        const auto node = current();
        return node && node->press ? QStringList{pressAction()} : QStringList();
    }
    // The node is a local copy, so the function being run stays alive even if pressing changes the
    // rows and the registry deletes this object meanwhile.
    void doAction(const QString &name) override {
        if (name != pressAction()) return;
        if (const auto node = current(); node && node->press) node->press();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // The part number is a position in the callback's list, so this node stands for whatever part
    // is at that position now.
    std::optional<AccessibleRowNode> current() const {
        if (!_registry) return std::nullopt;
        const QList<AccessibleRowNode> nodes = _registry->nodesOf(_row);
        if (_part < 0 || _part >= nodes.size()) return std::nullopt;
        return nodes[_part];
    }
    QPointer<Registry> _registry;
    int _row;
    int _part;
};

// A row: a container named and described by the model, holding its painted parts.
class RowNode final : public QAccessibleInterface {
public:
    RowNode(Registry *registry, int row) : _registry(registry), _row(row) {}

    bool isValid() const override { return _registry && _registry->indexOf(_row).isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override {
        return _registry && _registry->view() ? _registry->view()->window()->windowHandle() : nullptr;
    }
    // Asking QAccessible for the view's interface leads back to the ListNode the factory made.
    QAccessibleInterface *parent() const override {
        return _registry ? QAccessible::queryAccessibleInterface(_registry->view()) : nullptr;
    }
    // The range is checked here because partNode checks only the row, not the part.
    QAccessibleInterface *child(int i) const override {
        return _registry && i >= 0 && i < childCount() ? _registry->partNode(_row, i) : nullptr;
    }
    int childCount() const override { return _registry ? int(_registry->nodesOf(_row).size()) : 0; }
    // Comparing pointers works because the registry gives the same node for the same row and part
    // until the rows change.
    int indexOfChild(const QAccessibleInterface *child) const override {
        for (int i = 0, n = childCount(); i < n; ++i)
            if (_registry->partNode(_row, i) == child) return i;
        return -1;
    }
    // Where parts overlap, the one earlier in the callback's list wins; a point on the bare row
    // gives null.
    QAccessibleInterface *childAt(int x, int y) const override {
        for (int i = 0, n = childCount(); i < n; ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const QModelIndex index = _registry ? _registry->indexOf(_row) : QModelIndex();
        if (!index.isValid()) return {};
        if (t == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description) return index.data(Qt::AccessibleDescriptionRole).toString();
        if (t == kAccessibleKeyText) return index.data(kAccessibleKeyRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        const QModelIndex index = _registry ? _registry->indexOf(_row) : QModelIndex();
        return index.isValid() ? toGlobal(_registry->view(), _registry->view()->visualRect(index)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const QModelIndex index = _registry ? _registry->indexOf(_row) : QModelIndex();
        if (!index.isValid()) {
            s.invalid = true;
            return s;
        }
        QAbstractItemView *view = _registry->view();
        // Rows scrolled out of view stay in the tree and are only marked, so a reader can still
        // reach them.
        if (!view->viewport()->rect().intersects(view->visualRect(index))) s.offscreen = true;
        return s;
    }

private:
    QPointer<Registry> _registry;
    int _row;
};

// indexOf comes before the lookup for a reason: it may notice a new model and empty the map, and
// an id found earlier would then name a deleted node.
QAccessibleInterface *Registry::rowNode(int row) {
    if (!indexOf(row).isValid()) return nullptr;
    if (const auto found = _rows.constFind(row); found != _rows.constEnd()) return QAccessible::accessibleInterface(*found);
    auto *node = new RowNode(this, row);
    _rows.insert(row, QAccessible::registerAccessibleInterface(node));
    return node;
}

// Works as rowNode does, with the same order of steps; the caller must have checked the part
// number.
QAccessibleInterface *Registry::partNode(int row, int part) {
    if (!indexOf(row).isValid()) return nullptr;
    const QPair<int, int> key(row, part);
    if (const auto found = _parts.constFind(key); found != _parts.constEnd())
        return QAccessible::accessibleInterface(*found);
    auto *node = new PartNode(this, row, part);
    _parts.insert(key, QAccessible::registerAccessibleInterface(node));
    return node;
}

// The list: its children are the model's rows.
class ListNode final : public QAccessibleWidget {
public:
    ListNode(QAbstractItemView *view, Registry *registry) : QAccessibleWidget(view, QAccessible::List), _registry(registry) {}

    // Counts all rows of the model, in view or not.
    int childCount() const override {
        QAbstractItemModel *model = _registry ? _registry->model() : nullptr;
        return model ? model->rowCount() : 0;
    }
    QAccessibleInterface *child(int i) const override { return _registry ? _registry->rowNode(i) : nullptr; }
    // Makes nodes for the rows it passes on the way, so its cost grows with the row's position.
    int indexOfChild(const QAccessibleInterface *child) const override {
        for (int i = 0, n = childCount(); i < n; ++i)
            if (_registry->rowNode(i) == child) return i;
        return -1;
    }
    // The view's own hit test finds the row without walking them all; it expects viewport
    // coordinates, hence the mapping.
    QAccessibleInterface *childAt(int x, int y) const override {
        if (!_registry) return nullptr;
        QAbstractItemView *view = _registry->view();
        const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? _registry->rowNode(index.row()) : nullptr;
    }

private:
    QPointer<Registry> _registry;
};

// Registry has no Q_OBJECT, so it is found as a plain QObject by name and then cast. Only direct
// children count, so that a registry of a view nested deeper is not taken.
Registry *registryOf(QObject *object) {
    if (!object) return nullptr;
    // Only this file names a child so.
    return static_cast<Registry *>(
        object->findChild<QObject *>(QStringLiteral("kavelinAccessibleRows"), Qt::FindDirectChildrenOnly));
}

// Qt asks this for objects of other kinds too; null leaves those, and views without a registry, to
// the other factories.
QAccessibleInterface *factory(const QString &, QObject *object) {
    auto *view = qobject_cast<QAbstractItemView *>(object);
    Registry *registry = view ? registryOf(view) : nullptr;
    return registry ? new ListNode(view, registry) : nullptr;
}

} // namespace accessible_rows

// The factory is installed once per process, the registry once per view. QAccessible keeps the
// interface it first made for an object, so a view already queried before this call would go on
// using that one.
void exposeRowsToAssistiveTechnology(QAbstractItemView *view, AccessibleRowNodes nodesOf) {
    if (!view) return;
    static const bool installed = [] {
        QAccessible::installFactory(&accessible_rows::factory);
        return true;
    }();
    Q_UNUSED(installed);
    new accessible_rows::Registry(view, std::move(nodesOf));
}

} // namespace kavelin::message
