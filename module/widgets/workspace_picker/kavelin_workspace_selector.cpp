/*
 * Shows the active workspace as a clickable field and lets the user ask for another through the
 * picker dialog. The outer widget decides from the access context whether there is a choice to
 * offer; if so, it builds the field and hands it the current id, the list and the host's callback.
 * A click runs openPicker(), which waits for the dialog and passes its answer to applyChoice(),
 * which calls the host. The current id is set only at construction, so the field shows another
 * workspace only when the host builds a new one. Measuring and painting share the padding and font
 * helpers and must stay in step.
 */
#include "workspace_picker/kavelin_workspace_selector.h"

#include "privacy/privacy_masking_builder.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "workspace_picker/kavelin_workspace_picker_dialog.h"

#include <QHBoxLayout>
#include <cmath>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::workspace {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace workspace_selector {

constexpr int arrowBox = 24;

QMargins padding(bool compact) { return compact ? QMargins(12, 5, 8, 5) : QMargins(14, 8, 10, 8); }

QFont labelFont(const QWidget *widget, bool compact) {
    return kavelinScaledFont(widget->font(), compact ? 0.78 : 0.85);
}

QFont valueFont(const QWidget *widget) {
    QFont font = widget->font();
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace workspace_selector

KavelinWorkspaceDropdown::KavelinWorkspaceDropdown(std::optional<QString> currentWorkspaceId,
                                                   QList<KavelinWorkspaceContext> workspaces, bool appOwner,
                                                   bool compact, std::function<void(QString)> onChangeWorkspace,
                                                   QWidget *parent, privacy::KavelinPrivacyMaskingController *controller)
    : QAbstractButton(parent), _currentId(std::move(currentWorkspaceId)), _workspaces(std::move(workspaces)),
      _appOwner(appOwner), _compact(compact), _onChangeWorkspace(std::move(onChangeWorkspace)) {
    setObjectName(QStringLiteral("kavelin-workspace-selector"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &KavelinWorkspaceDropdown::openPicker);
    // A masked name can have another width, so the layout is told to ask for the size again
    // besides the repaint. The accessible texts are renewed here too, so that a screen reader gets
    // the same masked name as the screen.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        setAccessibleName(label());
        setAccessibleDescription(value());
        updateGeometry();
        update();
    }, controller);
}

QString KavelinWorkspaceDropdown::label() const {
    if (!_appOwner) return QStringLiteral("Workspace");
    return _compact ? QStringLiteral("Workspace client") : QStringLiteral("Mode proprietaire app - workspace client");
}

// Looked up on every call rather than stored, so a switch of privacy mode leaves no old name
// behind. The first workspace with the id wins.
QString KavelinWorkspaceDropdown::value() const {
    if (_currentId)
        for (const KavelinWorkspaceContext &workspace : _workspaces)
            if (workspace.workspaceId == *_currentId) return kavelinWorkspaceDisplayName(workspace, _masked);
    return QStringLiteral("Sélectionner");
}

void KavelinWorkspaceDropdown::applyChoice(const std::optional<QString> &workspaceId) {
    // A dialog closed without a choice arrives here as an empty optional, and the host is not
    // called.
    if (!workspaceId || workspaceId->isEmpty()) return;
    // A copy: the host may rebuild (and delete) this field from inside its change action.
    const std::function<void(QString)> change = _onChangeWorkspace;
    // The field may be gone once this returns, so no member may be touched after it.
    if (change) change(*workspaceId);
}

void KavelinWorkspaceDropdown::openPicker() {
    QPointer<KavelinWorkspaceDropdown> self = this;
    // The field is a parameter, not a capture: a coroutine keeps its parameters in its own frame,
    // while captures would die with this temporary lambda at the first suspension.
    [](QPointer<KavelinWorkspaceDropdown> field) -> Task<void> {
        const std::optional<QString> picked =
            co_await showKavelinWorkspacePickerDialog(field.data(), field->_workspaces, field->_currentId);
        // A field that left the screen while the dialog was open changes nothing.
        if (field) field->applyChoice(picked);
    }(self);
}

QSize KavelinWorkspaceDropdown::sizeHint() const {
    const QMargins pad = workspace_selector::padding(_compact);
    const QFontMetrics labelMetrics(workspace_selector::labelFont(this, _compact));
    const QFontMetrics valueMetrics(workspace_selector::valueFont(this));
    // Whole pixels up: a name whose advance has a fraction must not be elided by it.
    const int text = int(std::ceil(std::max(QFontMetricsF(workspace_selector::labelFont(this, _compact)).horizontalAdvance(label()),
                                            QFontMetricsF(workspace_selector::valueFont(this)).horizontalAdvance(value()))));
    const int height = pad.top() + labelMetrics.height() + valueMetrics.height() + pad.bottom();
    // Around the text come the padding, a gap of 8 and the arrow box: a compact text 100 wide
    // gives 12 + 100 + 8 + 24 + 8 = 152. The caps leave 280 - 52 = 228 for the text when compact
    // and 520 - 56 = 464 otherwise; a longer name is elided.
    return {std::min(pad.left() + text + 8 + workspace_selector::arrowBox + pad.right(), _compact ? 280 : 520),
            std::max(height, _compact ? 40 : 52)};
}

