/*
 * Turns a theme, a row's state and an optional tint into one set of colours, then draws the row's
 * card and side strip from that set. Resolving needs no painter, so its result can be compared and
 * kept. The painters add only fallbacks and strengths that differ between light and dark. They
 * take the selected flag apart from the colours, so a caller must pass the flag it resolved with,
 * or glass and border would not match.
 */
#include "conversation_list/conversation_tile_appearance.h"

#include "inbox_kit/conversation_label_chips.h"
#include "theme/kavelin_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

namespace tile_appearance {

QColor at(const QColor &color, double percent) {
    return colors::withOpacity(color, percent / 100.0);
}

// An unset QColor is invalid and must not enter a mix, hence the substitute.
QColor orElse(const QColor &color, const QColor &fallback) {
    return color.isValid() ? color : fallback;
}

// The linear interpolation of every channel, alpha included.
QColor towards(const QColor &from, const QColor &to, double k) {
    // k = 0 gives `from`, k = 1 gives `to`; a channel going from 0.2 to 1.0 at k = 0.74 ends at
    // 0.2 + 0.8 * 0.74 = 0.792.
    auto mix = [k](double a, double b) { return a + (b - a) * k; };
    QColor out;
    out.setRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
                float(mix(from.blueF(), to.blueF())), float(mix(from.alphaF(), to.alphaF())));
    return out;
}

} // namespace tile_appearance

ConversationTileAppearance ConversationTileAppearance::resolve(const KavelinTheme &theme,
                                                               const ConversationTileAppearanceInputs &inputs,
                                                               const std::optional<QColor> &tint) {
    using tile_appearance::at;
    using tile_appearance::orElse;
    const KavelinColorScheme &s = theme.scheme;
    const bool light = !theme.isDark();
    const QColor onBackground = s.onSurface;

    bool tinted = false;
    // `tinted` implies that `tint` holds a value, which every `*tint` below relies on. Mode `all`
    // tints selected and unselected rows, `solo` the selected one, any other mode none.
    if (tint) {
        tinted = inputs.tintMode == TeamInboxAssignmentTintMode::all ||
                 (inputs.tintMode == TeamInboxAssignmentTintMode::solo && inputs.selected);
    }

    ConversationTileAppearance a;
    a.light = light;
    a.blurSigma = light ? 3.2 : 2.2;

    if (tinted && inputs.assignedToMe) {
        a.background = at(*tint, 22);
    } else if (tinted && !inputs.unassigned) {
        a.background = at(*tint, 14);
    }
    if (a.background && !light) a.background = colors::blend(at(s.onSurface, 8), *a.background);

    const bool plain = inputs.selected && !tinted;
    // Selection replaces the tint fill chosen above; the tint then survives only as the base of
    // the card's fill and border.
    if (inputs.selected) {
        if (light) {
            const QColor base = tinted ? *tint : s.primary;
            const QColor under = colors::blend(at(s.primary, plain ? 8 : 12), at(s.surface, 78));
            a.background = colors::blend(at(base, plain ? 10 : 14), under);
            const QColor mixed =
                tile_appearance::towards(orElse(s.outlineVariant, onBackground), base, plain ? 0.58 : 0.74);
            a.border = at(mixed, plain ? 64 : 74);
        } else if (plain) {
            a.background = colors::blend(at(s.primary, 18), at(orElse(s.surfaceContainerHigh, s.surface), 96));
            a.border = at(tile_appearance::towards(orElse(s.outline, onBackground), s.primary, 0.4), 88);
        } else {
            a.background = invertedSelectionFill(*tint, s.surface);
            a.border = invertedSelectionAccent(*tint);
        }
    }

    // Only the selected branches set a border, so an unselected row gets no shadow either.
    if (a.border) {
        const double percent = plain ? (light ? 10 : 16) : (light ? 14 : 32);
        a.shadow = at(*a.border, percent);
    }

    if (inputs.selected) a.accent = a.border;
    else if (tinted) a.accent = tint;

    // Set in every case, so the glass gradient has a middle stop even for a row without a
    // background.
    a.gradientMiddle = a.background ? *a.background : at(s.surface, light ? 82 : 72);
    return a;
}

