/*
 * Passes a host's tools widget and scroll-to-latest callback down the widget tree and lays them
 * out in a row that folds on narrow windows. A ChatComposerToolScope hangs as a named child of a
 * root; install and maybeOf find it by that name, and changed tells listeners to read it again.
 * ChatComposerToolRow takes the same pair through setContent. Resizes, toggle clicks and new
 * content all end in relayout, which sets visibility, sizes and stretch from the current state.
 */
#include "composer/chat_composer_tool_row.h"

#include "composer/composer_icon_button.h"

#include <QHBoxLayout>
#include <QResizeEvent>

namespace kavelin::message {

namespace composer_tool_row {
constexpr int compactWidth = 600;
const char *const kToolScopeName = "kavelin_chat_composer_tool_scope";
} // namespace composer_tool_row

using composer_tool_row::kToolScopeName;

ChatComposerToolScope::ChatComposerToolScope(QWidget *root, QWidget *tools, std::function<void()> scrollToLatest)
    : QObject(root), _tools(tools), _scrollToLatest(std::move(scrollToLatest)) {
    setObjectName(QString::fromLatin1(kToolScopeName));
}

ChatComposerToolScope *ChatComposerToolScope::install(QWidget *root, QWidget *tools, std::function<void()> scrollToLatest) {
    // Searching direct children keeps one scope per root: a second install updates the first
    // instead of stacking another, and a scope on a nested widget is not mistaken for it.
    if (auto *existing = root->findChild<ChatComposerToolScope *>(QString::fromLatin1(kToolScopeName), Qt::FindDirectChildrenOnly)) {
        existing->setTools(tools, std::move(scrollToLatest));
        return existing;
    }
    return new ChatComposerToolScope(root, tools, std::move(scrollToLatest));
}

ChatComposerToolScope *ChatComposerToolScope::maybeOf(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *scope = w->findChild<ChatComposerToolScope *>(QString::fromLatin1(kToolScopeName), Qt::FindDirectChildrenOnly))
            return scope;
    return nullptr;
}

void ChatComposerToolScope::setTools(QWidget *tools, std::function<void()> scrollToLatest) {
    _tools = tools;
    _scrollToLatest = std::move(scrollToLatest);
    // Emitted even when the same tools come back, since two std::function values cannot be
    // compared.
    emit changed();
}

ChatComposerToolRow::ChatComposerToolRow(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_composer_tool_row"));
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(6, 0, 6, 0);
    _layout->setSpacing(4);
    _scrollButton = new ComposerIconButton(ComposerIcon::doubleDown, QStringLiteral("Voir le dernier message"),
                                           ComposerIconButton::Shape::circle, this);
    _scrollButton->setObjectName(QStringLiteral("chat_scroll_to_bottom_button"));
    connect(_scrollButton, &QAbstractButton::clicked, this, [this]() {
        if (_scrollToLatest) _scrollToLatest();
    });
    _toggle = new ComposerIconButton(ComposerIcon::dots, QStringLiteral("Afficher les outils"),
                                     ComposerIconButton::Shape::circle, this);
    _toggle->setObjectName(QStringLiteral("chat_composer_tools_visibility"));
    connect(_toggle, &QAbstractButton::clicked, this, [this]() {
        _toolsVisible = !_toolsVisible;
        relayout();
    });
    _layout->addWidget(_scrollButton);
    _layout->addStretch(1);
    _layout->addWidget(_toggle);
    relayout();
}

bool ChatComposerToolRow::isCompact() const {
    const QWidget *top = window();
    // The window's width counts, not the row's, and 600 itself is already wide: 599 folds, 600
    // does not.
    return (top ? top->width() : width()) < composer_tool_row::compactWidth;
}

void ChatComposerToolRow::setContent(QWidget *tools, std::function<void()> scrollToLatest) {
    // The replaced widget leaves the layout but stays a child of this row, so it must be hidden or
    // it would keep painting over it.
    if (_tools && _tools != tools) {
        _layout->removeWidget(_tools);
        _tools->hide();
    }
    if (tools && _tools != tools) {
        tools->setParent(this);
        // Index 1 lies between the scroll button and the stretch, as long as the old tools were
        // taken out first.
        _layout->insertWidget(1, tools, 1);
    }
    _tools = tools;
    _scrollToLatest = std::move(scrollToLatest);
    relayout();
}

void ChatComposerToolRow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ChatComposerToolRow::relayout() {
    const bool compact = isCompact();
    const bool shown = compact ? _toolsVisible : true;
    _scrollButton->setVisible(bool(_scrollToLatest));
    _scrollButton->setFixedSize(44, shown ? 44 : 32);
    // Folded tools keep their state: hidden, not destroyed.
    if (_tools) _tools->setVisible(shown);
    // The tools take the remaining width; without them the toggle stays at the end.
    for (int i = 0; i < _layout->count(); ++i)
        if (_layout->itemAt(i)->spacerItem()) _layout->setStretch(i, _tools && shown ? 0 : 1);
    const bool toggle = compact && _tools;
    _toggle->setVisible(toggle);
    _toggle->setFixedSize(44, shown ? 44 : 32);
    _toggle->setIcon(shown ? ComposerIcon::chevronDown : ComposerIcon::dots);
    _toggle->setToolTip(shown ? QStringLiteral("Masquer les outils") : QStringLiteral("Afficher les outils"));
    // With neither tools nor callback the row hides whole, so it takes no space in the host's
    // layout.
    setVisible(!isEmptyRow());
}

} // namespace kavelin::message
