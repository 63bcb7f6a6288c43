/*
 * Finds web and mail links in a message, splits the text into formatted and link runs, and opens
 * or copies a link. findBubbleLinks() supplies the ranges from which buildLinkifiedText() makes
 * runs for the text widget. Opening goes through normalizeUri(), then isLaunchableBubbleLink(),
 * then launchCheckedUrl(), and stops at the first that refuses. showBubbleLinkMenu() waits for a
 * choice in a popup and then takes the same opening path or copies the text as written. The
 * launcher and clipboard are looked up at each use and may be absent.
 */
#include "bubbles/bubble_links.h"

#include "bubbles/bubble_menu_frame.h"
#include "chat_kit/chat_accessible_notice.h"
#include "popups/kavelin_popups.h"
#include "plugin_api/clipboard_text.h"
#include "plugin_api/url_launcher.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "app_services/host_plugins.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::services;
using namespace kavelin::widgets;

namespace {

// Compiled once and shared. The body runs to the next blank, "<" or ">", so it can take in closing
// punctuation that trimmedLinkLength() removes afterwards.
const QRegularExpression &bubbleLinkRegExp() {
    static const QRegularExpression re(QStringLiteral("((https?://|www\\.)[^\\s<>]+|mailto:[^\\s<>]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A link's length without unbalanced trailing punctuation.
int trimmedLinkLength(QStringView link) {
    int length = int(link.size());
    while (length > 0) {
        const QChar last = link[length - 1];
        if (QStringView(u".,;:!?").contains(last)) {
            --length;
            continue;
        }
        if (last == u')') {
            const QStringView head = link.left(length);
            if (head.count(u')') > head.count(u'(')) {
                --length;
                continue;
            }
        }
        break;
    }
    return length;
}

// Some text after the scheme or "www." is left.
bool hasLinkBody(QStringView link) {
    const QString lower = link.toString().toLower();
    for (const char *prefix : {"https://", "http://", "www.", "mailto:"})
        if (lower.startsWith(QLatin1String(prefix))) return lower.size() > qsizetype(qstrlen(prefix));
    return false;
}

class BubbleLinkMenuEntry final : public BubbleMenuEntryBase {
public:
    BubbleLinkMenuEntry(const QString &label, bool openIcon, const QFont &font, QColor ink)
        : BubbleMenuEntryBase(label, font, ink, 48, 6), _openIcon(openIcon) {}

protected:
    // The open glyph follows the right and bottom edges of the icon area, while the copy glyph
    // uses fixed offsets from its top-left corner and does not grow with it.
    void paintGlyph(QPainter &p, const QRectF &icon) const override {
        QPen pen(ink(), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        if (_openIcon) {
            // open-in-new: a box with an arrow leaving its top-right corner
            p.drawPolyline(QPolygonF({QPointF(icon.left() + 8, icon.top() + 2), QPointF(icon.left() + 2, icon.top() + 2),
                                      QPointF(icon.left() + 2, icon.bottom() - 2),
                                      QPointF(icon.right() - 2, icon.bottom() - 2),
                                      QPointF(icon.right() - 2, icon.top() + 10)}));
            p.drawLine(QPointF(icon.left() + 9, icon.top() + 9), QPointF(icon.right() - 1, icon.top() + 1));
            p.drawPolyline(QPolygonF({QPointF(icon.right() - 7, icon.top() + 1), QPointF(icon.right() - 1, icon.top() + 1),
                                      QPointF(icon.right() - 1, icon.top() + 7)}));
        } else {
            // copy: two offset rounded sheets
            p.drawRoundedRect(QRectF(icon.left() + 5, icon.top() + 5, 11, 12), 2, 2);
            p.drawPolyline(QPolygonF({QPointF(icon.left() + 2, icon.top() + 13), QPointF(icon.left() + 2, icon.top() + 2),
                                      QPointF(icon.left() + 12, icon.top() + 2)}));
        }
    }

private:
    bool _openIcon;
};

// The whole window as the menu's area; the surface sits at the pointer, kept inside.
class BubbleLinkMenuContent final : public BubblePointerMenuFrame {
public:
    BubbleLinkMenuContent(const QWidget *context, QPoint position)
        : BubblePointerMenuFrame(context, position, {12, 200, 260, 6, false}) {
        setObjectName(QStringLiteral("kavelin.bubble.link_menu"));
        const KavelinTheme theme = QzPopupSurface::themeOf(context, surfaceColor());
        const QFont font = theme.font(KavelinTextRole::bodyMedium);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Captures the font and theme by reference, which holds because it is called only inside
        // this constructor. The click handler outlives it and therefore copies the action.
        const auto add = [this, layout, &font, &theme](const QString &label, bool openIcon, BubbleLinkMenuAction action) {
            auto *entry = new BubbleLinkMenuEntry(label, openIcon, font, theme.scheme.onSurface);
            entry->setObjectName(openIcon ? QStringLiteral("kavelin.bubble.link_menu.open")
                                          : QStringLiteral("kavelin.bubble.link_menu.copy"));
            // The action travels as an int in the popup's result; showBubbleLinkMenu() casts it
            // back, so both sides must use the same enum.
            QObject::connect(entry, &QAbstractButton::clicked, this,
                             [this, action]() { closeKavelinPopup(this, int(action)); });
            layout->addWidget(entry);
        };
        add(QStringLiteral("Ouvrir le lien"), true, BubbleLinkMenuAction::open);
        add(QStringLiteral("Copier le lien"), false, BubbleLinkMenuAction::copy);
        setColumn(column);
    }
};

} // namespace

QList<BubbleLinkMatch> findBubbleLinks(const QString &text) {
    QList<BubbleLinkMatch> links;
    auto it = bubbleLinkRegExp().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const int length = trimmedLinkLength(match.capturedView(0));
        // A match without a body is left out here and so stays ordinary text. The search goes on
        // after the whole match, trimmed punctuation included, so links come in order and never
        // overlap.
        if (length <= 0 || !hasLinkBody(match.capturedView(0).left(length))) continue;
        links.append({int(match.capturedStart(0)), length});
    }
    return links;
}

QList<BubbleTextRun> buildLinkifiedText(const QString &text) {
    QList<BubbleTextRun> runs;
    // Each piece between links is formatted alone, so an opening marker before a link cannot pair
    // with one after it.
    const auto appendFormatted = [&runs](const QString &piece) {
        for (const auto &run : buildWhatsAppStyledTextSpans(piece)) runs.append({run, std::nullopt});
    };
    int cursor = 0;
    for (const auto &link : findBubbleLinks(text)) {
        if (link.start > cursor) appendFormatted(text.mid(cursor, link.start - cursor));
        const QString written = text.mid(link.start, link.length);
        // The link bypasses the formatter, which keeps characters such as "_" or "*" in an address
        // from being read as markers.
        runs.append({WhatsAppTextRun{WhatsAppTextRun::Kind::text, written, {}}, written});
        cursor = link.start + link.length;
    }
    if (cursor < text.size()) appendFormatted(text.mid(cursor));
    // An empty text has no link and no remainder, so it is passed to the formatter here, which
    // decides what runs it gets.
    if (runs.isEmpty()) appendFormatted(text);
    return runs;
}

QTextCharFormat bubbleRunFormat(const WhatsAppTextStyle &style, QColor onColor) {
    // Starts empty and sets only what the style asks for; attributes left unset fall back to the
    // text's own font and colour. Styles combine, so a run can be both bold and struck out.
    QTextCharFormat format;
    if (style.bold) format.setFontWeight(700);
    if (style.italic) format.setFontItalic(true);
    if (style.strike) format.setFontStrikeOut(true);
    if (style.quote) format.setForeground(colors::withOpacity(onColor, 0.86));
    if (style.code != WhatsAppTextStyle::Code::none) {
        format.setFontFamilies({QStringLiteral("monospace")});
        // An invalid ink would give no usable tint, so the code box falls back to black. A block
        // gets 0.18 opacity and other code 0.14.
        const QColor tint = onColor.isValid() ? onColor : QColor(Qt::black);
        format.setBackground(colors::withOpacity(tint, style.code == WhatsAppTextStyle::Code::block ? 0.18 : 0.14));
    }
    return format;
}

std::optional<QUrl> normalizeUri(const QString &text) {
    QString value = text.trimmed();
    if (value.isEmpty()) return std::nullopt;
    if (!value.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive) && !value.contains(QLatin1String("://")))
        value.prepend(QLatin1String("https://"));
    const QUrl url(value, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

bool isLaunchableBubbleLink(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    // QUrl holds the recipient of a mailto link in its path and leaves the host empty, so mail
    // links are tested on the path and web links on the host.
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QColor linkColorFor(const KavelinTheme &theme, bool bright, bool outgoing) {
    if (bright) return outgoing ? QColor(0xB5, 0xE4, 0xFF) : QColor(0xC6, 0xFF, 0xF2);
    return colors::withOpacity(theme.scheme.primary, 0.9);
}

bool launchLink(const QString &text) {
    const auto url = normalizeUri(text);
    // The order matters: the address is dereferenced only once it exists, and the launcher is
    // reached only after the scheme test.
    return url && isLaunchableBubbleLink(*url) && launchCheckedUrl(*url);
}

bool launchCheckedUrl(const QUrl &url) {
    const auto launcher = host_plugins::get<UrlLauncher>();
    // A missing launcher and an exception from open() both end as false, so callers have a single
    // failure case.
    if (!launcher) return false;
    try {
        // The desktop launcher has one way of opening; a failure is not shown.
        return launcher->open(url);
    } catch (...) {
        return false;
    }
}

bool copyBubbleLink(const QWidget *context, const QString &text) {
    // Tested at the moment of copying, because masking may have started while the menu was open.
    if (tutorialMaskingActive()) return false;
    const auto clipboard = host_plugins::get<ClipboardText>();
    if (!clipboard) return false;
    clipboard->setText(text);
    // Without a context the text is still copied and the result is still true; only the notice is
    // left out.
    if (context) showChatAccessibleNotice(context, QStringLiteral("Lien copié dans le presse-papiers."));
    return true;
}

// The parameters are taken by value because the coroutine uses them after its wait, when the
// caller's own variables may be gone. The QPointer turns null if the widget is destroyed in
// between.
Task<std::optional<BubbleLinkMenuAction>> showBubbleLinkMenu(QPointer<QWidget> context, QString text, QPoint position) {
    if (!context || !normalizeUri(text)) co_return std::nullopt;
    const KavelinPopupBuilder builder = [position](QWidget *origin) -> QWidget * {
        return new BubbleLinkMenuContent(origin, position);
    };
    KavelinGeneralDialogOptions options;
    options.nativePositioning = true;
    options.transitionDurationMs = kavelinThemeOf(context).motion.menuFade;
    auto shown = showKavelinGeneralDialog(context, builder, options);
    const QVariant result = co_await std::move(shown);
    // An invalid result carries no choice. The context is tested again because it may have been
    // destroyed or hidden during the wait.
    if (!result.isValid() || !context || !context->isVisible()) co_return std::nullopt;
    const auto action = BubbleLinkMenuAction(result.toInt());
    if (action == BubbleLinkMenuAction::open) {
        if (const auto url = normalizeUri(text)) launchLink(url->toString());
    } else {
        copyBubbleLink(context, text);
    }
    // Reports the chosen entry, not its success: a refused launch or copy still returns the
    // action.
    co_return action;
}

} // namespace kavelin::message
