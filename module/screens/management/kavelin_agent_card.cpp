/*
 * Draws the cards of support agents in a grid, reports the zones a pointer can hit on them, and
 * provides the status switch both as a paint function and as a widget. The model holds the agents,
 * the right to manage them and the keys of those being saved; the delegate reads all of it by row.
 * For its height, its zones and its painting the delegate calls layoutOf afresh, so the three
 * agree as long as they see the same agent, rules, theme, width and masking state. Nothing of a
 * layout is cached. An element added to a card therefore needs its place in layoutOf first, then
 * its drawing in paint and, if it reacts or has a tooltip, its entry in zones.
 */
#include "management/kavelin_agent_card.h"

#include "management/kavelin_management_kit.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QPainter>
#include <QTextLayout>

namespace kavelin::management {

using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace agent_card {

const QColor kSlate(0x33, 0x41, 0x55);
constexpr int kPadding = 16;
constexpr int kGap = 12;
// Pills stand 28 high with 6 between them, so each further row adds 34 to the height of a card.
constexpr int kPillHeight = 28;
constexpr int kPillSpacing = 6;
constexpr int kToggleHeight = 32;
constexpr int kTileHeight = 52;

// One rounded label with a glyph. It is built with an empty rect, which wrapPills or the chip
// lambda of layoutOf fills in before the pill is painted or becomes a zone.
struct Pill {
    ManagementGlyph glyph;
    QString text;
    QColor color;
    QString tooltip;
    QRect rect;
};

// Where everything of a card goes for a width, from its top left corner.
struct Layout {
    QRect avatar;
    QRect name;
    // The name as it is to be drawn, already masked when masking is active; painting must use this
    // and not the agent's own name.
    QString nameText;
    // The masked e-mail and the bill reference, as far as they are filled in; empty while masking
    // is active.
    QList<Pill> ids;
    QRect active;
    QRect shift;
    QList<Pill> pills;
    QRect tile;
    std::optional<Pill> archivedChip;
    // Stays a null rectangle unless the rules show the archive action, so readers check
    // archiveShown before using it.
    QRect archive;
    std::optional<Pill> readOnlyChip;
    // The full height of the card, with the padding above and below its content.
    int height = 0;
};

// Counting the lines in nameLines and drawing them in paint both take the font from here; with two
// different fonts the name could break elsewhere than the height was computed for.
QFont nameFont(const KavelinTheme &theme) { return theme.font(KavelinTextRole::titleSmall, QFont::Bold); }
QFont pillFont(const KavelinTheme &theme) { return theme.font(KavelinTextRole::labelMedium, QFont::DemiBold); }

// The 40 covers the 30 before the text, which hold the glyph, and the 8 after it, with 2 to spare.
// A text 100 wide gives 140, one 250 wide is held at 240, and with only 200 available the pill
// takes 200 and paintPill elides its text.
int pillWidth(const KavelinTheme &theme, const QString &text, int available) {
    return std::min({240, QFontMetrics(pillFont(theme)).horizontalAdvance(text) + 40, available});
}

// Places the pills in rows of `width` from `origin`; answers the height they take.
int wrapPills(QList<Pill> &pills, const KavelinTheme &theme, QPoint origin, int width) {
    if (pills.isEmpty()) return 0;
    int x = 0, y = 0;
    for (Pill &pill : pills) {
        const int w = pillWidth(theme, pill.text, width);
        // A pill moves to the next row only if something already stands on this one, so no row is
        // left empty. With a width of 300 and pills of 120, 100 and 90, the second starts at 126
        // and ends at 226; the third would run from 232 to 322, so it opens a row at y 34 and the
        // result is 62.
        if (x > 0 && x + w > width) {
            x = 0;
            y += kPillHeight + kPillSpacing;
        }
        pill.rect = QRect(origin.x() + x, origin.y() + y, w, kPillHeight);
        x += w + kPillSpacing;
    }
    // The last row counts without spacing below it; callers add their own gap.
    return y + kPillHeight;
}

// Counts the lines the name takes at this width, at most two, which is also where paint stops
// drawing. An empty name still counts as one line, so the header keeps its height.
int nameLines(const KavelinTheme &theme, const QString &text, int width) {
    QTextLayout layout(text, nameFont(theme));
    layout.beginLayout();
    int lines = 0;
    while (lines < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}

// Walks down the card with y as the next free position, so the order of the blocks below is their
// order on screen. Only the left, top and width of the card rectangle are read; the height is a
// result.
Layout layoutOf(const KavelinSupportAgent &agent, const KavelinAgentCardRules &rules, const QColor &color, const KavelinTheme &theme,
                const QRect &card) {
    // Masking replaces words of the name, drops the e-mail and bill pills and shows a neutral
    // public name. Role and conversation counts stay as they are.
    const bool masked = privacy::tutorialMaskingActive();
    Layout l;
    const int left = card.left() + kPadding;
    const int inner = card.width() - 2 * kPadding;
    int y = card.top() + kPadding;
    const bool wide = card.width() >= 360;
    // Both switches get the width of the longer label, so they line up under each other on wide
    // cards and share one size side by side on narrow ones.
    const int toggleWidth = std::max(agentStatusToggleWidth(theme, QStringLiteral("Actif")),
                                     agentStatusToggleWidth(theme, QStringLiteral("En service")));
    l.avatar = QRect(left, y, 48, 48);
    l.nameText = masked ? utils::tutorialMaskWords(kavelinAgentPresent(agent.displayName)) : kavelinAgentPresent(agent.displayName);
    if (!masked)
        for (const QString &text : {agent.emailMasked, agent.billRef}) {
            // Skipping empty texts first also keeps a missing bill reference from matching in the
            // comparison below.
            if (text.isEmpty()) continue;
            const bool bill = text == agent.billRef;
            l.ids.append({bill ? ManagementGlyph::receipt : ManagementGlyph::mail, text, kSlate,
                          bill ? QStringLiteral("Référence de facture associée à cet agent.")
                               : QStringLiteral("Adresse e-mail masquée de cet agent."),
                          {}});
        }
    const int lineHeight = QFontMetrics(nameFont(theme)).height();
    int headerBottom;
    if (wide) {
        const int identityLeft = left + 48 + kGap;
        // What remains beside the avatar, two gaps and the switches, but at least 60. A card 360
        // wide has 328 inside; with switches of 150 the identity gets 328 - 48 - 12 - 12 - 150 =
        // 106.
        const int identityWidth = std::max(60, inner - 48 - kGap - kGap - toggleWidth);
        const int lines = nameLines(theme, l.nameText, identityWidth);
        l.name = QRect(identityLeft, y, identityWidth, lines * lineHeight);
        // QRect::bottom() is top + height - 1, so the 1 added here and below gives the first free
        // pixel row.
        int identityBottom = l.name.bottom() + 1;
        // The gap of 6 is added only when there are pills, so a card without them has no hole
        // under the name.
        if (!l.ids.isEmpty()) identityBottom += 6 + wrapPills(l.ids, theme, QPoint(identityLeft, identityBottom + 6), identityWidth);
        const int switchLeft = card.left() + card.width() - kPadding - toggleWidth;
        l.active = QRect(switchLeft, y, toggleWidth, kToggleHeight);
        l.shift = QRect(switchLeft, y + kToggleHeight + 6, toggleWidth, kToggleHeight);
        // The tallest of the three columns decides. The avatar ends 48 below the top and the
        // second switch 32 + 6 + 32 = 70 below it, so a short identity leaves the height to the
        // switches.
        headerBottom = std::max({l.avatar.bottom() + 1, identityBottom, l.shift.bottom() + 1});
    } else {
        y = l.avatar.bottom() + 1 + kGap;
        const int lines = nameLines(theme, l.nameText, inner);
        l.name = QRect(left, y, inner, lines * lineHeight);
        y = l.name.bottom() + 1;
        if (!l.ids.isEmpty()) y += 6 + wrapPills(l.ids, theme, QPoint(left, y + 6), inner);
        y += kGap;
        // The switches share the row with 6 between them and shrink when their labels ask for
        // more. A card 300 wide has 268 inside, which leaves each at most 131.
        const int half = std::min(toggleWidth, (inner - 6) / 2);
        l.active = QRect(left, y, half, kToggleHeight);
        l.shift = QRect(left + half + 6, y, half, kToggleHeight);
        headerBottom = l.active.bottom() + 1;
    }
    y = headerBottom + kGap;
    const QString publicName = masked ? QStringLiteral("Agent") : kavelinAgentPresent(agent.badgeText);
    const QString role = kavelinAgentRoleLabel(agent);
    // These five are always present, whatever the counts, so wrapPills takes at least one row
    // here.
    l.pills = {
        {ManagementGlyph::shield, publicName, color, QStringLiteral("Nom public affiché sur le badge de cet agent."), {}},
        {agent.isOwner ? ManagementGlyph::premium : ManagementGlyph::badge, role, kSlate,
         agent.isOwner ? QStringLiteral("Propriétaire de ce workspace : conserve son accès Kavelin.")
                       : QStringLiteral("Rôle de cet agent dans le workspace : ") + role + QLatin1Char('.'),
         {}},
        {ManagementGlyph::folder, QString::number(agent.assignedOpenCount), QColor(0x3B, 0x82, 0xF6),
         QStringLiteral("Conversations ouvertes attribuées à cet agent."), {}},
        {ManagementGlyph::timelapse, QString::number(agent.assignedPendingCount), QColor(0x8B, 0x5C, 0xF6),
         QStringLiteral("Conversations en attente attribuées à cet agent."), {}},
        {ManagementGlyph::chat, QString::number(agent.assignedCustomerLastCount), QColor(0x06, 0xB6, 0xD4),
         QStringLiteral("Conversations attribuées dont le dernier message vient du client."), {}},
    };
    y += wrapPills(l.pills, theme, QPoint(left, y), inner) + kGap;
    l.tile = QRect(left, y, inner, kTileHeight);
    y = l.tile.bottom() + 1;
    // Places a chip below everything so far and moves y past it. The gap is added inside, so a
    // chip that is not shown takes no room.
    const auto chip = [&](ManagementGlyph glyph, const QString &text) {
        Pill pill{glyph, text, kSlate, QString(), {}};
        y += kGap;
        pill.rect = QRect(left, y, pillWidth(theme, text, inner), kPillHeight);
        y = pill.rect.bottom() + 1;
        return pill;
    };
    if (rules.archivedChip) l.archivedChip = chip(ManagementGlyph::archive, QStringLiteral("Agent archivé · accès inactif"));
    if (rules.archiveShown) {
        // Text, kind and glyph are set here only to measure the button; paint builds its own look
        // for drawing. A change to the label or kind has to be made in both places, or the button
        // no longer fits its rectangle.
        KavelinManagementButtonLook look;
        look.text = agent.archivedAt.isEmpty() ? QStringLiteral("Archiver") : QStringLiteral("Désarchiver");
        look.kind = KavelinManagementButton::Kind::outlined;
        look.glyph = ManagementGlyph::archive;
        const QSize size = managementButtonSize(theme, look);
        y += kGap;
        l.archive = QRect(left, y, std::min(size.width(), inner), size.height());
        y = l.archive.bottom() + 1;
    }
    if (rules.readOnlyChip) l.readOnlyChip = chip(ManagementGlyph::eye, QStringLiteral("Lecture seule"));
    // Subtracting the top makes the height independent of where the card lies, so cardHeight can
    // measure at the origin while paint works at the real position.
    l.height = y + kPadding - card.top();
    return l;
}

void paintPill(QPainter &p, const KavelinTheme &theme, const Pill &pill) {
    // Half a pixel inwards on each side puts the one pixel outline on whole pixels and keeps it
    // inside the rectangle.
    const QRectF box = QRectF(pill.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = pill.color;
    fill.setAlphaF(0.22);
    p.setPen(QPen(QColor(pill.color.red(), pill.color.green(), pill.color.blue(), 140), 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, 14, 14);
    paintManagementGlyph(p, pill.glyph, QRectF(pill.rect.left() + 8, pill.rect.center().y() - 7.5, 16, 16), Qt::white);
    const QFont font = pillFont(theme);
    p.setFont(font);
    p.setPen(Qt::white);
    const QRectF text(pill.rect.left() + 30, pill.rect.top(), pill.rect.width() - 38, pill.rect.height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font).elidedText(pill.text, Qt::ElideRight, int(text.width())));
}

void paintTile(QPainter &p, const KavelinTheme &theme, const QRect &rect, const QString &name, const QColor &color, bool enabled,
               bool busy) {
    QColor fill = color;
    fill.setAlphaF(0.18);
    p.setPen(QPen(QColor(color.red(), color.green(), color.blue(), 150), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(rect.left() + 18, rect.center().y() + 0.5), 7, 7);
    // The text starts after the colour dot and leaves 36 on the right for the glyph. In a tile 328
    // wide it runs from 34 to 292 and the glyph starts at 294.
    const int textLeft = rect.left() + 34, textWidth = rect.width() - 70;
    p.setPen(QColor(255, 255, 255, 190));
    p.setFont(theme.font(KavelinTextRole::labelSmall));
    p.drawText(QRectF(textLeft, rect.top() + 6, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Badge & couleur"));
    p.setPen(Qt::white);
    const QFont font = theme.font(KavelinTextRole::labelLarge, QFont::Bold);
    p.setFont(font);
    p.drawText(QRectF(textLeft, rect.top() + 24, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(name, Qt::ElideRight, textWidth));
    QColor ink = Qt::white;
    if (!enabled) ink.setAlphaF(0.4);
    // The hourglass replaces the pencil while a change of this agent is being saved.
    paintManagementGlyph(p, busy ? ManagementGlyph::hourglass : ManagementGlyph::edit,
                         QRectF(rect.right() - 33, rect.center().y() - 9.5, 20, 20), ink);
}

} // namespace agent_card

// ---- the status toggle

int agentStatusToggleWidth(const KavelinTheme &theme, const QString &label) {
    // Must match the positions in paintAgentStatusToggle: 12 before the label, 6 between label and
    // track, 36 for the track and 10 after it make up the 64.
    return QFontMetrics(theme.font(KavelinTextRole::labelMedium, QFont::Bold)).horizontalAdvance(label) + 64;
}

void paintAgentStatusToggle(QPainter &p, const QRectF &rect, const KavelinTheme &theme, const QString &label, bool on, bool enabled,
                            const QColor &accent, bool onSurface) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = onSurface ? theme.scheme.onSurface : QColor(Qt::white);
    // Outline, background and the track when off are the base colour at different strengths, so
    // the same code suits a dark card and a light dialog.
    const auto alpha = [&base](int a) { return QColor(base.red(), base.green(), base.blue(), a); };
    p.setPen(QPen(alpha(89), 1));
    p.setBrush(alpha(on ? 51 : 26));
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.setFont(theme.font(KavelinTextRole::labelMedium, QFont::Bold));
    p.setPen(enabled ? base : alpha(150));
    p.drawText(QRectF(rect.left() + 12, rect.top(), rect.width() - 56, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    const QRectF track(rect.right() - 46, rect.center().y() - 9, 36, 18);
    QColor trackColor = on ? accent : alpha(70);
    // Halves whatever opacity the track has, so a disabled switch still shows whether it is on or
    // off.
    if (!enabled) trackColor.setAlphaF(trackColor.alphaF() * 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, 9, 9);
    p.setBrush(enabled ? QColor(Qt::white) : QColor(220, 220, 220));
    // The knob has a radius of 7 and its centre lies 9 from the end of the track, which leaves 2
    // around it.
    p.drawEllipse(QPointF(on ? track.right() - 9 : track.left() + 9, track.center().y()), 7, 7);
    p.restore();
}

KavelinAgentStatusToggle::KavelinAgentStatusToggle(const QString &label, const QString &tooltip, bool value, QColor accent,
                                                   std::function<void(bool)> onChanged, QWidget *parent)
    : QAbstractButton(parent), _accent(accent) {
    setText(label);
    setToolTip(tooltip);
    setCheckable(true);
    setChecked(value);
    setEnabled(bool(onChanged));
    setCursor(Qt::PointingHandCursor);
    // The switch shows the value it is given; a click only asks for the other one.
    connect(this, &QAbstractButton::clicked, this, [this, onChanged](bool checked) {
        // Qt has already flipped the button when clicked arrives: an unchecked switch comes in
        // with true, goes back to unchecked, and the callback receives true. Resetting before the
        // callback lets a value set there stand. setChecked does not emit clicked, so this cannot
        // call itself.
        setChecked(!checked);
        if (onChanged) onChanged(checked);
    });
}

QSize KavelinAgentStatusToggle::sizeHint() const { return {agentStatusToggleWidth(kavelinThemeOf(this), text()), 32}; }

void KavelinAgentStatusToggle::setOnSurface(bool onSurface) {
    _onSurface = onSurface;
    update();
}

void KavelinAgentStatusToggle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintAgentStatusToggle(p, QRectF(rect()), kavelinThemeOf(this), text(), isChecked(), isEnabled(), _accent, _onSurface);
}

// ---- the model

void KavelinAgentsModel::setAgents(QList<KavelinSupportAgent> agents, bool canManage, QSet<QString> busy) {
    beginResetModel();
    _agents = std::move(agents);
    _canManage = canManage;
    _busy = std::move(busy);
    endResetModel();
}

// Searches from the top, so with equal keys the first row wins.
int KavelinAgentsModel::rowOf(const QString &identityKey) const {
    for (int i = 0; i < _agents.size(); ++i)
        if (_agents[i].identityKey() == identityKey) return i;
    return -1;
}

// The list is flat: a valid parent has no children.
int KavelinAgentsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_agents.size()); }

QVariant KavelinAgentsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _agents.size()) return {};
    const KavelinSupportAgent &agent = _agents[index.row()];
    // Only the name is offered as data, masked like on the card, so that accessibility tools do
    // not read out what the card hides. The delegate takes everything else straight from the
    // model's own methods.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return privacy::tutorialMaskingActive() ? utils::tutorialMaskWords(kavelinAgentPresent(agent.displayName))
                                                : kavelinAgentPresent(agent.displayName);
    return {};
}

// ---- the card

QColor KavelinAgentCardDelegate::cardColor(int row) const {
    return kavelinAgentCardColor(_model->agent(row).badgeColor, kavelinThemeOf(view()).scheme.secondary);
}

// The height of 1 is a placeholder, since layoutOf does not read it.
int KavelinAgentCardDelegate::cardHeight(const QModelIndex &index, int width) const {
    const int row = index.row();
    return agent_card::layoutOf(_model->agent(row), _model->rules(row), cardColor(row), kavelinThemeOf(view()), QRect(0, 0, width, 1))
        .height;
}

// The rectangles are in the coordinates of `rect`, which must be the one the card is painted in,
// or clicks miss what is seen. The action travels as an int and stands for a
// KavelinAgentCardAction.
QList<KavelinCardZone> KavelinAgentCardDelegate::zones(const QModelIndex &index, const QRect &rect) const {
    using Action = KavelinAgentCardAction;
    const int row = index.row();
    const KavelinSupportAgent &agent = _model->agent(row);
    const KavelinAgentCardRules rules = _model->rules(row);
    const agent_card::Layout l = agent_card::layoutOf(agent, rules, cardColor(row), kavelinThemeOf(view()), rect);
    QList<KavelinCardZone> zones;
    zones.append({int(Action::active), l.active, rules.activeEnabled,
                  QStringLiteral("Actif : autorise cet agent à utiliser Kavelin dans ce workspace. Le propriétaire conserve son accès.")});
    zones.append({int(Action::shift), l.shift, rules.shiftEnabled,
                  QStringLiteral("En service (On shift) : indique que cet agent est actuellement disponible pour le support. Ce statut "
                                 "ne remplace pas son accès actif à Kavelin.")});
    zones.append({int(Action::edit), l.tile, rules.tileEnabled, rules.tileTooltip});
    // Follows the same flag as layoutOf; without the check the zone would get a null rectangle. A
    // pending change of the agent disables it.
    if (rules.archiveShown)
        zones.append({int(Action::archive), l.archive, !_model->isBusy(row),
                      agent.archivedAt.isEmpty() ? QStringLiteral("Masquer cet agent et désactiver son accès Kavelin.")
                                                 : QStringLiteral("Réafficher cet agent sans réactiver automatiquement ses accès.")});
    // From here on the zones carry no action and exist only for their tooltips. The archived and
    // read-only chips have no tooltip and get no zone.
    zones.append({int(Action::none), l.name, false, QStringLiteral("Nom de l’agent dans l’annuaire du workspace.")});
    for (const agent_card::Pill &pill : l.ids + l.pills) zones.append({int(Action::none), pill.rect, false, pill.tooltip});
    return zones;
}

void KavelinAgentCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace d = agent_card;
    const int row = index.row();
    const KavelinSupportAgent &agent = _model->agent(row);
    const KavelinAgentCardRules rules = _model->rules(row);
    const KavelinTheme theme = kavelinThemeOf(view());
    const QColor color = cardColor(row);
    const d::Layout l = d::layoutOf(agent, rules, color, theme, option.rect);
    QPainter &p = *painter;
    // The painter is handed in by the caller, so pen, brush, font and hints are put back at the
    // end of the function.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option.rect).adjusted(1, 1, -1, -1);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, color.darker(140));
    fill.setColorAt(1, QColor(0x0B, 0x10, 0x1A));
    p.setPen(QPen(QColor(color.red(), color.green(), color.blue(), 170), 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(box, 20, 20);

    const bool masked = privacy::tutorialMaskingActive();
    p.setPen(Qt::NoPen);
    // While masked, a fixed grey and a glyph replace the badge colour and the initials, which
    // would hint at the real name.
    p.setBrush(masked ? QColor(0x64, 0x74, 0x8B) : color);
    p.drawEllipse(QRectF(l.avatar).adjusted(1, 1, -1, -1));
    if (masked) {
        paintManagementGlyph(p, ManagementGlyph::agent, QRectF(l.avatar).adjusted(12, 12, -12, -12), Qt::white);
    } else {
        p.setFont(theme.font(KavelinTextRole::titleMedium, QFont::Bold));
        p.setPen(kavelinAgentTextColor(color));
        p.drawText(l.avatar, Qt::AlignCenter, kavelinAgentInitials(agent.displayName));
    }

    const QFont name = d::nameFont(theme);
    const QFontMetricsF metrics(name);
    p.setFont(name);
    p.setPen(Qt::white);
    // Breaks the name again with the font and width nameLines was given, so the lines fall where
    // the layout reserved room for them.
    QTextLayout layout(l.nameText, name);
    layout.beginLayout();
    double y = l.name.top();
    for (int drawn = 0; drawn < 2; ++drawn) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(l.name.width());
        const bool last = drawn == 1;
        // The second line takes the whole rest of the name, not just its own part, so that eliding
        // shows that more follows. The first line is drawn exactly as it was broken.
        const QString part = l.nameText.mid(line.textStart(), last ? -1 : line.textLength());
        p.drawText(QPointF(l.name.left(), y + metrics.ascent()), last ? metrics.elidedText(part, Qt::ElideRight, l.name.width()) : part);
        y += metrics.height();
    }
    layout.endLayout();
    for (const d::Pill &pill : l.ids + l.pills) d::paintPill(p, theme, pill);

    const QColor accent = theme.scheme.primary;
    paintAgentStatusToggle(p, QRectF(l.active), theme, QStringLiteral("Actif"), agent.isActive, rules.activeEnabled, accent, false);
    paintAgentStatusToggle(p, QRectF(l.shift), theme, QStringLiteral("En service"), agent.isOnShift, rules.shiftEnabled, accent, false);
    d::paintTile(p, theme, l.tile, masked ? QStringLiteral("Agent") : kavelinAgentPresent(agent.badgeText), color, rules.tileEnabled,
                 _model->isBusy(row));
    if (l.archivedChip) d::paintPill(p, theme, *l.archivedChip);
    if (rules.archiveShown) {
        KavelinManagementButtonLook look;
        look.text = agent.archivedAt.isEmpty() ? QStringLiteral("Archiver") : QStringLiteral("Désarchiver");
        look.kind = KavelinManagementButton::Kind::outlined;
        look.glyph = agent.archivedAt.isEmpty() ? ManagementGlyph::archive : ManagementGlyph::unarchive;
        look.accent = QColor(Qt::white);
        // The same condition as in zones, so the button looks disabled exactly when its zone is.
        look.enabled = !_model->isBusy(row);
        paintManagementButton(p, QRectF(l.archive), theme, look);
    }
    if (l.readOnlyChip) d::paintPill(p, theme, *l.readOnlyChip);
    p.restore();
}

// The grid is the delegate's parent, which ties their lifetimes and is also what view() casts to a
// widget to find the theme. The delegate keeps a plain pointer to the model, so the model has to
// outlive its use by the grid.
KavelinCardGrid *kavelinAgentsGrid(KavelinAgentsModel *model, QWidget *parent) {
    auto *grid = new KavelinCardGrid(&kavelinAgentsGridColumns, 12, QStringLiteral("kavelin-agents-grid-"), parent);
    grid->setModel(model);
    grid->setItemDelegate(new KavelinAgentCardDelegate(model, grid));
    return grid;
}

} // namespace kavelin::management
