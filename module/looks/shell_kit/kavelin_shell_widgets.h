#pragma once

#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <optional>

class QHBoxLayout;

namespace kavelin::shell {

using namespace kavelin::theme;

// Small building blocks of the shell pages: themed texts, buttons, a top bar, rounded boxes
// and the centred, width-limited page body. They read the theme at paint time.

// A text of one theme role; its font and colour follow the theme in force.
class KavelinShellLabel final : public QLabel {
    Q_OBJECT
public:
    enum class Tone { onSurface, muted, primary, error };
    KavelinShellLabel(const QString &text, KavelinTextRole role, int weight = -1, Tone tone = Tone::onSurface,
                      QWidget *parent = nullptr);
    void setTone(Tone tone);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    KavelinTextRole _role;
    int _weight;
    Tone _tone;
    bool _applying = false;
};

// The shell's buttons: filled (primary), outlined and text, each with an optional leading icon.
class KavelinShellButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { filled, outlined, text, icon };
    KavelinShellButton(const QString &text, Kind kind, std::optional<KavelinShellIcon> icon = std::nullopt,
                       QWidget *parent = nullptr);
    Kind kind() const { return _kind; }
    std::optional<KavelinShellIcon> shellIcon() const { return _icon; }
    void setShellIcon(std::optional<KavelinShellIcon> icon);
    // A button that may be narrower than its text: the text is elided and the tooltip says it whole.
    void setElidesText(bool elides);
    // A button that may be narrower than its text: the text goes on as many lines as it needs
    // (the button growing in height), so it is always read whole.
    void setWrapsText(bool wraps);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _wraps && _kind != Kind::icon; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QFont buttonFont() const;
    int chromeWidth() const;
    QString shownText() const;
    // The text's box when it wraps at `width`, or none when it fits on one line.
    std::optional<QRect> wrappedTextRect(int width) const;
    Kind _kind;
    std::optional<KavelinShellIcon> _icon;
    bool _hovered = false;
    bool _elides = false;
    bool _wraps = false;
};

// The bar at the top of a page: an optional leading control, a title (text or widget) and actions.
class KavelinTopBar final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinTopBar(const QString &title, QWidget *parent = nullptr);
    explicit KavelinTopBar(QWidget *titleWidget, QWidget *parent = nullptr);
    void setLeading(QWidget *leading);
    void addAction(QWidget *action);
    void addActionSpacing(int pixels);
    QString titleText() const { return _titleText; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build(QWidget *titleWidget);
    QString _titleText;
    QHBoxLayout *_row = nullptr;
    int _leadingIndex = 0;
};

// A rounded box on the theme's surface with a thin outline (or a tinted fill).
class KavelinShellBox : public QWidget {
    Q_OBJECT
public:
    explicit KavelinShellBox(int radius = 8, QWidget *parent = nullptr);
    // A tint laid over the surface (the read-only notice) instead of the plain surface.
    void setTint(std::optional<QColor> tint, double opacity);
    void setOutlined(bool outlined);
    int radius() const { return _radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _radius;
    std::optional<QColor> _tint;
    double _tintOpacity = 0.0;
    bool _outlined = true;
};

// A page: a top bar over a body.
class KavelinShellPage final : public QWidget {
    Q_OBJECT
public:
    KavelinShellPage(KavelinTopBar *topBar, QWidget *body, QWidget *parent = nullptr);
    KavelinTopBar *topBar() const { return _topBar; }
    QWidget *body() const { return _body; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KavelinTopBar *_topBar;
    QWidget *_body;
};

// `content` centred horizontally, at most `maxWidth` wide, with `padding` around it, in a
// vertical scroll area; centred vertically too when `centerVertically`.
QWidget *centeredScroll(QWidget *content, int maxWidth, int padding, bool centerVertically = true);
// `content` centred in the space it is given, across and down.
QWidget *centred(QWidget *content);
// A chip: a small rounded label with an optional icon.
QWidget *chip(const QString &text, std::optional<KavelinShellIcon> icon = std::nullopt, bool small = false);
// Every descendant label's text in order, for tests and accessibility checks.
QStringList texts(const QWidget *root);

} // namespace kavelin::shell
