#pragma once

#include <QColor>
#include <QFrame>
#include <optional>

class QPainter;
#include <QFont>
#include <QLabel>
#include <QString>

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

// The small looks the AI tray shares: state and kind labels, their colours and icons, the tray's
// chips. Each answers from its arguments alone.
enum class AiTrayIcon { routeFork, flash, noEntry, tune, info, error, check, rule, shield, lock, link, tag };
// Paints one of the tray's icons in `box`.
void paintAiTrayIcon(QPainter &painter, AiTrayIcon icon, const QRectF &box, const QColor &colour);
// The green of a sent or available state (the scheme has none).
QColor aiTraySuccessColor();
// A chip's or panel's text in `colour`: a shade deeper than its tint, so it reads in every look.
QColor aiTrayInk(const QColor &colour, const theme::KavelinTheme &theme);

QString aiTrayRobotStateLabel(const QString &state);
QColor aiTrayRobotStateColor(const QColor &accent, const QColor &errorColour, const QString &state,
                             const theme::KavelinTheme &theme);
QString aiTrayActionKindLabel(const QString &kind);
AiTrayIcon aiTrayActionKindIcon(const QString &kind);
QString localizeAiTrayProfileLabel(const QString &code, const QString &label);
QString aiTrayScopeLabel(const QString &scope);

// A font made `factor` times larger, whether it is sized in points or in pixels.
void scaleAiTrayFont(QFont &font, double factor);

// A plain-text label that wraps: bold or not, its font `scale` times larger, in `colour` when given.
QLabel *aiTrayPlainLabel(const QString &text, QWidget *parent, bool bold = false, double scale = 1.0,
                         const std::optional<QColor> &colour = std::nullopt);
// Empties a layout, nested ones too: widgets hidden at once and deleted later (the pressed button
// may be among them).
void clearAiTrayLayout(QLayout *layout);

// The tray's maximum height from the page's measures; within 260 and 0.82 × the body's height,
// and 260 where those bounds cross (a body under about 317 high).
double computeSupportAiTrayMaxHeightImpl(bool actionRailShown, bool expiredBannerShown, double bodyHeight, double keyboardInset,
                                         double headerExtent, double composerExtent, double spacing);
// The page measures the tray's height is computed from.
struct ChatUiMainMetrics {
    double horizontalMargin = 0, headerExtent = 0, composerExtent = 0, spacing = 0, keyboardInset = 0;
};
ChatUiMainMetrics resolveChatUiMainMetrics(double windowWidth, double windowHeight, double keyboardInset = 0);

// A bold "label : value" on a light tint of its colour;
// the text is plain, never rich text.
class AiTrayChip final : public QLabel {
    Q_OBJECT
public:
    AiTrayChip(const QColor &colour, const QString &label, const QString &value, QWidget *parent = nullptr,
               std::optional<AiTrayIcon> icon = std::nullopt);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour;
    std::optional<AiTrayIcon> _icon;
};
QLabel *buildAiTrayStatusChip(const QColor &colour, const QString &label, const QString &value);
// The same chip with a leading icon.
QLabel *buildAiTraySummaryChip(const QColor &colour, AiTrayIcon icon, const QString &label, const QString &value);

// A full-width tinted box holding an icon and a plain text in the colour.
class AiTrayMessagePanel final : public QFrame {
    Q_OBJECT
public:
    AiTrayMessagePanel(const QColor &colour, AiTrayIcon icon, const QString &text, QWidget *parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour;
    AiTrayIcon _icon;
    QLabel *_text = nullptr;
};

} // namespace kavelin::message
