/*
 * Builds the card of one support agent and the grid that lines such cards up. The AgentCard
 * constructor does nearly all the work: it keeps its own copy of the agent, derives the rules and
 * the colour from it, and creates child widgets whose values are then fixed, so a changed agent
 * needs a new card. Clicks leave through the callbacks, and nothing here changes the agent. The
 * small widgets paint themselves and read the theme, and where needed the privacy mode, at each
 * paint. On a resize the card turns its header layouts and the grid may deal its cards into other
 * columns.
 */
#include "management/kavelin_agent_card.h"

#include "management/kavelin_management_kit.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_text.h"
#include "theme/kavelin_theme_scope.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::management {

using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace agent_card {

// Neutral colour of the pills that don't carry the agent's own colour: identifiers, role and state
// chips.
const QColor kSlate(0x33, 0x41, 0x55);

// The avatar: the card colour with the initials, or the masked avatar while privacy is on.
class Avatar final : public QWidget {
public:
    // The size is fixed, so the insets used in paintEvent are constants: 12 on each side of 48
    // leaves a 24 by 24 glyph.
    Avatar(QString initials, QColor color) : _initials(std::move(initials)), _color(color) { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The mode is read at each paint, so a repaint is enough to change the look. While it is
        // on, the grey also replaces the agent's colour, and the early return below keeps the
        // initials from being drawn.
        const bool masked = privacy::tutorialMaskingActive();
        p.setPen(Qt::NoPen);
        p.setBrush(masked ? QColor(0x64, 0x74, 0x8B) : _color);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        if (masked) {
            paintManagementGlyph(p, ManagementGlyph::agent, QRectF(rect()).adjusted(12, 12, -12, -12), Qt::white);
            return;
        }
        QFont font = kavelinThemeOf(this).font(KavelinTextRole::titleMedium, QFont::Bold);
        p.setFont(font);
        p.setPen(kavelinAgentTextColor(_color));
        p.drawText(rect(), Qt::AlignCenter, _initials);
    }

private:
    QString _initials;
    QColor _color;
};

// A one-line pill with a glyph on the left and the text elided in what remains. sizeHint and
// paintEvent must use the same font role and weight, or the measured width would not match the
// drawn text.
class Pill final : public QWidget {
public:
    Pill(int glyph, QString text, QColor color) : _glyph(glyph), _text(std::move(text)), _color(color) {}
    QSize sizeHint() const override {
        const QFontMetrics metrics(kavelinThemeOf(this).font(KavelinTextRole::labelMedium, QFont::DemiBold));
        // The 40 covers the 30 before the text, the 8 after it and 2 to spare: a text of 100 gives
        // a pill of 140 with room for 102. The cap of 240 leaves 202 for the text, and a longer
        // one is elided.
        return {std::min(240, metrics.horizontalAdvance(_text) + 40), 28};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = _color;
        fill.setAlphaF(0.22);
        p.setPen(QPen(QColor(_color.red(), _color.green(), _color.blue(), 140), 1));
        p.setBrush(fill);
        // The half-pixel inset keeps the 1-pixel outline inside the widget. A radius of 14 is half
        // the hinted height of 28, so the ends are fully round.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        // The glyph spans 8 to 24 across, which leaves a gap of 6 before the text at 30.
        paintManagementGlyph(p, ManagementGlyph(_glyph), QRectF(8, height() / 2.0 - 8, 16, 16), Qt::white);
        const QFont font = kavelinThemeOf(this).font(KavelinTextRole::labelMedium, QFont::DemiBold);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(30, 0, width() - 38, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(_text, Qt::ElideRight, width() - 38));
    }

private:
    int _glyph;
    QString _text;
    QColor _color;
};

// The badge tile: the card colour's dot, "Badge & couleur", the public name, and an edit glyph
// (an hourglass while busy).
class BadgeTile final : public QAbstractButton {
public:
    // Here `busy` only chooses the glyph; whether the tile can be clicked is set apart from it,
    // with setEnabled.
    BadgeTile(QString name, QColor color, bool busy) : _name(std::move(name)), _color(color), _busy(busy) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = _color;
        fill.setAlphaF(0.18);
        p.setPen(QPen(QColor(_color.red(), _color.green(), _color.blue(), 150), 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(QPointF(18, height() / 2.0), 7, 7);
        const KavelinTheme theme = kavelinThemeOf(this);
        p.setPen(QColor(255, 255, 255, 190));
        p.setFont(theme.font(KavelinTextRole::labelSmall));
        // Both text lines start at 34, past the dot, and end at width - 36, just before the glyph
        // at width - 34. They stack from 6 to 24 and from 24 to 46 within the fixed height of 52,
        // so changing one of these numbers means checking the others.
        p.drawText(QRectF(34, 6, width() - 70, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Badge & couleur"));
        p.setPen(Qt::white);
        const QFont nameFont = theme.font(KavelinTextRole::labelLarge, QFont::Bold);
        p.setFont(nameFont);
        const QString shown = privacy::tutorialMaskingActive() ? QStringLiteral("Agent") : _name;
        p.drawText(QRectF(34, 24, width() - 70, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(nameFont).elidedText(shown, Qt::ElideRight, width() - 70));
        QColor ink = Qt::white;
        // A disabled tile dims its glyph alone; the name and the label stay at full strength and
        // readable.
        if (!isEnabled()) ink.setAlphaF(0.4);
        paintManagementGlyph(p, _busy ? ManagementGlyph::hourglass : ManagementGlyph::edit,
                             QRectF(width() - 34, height() / 2.0 - 10, 20, 20), ink);
    }

private:
    QString _name;
    QColor _color;
    bool _busy;
};

QWidget *chip(ManagementGlyph glyph, const QString &text, const QString &objectName) {
    auto *pill = new Pill(int(glyph), text, kSlate);
    pill->setObjectName(objectName);
    return pill;
}

} // namespace agent_card

// ---- the status toggle

KavelinAgentStatusToggle::KavelinAgentStatusToggle(const QString &label, const QString &tooltip, bool value, QColor accent,
                                                   std::function<void(bool)> onChanged, QWidget *parent)
    : QAbstractButton(parent), _accent(accent) {
    setText(label);
    setToolTip(tooltip);
    setCheckable(true);
    setChecked(value);
    // An empty callback is how a caller asks for a read-only switch: it becomes disabled but keeps
    // the value set above.
    setEnabled(bool(onChanged));
    setCursor(Qt::PointingHandCursor);
    // The switch shows the value it is given; a click only asks for the other one.
    connect(this, &QAbstractButton::clicked, this, [this, onChanged](bool checked) {
        // QAbstractButton has already flipped its checked state when clicked arrives, so it is put
        // back before the callback runs. With a value of false, a click delivers `checked` as
        // true, the switch returns to false and the callback receives true. setChecked does not
        // emit clicked, so this does not call itself again.
        setChecked(!checked);
        if (onChanged) onChanged(checked);
    });
}

QSize KavelinAgentStatusToggle::sizeHint() const {
    const QFontMetrics metrics(kavelinThemeOf(this).font(KavelinTextRole::labelMedium, QFont::Bold));
    // The 64 holds the left margin of 12, the track of 36, its right margin of 10 and a gap of 6.
    // A label of 50 gives a width of 114: the text runs from 12 to 62 and the track from 68 to
    // 104. paintEvent uses the same numbers.
    return {metrics.horizontalAdvance(text()) + 64, 32};
}

void KavelinAgentStatusToggle::setOnSurface(bool onSurface) {
    // Only the base colour depends on this flag, not the size, so a repaint is enough.
    _onSurface = onSurface;
    update();
}

void KavelinAgentStatusToggle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor base = _onSurface ? theme.scheme.onSurface : QColor(Qt::white);
    // Outline, fill, dimmed text and the off track are all this one base colour at different
    // strengths, so they suit a dark card and a dialog surface alike.
    const auto alpha = [&base](int a) { return QColor(base.red(), base.green(), base.blue(), a); };
    p.setPen(QPen(alpha(89), 1));
    p.setBrush(alpha(on ? 51 : 26));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    const QFont font = kavelinThemeOf(this).font(KavelinTextRole::labelMedium, QFont::Bold);
    p.setFont(font);
    p.setPen(isEnabled() ? base : alpha(150));
    p.drawText(QRectF(12, 0, width() - 56, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    const QRectF track(width() - 46, height() / 2.0 - 9, 36, 18);
    QColor trackColor = on ? _accent : alpha(70);
    // The alpha is scaled rather than set because the off track is already translucent: its 70
    // drops to about 35, while an opaque accent drops to half.
    if (!isEnabled()) trackColor.setAlphaF(trackColor.alphaF() * 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, 9, 9);
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(220, 220, 220));
    // The knob's centre sits 9 from the end of the track and its radius is 7, which leaves a rim
    // of 2 all round in the 18-high track.
    p.drawEllipse(QPointF(on ? track.right() - 9 : track.left() + 9, track.center().y()), 7, 7);
}

// ---- the archive action

KavelinAgentArchiveAction::KavelinAgentArchiveAction(const QString &agentId, bool archived, bool busy,
                                                     std::function<void()> onPressed, QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // `archived` is the present state, so the label, the glyph and the tooltip all name the
    // opposite action.
    _button = new KavelinManagementButton(archived ? QStringLiteral("Désarchiver") : QStringLiteral("Archiver"),
                                          KavelinManagementButton::Kind::outlined,
                                          archived ? ManagementGlyph::unarchive : ManagementGlyph::archive);
    _button->setObjectName(QStringLiteral("agent_archive_") + agentId);
    _button->setAccent(QColor(Qt::white));
    _button->setToolTip(archived ? QStringLiteral("Réafficher cet agent sans réactiver automatiquement ses accès.")
                                 : QStringLiteral("Masquer cet agent et désactiver son accès Kavelin."));
    _button->setEnabled(!busy);
    // Calling an empty std::function throws, so the test lets a card without an archive callback
    // ignore the click.
    connect(_button, &QAbstractButton::clicked, this, [onPressed]() { if (onPressed) onPressed(); });
    row->addWidget(_button);
    // The stretch takes the spare width, so the button keeps its natural size at the left.
    row->addStretch(1);
}

// The pill is returned without a parent. The caller must add it to a layout or give it a parent,
// which then owns it.
QWidget *kavelinAgentPill(int glyph, const QString &text, const QColor &color, const QString &tooltip) {
    auto *pill = new agent_card::Pill(glyph, text, color);
    pill->setToolTip(tooltip);
    return pill;
}

// ---- the card

AgentCard::AgentCard(KavelinSupportAgent agent, bool canManage, bool busy, Callbacks callbacks, QWidget *parent)
    : QWidget(parent), _agent(std::move(agent)), _rules(KavelinAgentCardRules::of(_agent, canManage, busy)) {
    namespace d = agent_card;
    // The class declares _agent before _rules, and members are initialised in that order, so the
    // rules above are worked out from the stored copy and not from the moved-from argument.
    // Swapping the two declarations would break this.
    setObjectName(_agent.identityKey());
    // Set once here and used for the avatar, the public name pill, the tile and the card's
    // background, so they stay in one colour for the life of the card.
    _color = kavelinAgentCardColor(_agent.badgeColor, kavelinThemeOf(this).scheme.secondary);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Kept as a member, like _switches below, because resizeEvent changes its direction.
    _header = new QBoxLayout(QBoxLayout::LeftToRight);
    _header->setSpacing(12);
    _header->addWidget(new d::Avatar(kavelinAgentInitials(_agent.displayName), _color), 0, Qt::AlignTop);
    auto *identity = new QVBoxLayout;
    identity->setSpacing(6);
    auto *name = new privacy::KavelinTutorialText(kavelinAgentPresent(_agent.displayName));
    name->setObjectName(QStringLiteral("agent-card-name"));
    name->setToolTip(QStringLiteral("Nom de l’agent dans l’annuaire du workspace."));
    name->setFont(kavelinThemeOf(this).font(KavelinTextRole::titleSmall, QFont::Bold));
    name->setWordWrap(true);
    name->setMaxLines(2);
    name->setTextColor(QColor(Qt::white));
    identity->addWidget(name);
    auto *ids = new KavelinManagementWrap(6, 300, 100);
    for (const QString &text : {_agent.emailMasked, _agent.billRef}) {
        // A missing field gets no pill, so this row can hold none, one or both.
        if (text.isEmpty()) continue;
        const bool bill = text == _agent.billRef;
        ids->add(kavelinAgentPill(int(bill ? ManagementGlyph::receipt : ManagementGlyph::mail), text, d::kSlate,
                                  bill ? QStringLiteral("Référence de facture associée à cet agent.")
                                       : QStringLiteral("Adresse e-mail masquée de cet agent.")));
    }
    identity->addWidget(ids);
    // The stretch of 1 gives the identity the width left over by the avatar and the switches while
    // the header is a row.
    _header->addLayout(identity, 1);
    _switches = new QBoxLayout(QBoxLayout::TopToBottom);
    _switches->setSpacing(6);
    const QColor accent = kavelinThemeOf(this).scheme.primary;
    // The rule is enforced by withholding the callback: with activeEnabled false the toggle gets
    // an empty function, disables itself and still shows isActive. The shift toggle below works
    // the same way with its own rule.
    _active = new KavelinAgentStatusToggle(
        QStringLiteral("Actif"),
        QStringLiteral("Actif : autorise cet agent à utiliser Kavelin dans ce workspace. Le propriétaire conserve son accès."),
        _agent.isActive, accent, _rules.activeEnabled ? callbacks.setActive : std::function<void(bool)>());
    _active->setObjectName(QStringLiteral("agent_active_") + _agent.agentId);
    _shift = new KavelinAgentStatusToggle(
        QStringLiteral("En service"),
        QStringLiteral("En service (On shift) : indique que cet agent est actuellement disponible pour le support. Ce statut ne "
                       "remplace pas son accès actif à Kavelin."),
        _agent.isOnShift, accent, _rules.shiftEnabled ? callbacks.setShift : std::function<void(bool)>());
    _shift->setObjectName(QStringLiteral("agent_shift_") + _agent.agentId);
    _switches->addWidget(_active);
    _switches->addWidget(_shift);
    // The stretch keeps the two switches together, at the top when stacked and at the left when
    // side by side.
    _switches->addStretch(1);
    _header->addLayout(_switches);
    column->addLayout(_header);

    auto *pills = new KavelinManagementWrap(6, 300, 100);
    // A pill holds a fixed text, so the choice between the neutral name and the real one is made
    // here, while the card is built.
    const QString publicName = privacy::tutorialMaskingActive() ? QStringLiteral("Agent") : kavelinAgentPresent(_agent.badgeText);
    pills->add(kavelinAgentPill(int(ManagementGlyph::shield), publicName, _color, QStringLiteral("Nom public affiché sur le badge de cet agent.")));
    const QString role = kavelinAgentRoleLabel(_agent);
    pills->add(kavelinAgentPill(int(_agent.isOwner ? ManagementGlyph::premium : ManagementGlyph::badge), role, d::kSlate,
                                _agent.isOwner ? QStringLiteral("Propriétaire de ce workspace : conserve son accès Kavelin.")
                                               : QStringLiteral("Rôle de cet agent dans le workspace : ") + role + QLatin1Char('.')));
    // These three pills show a bare number, zero included; the glyph, the colour and the tooltip
    // tell which count it is.
    pills->add(kavelinAgentPill(int(ManagementGlyph::folder), QString::number(_agent.assignedOpenCount), QColor(0x3B, 0x82, 0xF6),
                                QStringLiteral("Conversations ouvertes attribuées à cet agent.")));
    pills->add(kavelinAgentPill(int(ManagementGlyph::timelapse), QString::number(_agent.assignedPendingCount), QColor(0x8B, 0x5C, 0xF6),
                                QStringLiteral("Conversations en attente attribuées à cet agent.")));
    pills->add(kavelinAgentPill(int(ManagementGlyph::chat), QString::number(_agent.assignedCustomerLastCount), QColor(0x06, 0xB6, 0xD4),
                                QStringLiteral("Conversations attribuées dont le dernier message vient du client.")));
    column->addWidget(pills);

    // The tile is given the real name and replaces it itself at paint time.
    _tile = new d::BadgeTile(kavelinAgentPresent(_agent.badgeText), _color, busy);
    _tile->setObjectName(QStringLiteral("agent_badge_tile_") + _agent.agentId);
    _tile->setToolTip(_rules.tileTooltip);
    _tile->setEnabled(_rules.tileEnabled);
    // Copied out so that the click handler holds this one callback instead of the whole set.
    const std::function<void()> edit = callbacks.edit;
    connect(_tile, &QAbstractButton::clicked, this, [edit]() { if (edit) edit(); });
    column->addWidget(_tile);
    // AlignLeft keeps the chip at its hinted width; without it the column would stretch the pill
    // across the card.
    if (_rules.archivedChip) column->addWidget(d::chip(ManagementGlyph::archive, QStringLiteral("Agent archivé · accès inactif"),
                                                       QStringLiteral("agent-archived-chip")), 0, Qt::AlignLeft);
    // When the rules hide the action, _archive stays null, so users of archiveAction() must test
    // it. A non-empty archivedAt means the agent is archived and turns the button into the restore
    // one.
    if (_rules.archiveShown) {
        _archive = new KavelinAgentArchiveAction(_agent.agentId, !_agent.archivedAt.isEmpty(), busy, callbacks.archive);
        column->addWidget(_archive);
    }
    if (_rules.readOnlyChip)
        column->addWidget(d::chip(ManagementGlyph::eye, QStringLiteral("Lecture seule"), QStringLiteral("agent-readonly-chip")), 0,
                          Qt::AlignLeft);
}

void AgentCard::resizeEvent(QResizeEvent *event) {
    // Narrow cards put the switches side by side under the identity.
    const bool wide = width() >= 360;
    // The two layouts always turn opposite ways: from 360 up, a header row with stacked switches;
    // at 359, a stacked header with the switches in a row. The width tested is the card's own, so
    // a card in a grid of several columns can be narrow in a wide window.
    _header->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _switches->setDirection(wide ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    QWidget::resizeEvent(event);
}

void AgentCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 so that the 1.2-wide outline is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    // The gradient runs corner to corner, from a darkened card colour to near black, whatever the
    // theme. The white texts and the toggles' default white base are drawn for this background.
    fill.setColorAt(0, _color.darker(140));
    fill.setColorAt(1, QColor(0x0B, 0x10, 0x1A));
    p.setPen(QPen(QColor(_color.red(), _color.green(), _color.blue(), 170), 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(box, 20, 20);
}

// ---- the grid

KavelinAgentsGrid::KavelinAgentsGrid(QList<AgentCard *> cards, QWidget *parent) : QWidget(parent), _cards(std::move(cards)) {
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setSpacing(12);
    // Makes the grid the owner of the cards: they are deleted with it, so the pointers in _cards
    // stay valid as long as nobody else deletes a card.
    for (AgentCard *card : _cards) card->setParent(this);
    // Gives a usable layout before the first resize, which then deals the cards again only if the
    // width calls for another count.
    place(1);
}

// Deals all cards into `columns` columns from scratch. The count must be at least 1, since it
// divides the card index below.
void KavelinAgentsGrid::place(int columns) {
    _columns = columns;
    setObjectName(QStringLiteral("kavelin-agents-grid-") + QString::number(columns));
    while (_grid->count() > 0) delete _grid->takeAt(0);
    // Deleting the items above removed only the layout's wrappers; the cards remain children of
    // the grid. All four possible columns are set, because a stretch outlives the items: going
    // from 4 columns to 2 would otherwise leave two empty columns taking half the width.
    for (int c = 0; c < 4; ++c) _grid->setColumnStretch(c, c < columns ? 1 : 0);
    // Fills row by row: with 3 columns, card 4 (the fifth) goes to row 1, column 1. AlignTop lets
    // a short card keep its own height beside a taller one.
    for (int i = 0; i < _cards.size(); ++i) _grid->addWidget(_cards[i], i / columns, i % columns, Qt::AlignTop);
}

void KavelinAgentsGrid::resizeEvent(QResizeEvent *event) {
    const int columns = kavelinAgentsGridColumns(width());
    // While the count stays the same, QGridLayout resizes the cards by itself, so they are dealt
    // again only when it changes.
    if (columns != _columns) place(columns);
    QWidget::resizeEvent(event);
}

} // namespace kavelin::management