namespace ConversationTileSurface {

void paint(QPainter &painter, const QRectF &rect, const ConversationTileAppearance &appearance, bool selected,
           const QColor &primary) {
    using tile_appearance::at;
    const bool light = appearance.light;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(rect, cornerRadius, cornerRadius);

    if (appearance.shadow) {
        // A soft shadow 2 px down: a few widening rings fading out stand in for the blur.
        const double blur = light ? 22 : 18;
        const double spread = light ? 0.8 : 1.2;
        const QColor shadow = *appearance.shadow;
        const int steps = 6;
        painter.setPen(Qt::NoPen);
        for (int i = steps; i >= 1; --i) {
            // In a light theme the outermost ring (i = 6) grows by 0.8 + 11 = 11.8 px and the
            // innermost by about 2.6 px. The rings are filled and overlap, so the shadow is
            // densest near the card; they must come before the surface, which is painted over
            // them.
            const double grow = spread + blur * 0.5 * i / steps;
            QColor ring = shadow;
            ring.setAlphaF(float(shadow.alphaF() / steps * 1.4));
            painter.setBrush(ring);
            const QRectF r = rect.translated(0, 2).adjusted(-grow, -grow, grow, grow);
            painter.drawRoundedRect(r, cornerRadius + grow, cornerRadius + grow);
        }
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(appearance.background.value_or(QColor(Qt::transparent)));
    painter.drawPath(shape);

    if (selected) {
        const QColor edge = appearance.border.value_or(primary);
        QLinearGradient glass(rect.topLeft(), rect.bottomRight());
        glass.setColorAt(0, at(Qt::white, light ? 24 : 14));
        glass.setColorAt(0.58, at(appearance.gradientMiddle.value_or(QColor(Qt::transparent)), light ? 86 : 78));
        glass.setColorAt(1, at(edge, light ? 10 : 8));
        painter.setBrush(glass);
        painter.drawPath(shape);

        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(at(edge, light ? 24 : 20), 1));
        painter.drawRoundedRect(rect.adjusted(1.5, 1.5, -0.5, -0.5), cornerRadius - 1, cornerRadius - 1);

        // The gloss starts 10 px from the left edge and stops 20 px before the right one; the
        // clamp keeps a row narrower than 30 px from giving a negative width.
        const QRectF gloss(rect.left() + 10, rect.top(), std::max(0.0, rect.width() - 30), 18);
        QLinearGradient shine(gloss.topLeft(), gloss.bottomLeft());
        shine.setColorAt(0, at(Qt::white, light ? 34 : 18));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        QPainterPath glossPath;
        // The path reaches one corner radius below the strip and is then cut at the strip's edge,
        // so only its top corners stay round.
        glossPath.addRoundedRect(gloss.adjusted(0, 0, 0, cornerRadius), cornerRadius, cornerRadius);
        QPainterPath clip;
        clip.addRect(gloss);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shine);
        painter.drawPath(glossPath.intersected(clip));
    }

    if (appearance.border) {
        const double width = light ? 1.25 : 1.6;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(*appearance.border, width));
        // Half the pen's width, so the whole stroke falls inside `rect`.
        const double inset = width / 2;
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                                cornerRadius - inset);
    }
    painter.restore();
}

} // namespace ConversationTileSurface

namespace ConversationTileAccentStrip {

double width(const ConversationTileAppearance &appearance, bool selected) {
    if (!appearance.accent) return 0;
    return selected ? 5 : 4;
}

void paint(QPainter &painter, const QRectF &rowRect, const ConversationTileAppearance &appearance, bool selected) {
    const double w = width(appearance, selected);
    // Width 0 means no accent; returning here keeps the dereference below valid.
    if (w <= 0) return;
    painter.fillRect(QRectF(rowRect.left(), rowRect.top(), w, rowRect.height()), *appearance.accent);
}

} // namespace ConversationTileAccentStrip

} // namespace kavelin::message