int KavelinWorkspaceDropdown::textWidth() const {
    const QRect inner = rect().marginsRemoved(workspace_selector::padding(_compact));
    // The sum of sizeHint() in reverse: a compact field 152 wide gives 152 - 20 - 24 - 8 = 100,
    // just the measured text. The clamp keeps a very narrow field from yielding a negative width.
    return std::max(0, inner.width() - workspace_selector::arrowBox - 8);
}

QString KavelinWorkspaceDropdown::shownValue() const {
    return QFontMetrics(workspace_selector::valueFont(this)).elidedText(value(), Qt::ElideRight, textWidth());
}

QSize KavelinWorkspaceDropdown::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // Lets a layout squeeze the field to 120, where the compact form still has 68 for text. A
    // smaller hint is kept, so the minimum does not exceed the preferred width.
    return {std::min(hint.width(), 120), hint.height()};
}

void KavelinWorkspaceDropdown::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side puts the one-pixel outline on whole pixels and inside the
    // widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool focused = hasFocus();
    p.setPen(QPen(focused ? theme.scheme.primary : theme.tokenSet().border, focused ? 2 : 1));
    QColor fill = theme.tokenSet().fieldFill;
    // A factor below 100 darkens: hovering brightens the fill in a dark theme and dims it slightly
    // in a light one.
    if (underMouse()) fill = fill.lighter(theme.isDark() ? 120 : 97);
    p.setBrush(fill);
    p.drawRoundedRect(frame, _compact ? 10 : 12, _compact ? 10 : 12);

    const QMargins pad = workspace_selector::padding(_compact);
    const QRect inner = rect().marginsRemoved(pad);
    // QRect::right() is left + width - 1, so the + 1 makes the arrow box end flush with the inner
    // edge.
    const QRect arrow(inner.right() - workspace_selector::arrowBox + 1, inner.center().y() - workspace_selector::arrowBox / 2,
                      workspace_selector::arrowBox, workspace_selector::arrowBox);
    shell_icons::paint(p, KavelinShellIcon::arrowDropDown, arrow, theme.muted());
    const int textWidth = this->textWidth();
    const QFont labelFont = workspace_selector::labelFont(this, _compact);
    const QFont valueFont = workspace_selector::valueFont(this);
    const QFontMetrics labelMetrics(labelFont);
    const QFontMetrics valueMetrics(valueFont);
    // Both lines are centred as one block, so height beyond what they need is split above and
    // below.
    const int top = inner.center().y() - (labelMetrics.height() + valueMetrics.height()) / 2;
    p.setFont(labelFont);
    p.setPen(theme.muted());
    p.drawText(QRect(inner.left(), top, textWidth, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               labelMetrics.elidedText(label(), Qt::ElideRight, textWidth));
    p.setFont(valueFont);
    p.setPen(theme.scheme.onSurface);
    p.drawText(QRect(inner.left(), top + labelMetrics.height(), textWidth, valueMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, shownValue());
}

// One flagged workspace is enough, whether or not it is the selected one.
bool KavelinWorkspaceSelector::isAppOwner(const KavelinAccessContext &context) {
    for (const KavelinWorkspaceContext &workspace : context.workspaces)
        if (workspace.appOwnerMode) return true;
    return false;
}

KavelinWorkspaceSelector::KavelinWorkspaceSelector(KavelinAccessContext accessContext,
                                                   std::function<void(QString)> onChangeWorkspace, bool compact,
                                                   QWidget *parent, privacy::KavelinPrivacyMaskingController *controller)
    : QWidget(parent), _context(std::move(accessContext)) {
    setObjectName(QStringLiteral("kavelin-workspace-selector-host"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const bool appOwner = isAppOwner(_context);
    // The early return leaves _dropdown null, so callers of dropdown() must check it. A single
    // workspace with appOwnerMode set does not stop here and gets its field.
    if (_context.workspaces.isEmpty() || (_context.workspaces.size() == 1 && !appOwner)) {
        setVisible(false);
        // With Ignored, layouts disregard the size hint, so the empty host asks for no room.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    if (!compact && appOwner) {
        auto *chips = new QHBoxLayout;
        chips->setSpacing(8);
        chips->addWidget(shell::chip(QStringLiteral("Proprietaire app"), KavelinShellIcon::verifiedUser, true));
        chips->addWidget(shell::chip(QStringLiteral("Changement de contexte, pas impersonation"), KavelinShellIcon::swap, true));
        chips->addStretch(1);
        column->addLayout(chips);
    }
    // Without a strict selection the field gets no id and shows its prompt instead of a name.
    const auto strict = _context.selectedWorkspaceStrict();
    _dropdown = new KavelinWorkspaceDropdown(strict ? std::optional<QString>(strict->workspaceId) : std::nullopt,
                                             _context.workspaces, appOwner, compact, std::move(onChangeWorkspace), this,
                                             controller);
    column->addWidget(_dropdown);
}

} // namespace kavelin::workspace
