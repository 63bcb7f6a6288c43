/*
 * Shows a workspace's labels in a dialog where they can be searched, created, edited and deleted,
 * and holds the surface, icon button, ink and field styling that the label dialogs share. The
 * manager keeps its entries, query, feedback and a busy flag, and rebuild() redraws everything
 * from them. start() runs the first load and listens for catalogue changes; runLoad() and
 * runMutate() set the flag, await the repository and store a new list or an error. Styling runs
 * beside this: widgets carry their ink or role as a property, and the surface turns those into
 * colours when its palette or parent changes.
 */
#include "assignment_widgets/workspace_labels_manager.h"

#include "popups/kavelin_popups.h"
#include "labels/label_catalog_revision.h"
#include "assignment_widgets/workspace_label_editor.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "app_widgets/chat_list_scroll_bar_style.h"
#include "widgets/qz_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;

namespace labels_manager_detail {

// One text for every failed load and one for every failed write: the exceptions are caught without
// looking at their type, so the wording has to cover a lost connection as well as a missing right.
const QString kLoadFailed = QStringLiteral("Étiquettes indisponibles. Vérifiez vos droits et réessayez.");
const QString kWriteFailed = QStringLiteral("Modification non confirmée. Réessayez ou vérifiez vos droits.");

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// A label tag, filled in `color`.
class LabelDot final : public QWidget {
public:
    // The size is fixed because the tag's outline is drawn with absolute points, from 3 to 19
    // across and 6 to 16 down.
    LabelDot(QColor color, QWidget *parent = nullptr) : QWidget(parent), _color(color) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tag;
        tag.moveTo(3, 6);
        tag.lineTo(12, 6);
        tag.lineTo(19, 11);
        tag.lineTo(12, 16);
        tag.lineTo(3, 16);
        tag.closeSubpath();
        p.fillPath(tag, _color);
        // The tag's hole is a white dot, not a real opening, so it stays white on a dark surface
        // too.
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(7, 11), 1.6, 1.6);
    }

private:
    QColor _color;
};

// A label's name on one line: cut with "…" when the row is narrower (the whole name in its
// tooltip), so a long name never pushes the row's buttons out of the dialog.
class NameLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // A QLabel without word wrap asks for its whole text as minimum width; asking for a few
    // characters lets a layout make the label narrower than the name.
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("Mm…")), QLabel::minimumSizeHint().height()};
    }
    // Measures the full text against the room inside the margins, the same room paintEvent() cuts
    // the text to, so the tooltip and the "…" agree.
    bool isCut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

protected:
    // Replaces QLabel's own drawing, so the font and the WindowText colour are taken over by hand;
    // that palette entry is the one setWorkspaceLabelInk() writes.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        // The tooltip is decided here alone, so text and font should be set before the label gets
        // its size. A name that fits has none.
        setToolTip(isCut() ? text() : QString());
    }
};

QLabel *text(const QString &value, const QFont &font, WorkspaceLabelInk ink, QWidget *parent = nullptr) {
    auto *label = new QLabel(value, parent);
    label->setFont(font);
    setWorkspaceLabelInk(label, ink);
    return label;
}

// Maps an ink to the theme's colour each time it is asked, so a stored ink stays right when the
// theme changes.
QColor inkColor(const KavelinTheme &theme, WorkspaceLabelInk ink) {
    switch (ink) {
    case WorkspaceLabelInk::onSurface: return theme.scheme.onSurface;
    case WorkspaceLabelInk::muted: return theme.muted();
    case WorkspaceLabelInk::primary: return theme.scheme.primary;
    case WorkspaceLabelInk::error: return theme.scheme.error;
    }
    // Reached when the number read back from a widget's property matches none of the inks.
    return theme.scheme.onSurface;
}

} // namespace labels_manager_detail

// Reads a label's colour leniently and always returns an opaque one. The first "#" is removed
// wherever it stands; empty text, other characters or a number beyond 64 bits give the fallback
// (79, 70, 229).
QColor workspaceLabelColor(const QString &hex) {
    QString digits = hex;
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0) digits.remove(hash, 1);
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    if (!ok || digits.isEmpty()) return QColor(0x4F, 0x46, 0xE5);
    // Only the lowest 24 bits count: "#FF0088CC" gives the same colour as "#0088CC". A short code
    // is not expanded, so "#FFF" is read as 000FFF, red 0, green 15, blue 255.
    QColor color = QColor::fromRgb(quint32(value & 0xFFFFFF));
    color.setAlpha(255);
    return color;
}

// Adding the content to the layout makes it a child of the surface, so it is destroyed with it.
// The width set here holds until fitToWindow() finds a host window.
WorkspaceLabelsSurface::WorkspaceLabelsSurface(QWidget *content, int width, QWidget *parent)
    : QFrame(parent), _width(width) {
    setObjectName(QStringLiteral("workspace-labels-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(content);
    setFixedWidth(width);
}

// The height follows the content up to 86 % of the window, 860 px in a window 1000 px high. While
// the surface has no host window the limit is 10000, which in practice is none.
QSize WorkspaceLabelsSurface::sizeHint() const {
    const QSize inner = layout() ? layout()->sizeHint() : QSize(_width, 200);
    int maxHeight = 10000;
    if (window() && window() != this) maxHeight = int(window()->height() * 0.86);
    return {_width, std::min(inner.height(), maxHeight)};
}

void WorkspaceLabelsSurface::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset puts the 1 px outline in the middle of a pixel row, so it is drawn
    // sharp and not spread over two.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    // Nearly opaque: without the backdrop blur, a 75 % surface lets the list below show through
    // the text.
    p.fillPath(box, labels_manager_detail::withAlpha(theme.scheme.surface, 0.94));
    // The outline falls back to the stronger outline colour when the scheme has no valid variant.
    p.setPen(QPen(labels_manager_detail::withAlpha(theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant
                                                                                           : theme.scheme.outline,
                                                   0.6),
                  1.0));
    p.drawPath(box);
}

WorkspaceLabelIconButton::WorkspaceLabelIconButton(Glyph glyph, const QString &tooltip, const QString &id, QWidget *parent)
    : QAbstractButton(parent), _glyph(glyph) {
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(32, 32);
    // The tooltip text is passed on as the control's label too, since the button paints a glyph
    // and has no text of its own.
    ui::accessibility::setControl(this, id, tooltip);
}

void WorkspaceLabelIconButton::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The delete glyph is the one drawn in the error colour. Disabling any of the buttons fades
    // its ink and drops the hover disc.
    QColor ink = _glyph == Glyph::remove ? theme.scheme.error : theme.scheme.onSurface;
    if (!isEnabled()) ink.setAlphaF(0.35);
    if (underMouse() && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(labels_manager_detail::withAlpha(theme.scheme.onSurface, 0.08));
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    // The button is 32 px wide and the inset 8, so the glyphs are drawn in a square of 16 px, from
    // 8 to 24 on both axes.
    const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
    p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (_glyph) {
    case Glyph::close: widgets::qz_icons::paintClose(p, box, ink); break;
    case Glyph::refresh: {
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // the arc runs from 40° over 280° to 320° and leaves a gap of 80° on the right.
        p.drawArc(box.adjusted(1, 1, -1, -1), 40 * 16, 280 * 16);
        // The arrow's point lies at (22, 12), with two short strokes to (18, 11) and (22, 7.5).
        const QPointF tip(box.right() - 2, box.top() + 4);
        p.drawLine(tip, tip + QPointF(-4, -1));
        p.drawLine(tip, tip + QPointF(0, -4.5));
        break;
    }
    case Glyph::edit:
        p.drawLine(QPointF(box.left() + 2, box.bottom() - 2), QPointF(box.right() - 2, box.top() + 2));
        p.drawLine(QPointF(box.left() + 1, box.bottom() - 1), QPointF(box.left() + 5, box.bottom() - 1));
        break;
    case Glyph::remove:
        p.drawRect(QRectF(box.left() + 3, box.top() + 4, box.width() - 6, box.height() - 4));
        p.drawLine(QPointF(box.left() + 1, box.top() + 3), QPointF(box.right() - 1, box.top() + 3));
        break;
    case Glyph::palette:
        p.drawEllipse(box);
        // The outline above is drawn without a brush; the brush is set only now so that the small
        // dot is filled.
        p.setBrush(ink);
        p.drawEllipse(QPointF(box.center().x(), box.top() + 4), 1.4, 1.4);
        break;
    }
}

// Stores the ink's number on the widget and applies its colour at once. A widget without a parent
// may get the colour of another theme here; the stored number lets reink() correct it later.
void setWorkspaceLabelInk(QWidget *widget, WorkspaceLabelInk ink) {
    widget->setProperty("workspaceLabelInk", int(ink));
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, labels_manager_detail::inkColor(kavelinThemeOf(widget), ink));
    widget->setPalette(palette);
}

namespace labels_manager_detail {

void reink(QWidget *widget, const KavelinTheme &theme) {
    const QVariant ink = widget->property("workspaceLabelInk");
    // A widget without a stored ink keeps its palette, so foreign children under the same root are
    // left alone.
    if (!ink.isValid()) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, inkColor(theme, WorkspaceLabelInk(ink.toInt())));
    widget->setPalette(palette);
}

} // namespace labels_manager_detail

// A lighter pass than applyWorkspaceLabelInks(), to be called with a root's events: it acts on
// three kinds of event, restyles only fields that already carry the field mark, and leaves push
// buttons as they are.
void refreshWorkspaceLabelInks(QWidget *root, const QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Polish && type != QEvent::PaletteChange && type != QEvent::ParentChange) return;
    const KavelinTheme theme = kavelinThemeOf(root);
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        labels_manager_detail::reink(widget, theme);
        if (auto *field = qobject_cast<QLineEdit *>(widget); field && field->property("workspaceLabelField").toBool())
            applyWorkspaceLabelFieldStyle(field);
    }
}

// Colours everything below `root` for the theme root has now, but not root itself. Each QLineEdit
// and QPushButton found gets a new style sheet, so a sheet set on one of them elsewhere is lost at
// the next pass.
void applyWorkspaceLabelInks(QWidget *root) {
    const KavelinTheme theme = kavelinThemeOf(root);
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        labels_manager_detail::reink(widget, theme);
        if (auto *field = qobject_cast<QLineEdit *>(widget)) applyWorkspaceLabelFieldStyle(field);
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            // A button without the mark reads as false and gets the quiet look, as the manager's
            // "+ Nouvelle étiquette" does.
            const bool filled = button->property("workspaceLabelFilled").toBool();
            const QColor fill = filled ? theme.scheme.primary : labels_manager_detail::withAlpha(theme.scheme.onSurface, 0.06);
            const QColor ink = filled ? theme.scheme.onPrimary : theme.scheme.primary;
            button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(%1,%2,%3,%4); color: %5; border: %6; border-radius: 16px;"
                                                 " padding: 8px 16px; font-weight: 600; }"
                                                 "QPushButton:disabled { color: rgba(128,128,128,0.7); }")
                                      .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alphaF(), 0, 'f', 2)
                                      .arg(ink.name(), filled ? QStringLiteral("none")
                                                              : QStringLiteral("1px solid rgba(128,128,128,0.45)")));
        }
    }
}

bool WorkspaceLabelsSurface::event(QEvent *event) {
    // The contents are built before the surface has a parent, so the theme they were first
    // coloured with can differ from the one that applies in the window; these events are the
    // points where it can change.
    if (event->type() == QEvent::Polish || event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyWorkspaceLabelInks(this);
    // The host window is known only after the surface is placed, so its width is worked out again
    // at both moments.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) fitToWindow();
    return QFrame::event(event);
}

bool WorkspaceLabelsSurface::eventFilter(QObject *watched, QEvent *event) {
    // Watches the window's size without consuming the event, so the window still handles its own
    // resize.
    if (watched == _watchedWindow && event->type() == QEvent::Resize) fitToWindow();
    return QFrame::eventFilter(watched, event);
}

// A dialog asked for wider than a narrow window (740 in a 700 px window) would run off its right
// edge; it takes the window's width instead, and its own again when the window grows.
void WorkspaceLabelsSurface::fitToWindow() {
    QWidget *host = window();
    // A surface that is its own window has no host, and so no width to fit into.
    if (host == this) host = nullptr;
    // The filter moves with the surface: it is taken off the former window before the new one is
    // watched, so a resize of a window left behind no longer counts.
    if (host != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = host;
        if (host) host->installEventFilter(this);
    }
    const int room = host ? host->width() - 32 : _width;
    // With a wanted width of 740, a window of 700 gives 668 and a window of 250 stops at 280. A
    // surface that wants less than 280 is never widened to it.
    setFixedWidth(std::max(std::min(_width, room), std::min(_width, 280)));
}

void applyWorkspaceLabelFieldStyle(QLineEdit *field) {
    // The mark lets refreshWorkspaceLabelInks() find the field and style it again after a theme
    // change; the colours below are fixed text in the sheet and do not follow the theme by
    // themselves.
    field->setProperty("workspaceLabelField", true);
    const KavelinTheme theme = kavelinThemeOf(field);
    const QColor fill = labels_manager_detail::withAlpha(theme.scheme.surface, 0.75);
    const auto rgba = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 2);
    };
    QColor grey(128, 128, 128);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 16px;"
                                        " padding: 10px 16px; }"
                                        "QLineEdit:focus { border-color: %4; }"
                                        "QLineEdit:disabled { border-color: %5; }")
                             .arg(rgba(fill), rgba(theme.scheme.onSurface), rgba(labels_manager_detail::withAlpha(grey, 0.35)),
                                  rgba(labels_manager_detail::withAlpha(grey, 0.6)), rgba(labels_manager_detail::withAlpha(grey, 0.2))));
    // The sheet says nothing about the placeholder, so its colour goes through the palette, at
    // 0.75 × 0.7 = 0.525 opacity.
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, labels_manager_detail::withAlpha(theme.scheme.onSurface, 0.75 * 0.7));
    field->setPalette(palette);
}

// Creates the fixed parts once; rows, notice and enabled states are left to rebuild(). Without a
// repository it makes a default one, so the other methods use _repository without a null check.
WorkspaceLabelsManagerDialog::WorkspaceLabelsManagerDialog(std::shared_ptr<WorkspaceLabelsRepository> repository, QWidget *parent)
    : QWidget(parent), _repository(std::move(repository)) {
    namespace d = labels_manager_detail;
    setObjectName(QStringLiteral("workspace-labels-manager"));
    if (!_repository) _repository = std::make_shared<WorkspaceLabelsRepository>();
    // Both openers are members so that edit() and remove() reach their dialogs through a
    // replaceable call.
    _openEditor = [](QWidget *context, std::optional<WorkspaceLabelEntry> entry) {
        return showWorkspaceLabelEditor(context, std::move(entry));
    };
    _confirmDelete = [](QWidget *context, QString name) { return confirmWorkspaceLabelDelete(context, std::move(name)); };
    const KavelinTheme theme = kavelinThemeOf(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->addWidget(new d::LabelDot(theme.scheme.primary));
    header->addWidget(d::text(QStringLiteral("Étiquettes du workspace"), theme.font(KavelinTextRole::titleMedium, QFont::Bold),
                              WorkspaceLabelInk::onSurface),
                      1);
    _refresh = new WorkspaceLabelIconButton(WorkspaceLabelIconButton::Glyph::refresh, QStringLiteral("Actualiser"),
                                            QStringLiteral("workspace-labels-refresh"));
    _close = new WorkspaceLabelIconButton(WorkspaceLabelIconButton::Glyph::close, QStringLiteral("Fermer"),
                                          QStringLiteral("workspace-labels-close"));
    header->addWidget(_refresh);
    header->addWidget(_close);
    layout->addLayout(header);

    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("workspace-labels-search"));
    _search->setPlaceholderText(QStringLiteral("Rechercher une étiquette"));
    applyWorkspaceLabelFieldStyle(_search);
    layout->addWidget(_search);

    _notice = d::text(QString(), theme.font(KavelinTextRole::bodyMedium), WorkspaceLabelInk::primary);
    _notice->setObjectName(QStringLiteral("workspace-labels-notice"));
    _notice->setWordWrap(true);
    _notice->hide();
    layout->addWidget(_notice);

    _progress = new QProgressBar;
    // An empty range makes Qt show a moving bar without a percentage, as the length of a load is
    // unknown.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    layout->addWidget(_progress);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(220);
    // Named selectors only: a wider one would also match the scroll bar and draw it unstyled.
    scroll->setObjectName(QStringLiteral("workspace-labels-scroll"));
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#workspace-labels-scroll, QWidget#workspace-labels-list { background: transparent; }"));
    // The look's own scroll bar, as the other lists; rows never scroll sideways (names are cut).
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    kavelin::widgets::ChatListScrollBarStyle::install(scroll->verticalScrollBar());
    scroll->verticalScrollBar()->setObjectName(QStringLiteral("workspace-labels-scroll-bar"));
    _list = new QWidget;
    _list->setObjectName(QStringLiteral("workspace-labels-list"));
    _list->setAutoFillBackground(false);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    scroll->setWidget(_list);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    auto *add = new QPushButton(QStringLiteral("+ Nouvelle étiquette"));
    add->setObjectName(QStringLiteral("workspace-labels-add"));
    _add = add;
    footer->addWidget(add);
    layout->addLayout(footer);

    // The handlers pass this guarded pointer on to the coroutines, which have to notice when the
    // dialog is destroyed during a wait.
    QPointer<WorkspaceLabelsManagerDialog> self(this);
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &query) { setQuery(query); });
    connect(_refresh, &QAbstractButton::clicked, this, [self]() {
        // A second load is not begun while one runs; this load clears the old notice when it
        // succeeds.
        if (self && !self->_busy) runLoad(self, false);
    });
    connect(_close, &QAbstractButton::clicked, this, [self]() {
        if (self && !self->_busy) emit self->closeRequested();
    });
    // Escape closes like the close button: not while a load or write runs.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape counts while the focus is in this dialog or one of its children, not anywhere in the
    // window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [self]() {
        if (self && !self->_busy) emit self->closeRequested();
    });
    connect(add, &QAbstractButton::clicked, this, [self]() {
        if (self && !self->_busy) {
            auto editing = self->edit(std::nullopt);
            Q_UNUSED(editing);
        }
    });
    // Gives the dialog a complete first state, with an empty list; entries arrive only after
    // start().
    rebuild();
}

// Both connections are made in start(); if it never ran they are empty, and disconnecting an empty
// one does nothing.
WorkspaceLabelsManagerDialog::~WorkspaceLabelsManagerDialog() {
    disconnect(_visual);
    disconnect(_mutations);
}

void WorkspaceLabelsManagerDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (_focusedOnce) return;
    _focusedOnce = true;
    // After the dialog's own focus move, which goes to its first control.
    QMetaObject::invokeMethod(_search, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

void WorkspaceLabelsManagerDialog::start() {
    // Calling it again neither loads twice nor connects the signals twice.
    if (_started) return;
    _started = true;
    QPointer<WorkspaceLabelsManagerDialog> self(this);
    auto first = runLoad(self, false);
    Q_UNUSED(first);
    // Changes elsewhere; this dialog's own writes announce themselves while it is busy.
    _visual = connect(&LabelCatalogRevision::visual(), &LabelCatalogRevision::changed, this, [self](quint64) {
        // A change from elsewhere loads quietly: the notice of the last action stays unless this
        // load fails.
        if (self && !self->_busy) runLoad(self, true);
    });
    _mutations = connect(&LabelCatalogRevision::visual(), &LabelCatalogRevision::mutated, this,
                         [self](const LabelCatalogMutation &mutation) {
                             if (!self || self->_busy) return;
                             // Reacts to changes by the same actor in the same workspace. A
                             // repository without a configured workspace compares as an empty
                             // string, so it matches a change that names none.
                             if (mutation.actor != self->_repository->actor()) return;
                             if (mutation.workspace != self->_repository->configuredWorkspaceId().value_or(QString())) return;
                             runLoad(self, false);
                         });
}

Task<void> WorkspaceLabelsManagerDialog::load(bool preserveFeedback) {
    co_await runLoad(QPointer<WorkspaceLabelsManagerDialog>(this), preserveFeedback);
}

// Takes a guarded pointer in place of `this`, because the dialog may be gone after the wait. A
// failure leaves the previous entries on screen and shows the error even when feedback was to be
// preserved.
Task<void> WorkspaceLabelsManagerDialog::runLoad(QPointer<WorkspaceLabelsManagerDialog> self, bool preserveFeedback) {
    if (!self) co_return;
    self->_busy = true;
    ++self->_loads;
    // Redraws before the wait, so the buttons are disabled and the progress bar is visible while
    // the repository works.
    self->rebuild();
    // The local copy keeps the repository alive until the load ends, even if the dialog that owned
    // it is destroyed.
    std::shared_ptr<WorkspaceLabelsRepository> repository = self->_repository;
    std::optional<QList<WorkspaceLabelEntry>> entries;
    try {
        entries = co_await repository->load();
    } catch (...) {
        entries.reset();
    }
    if (!self) co_return;
    if (entries) {
        self->_entries = *entries;
        if (!preserveFeedback) {
            self->_feedback.clear();
            self->_feedbackIsError = false;
        }
    } else {
        self->_feedback = labels_manager_detail::kLoadFailed;
        self->_feedbackIsError = true;
    }
    // The flag has to fall before the redraw, since rebuild() reads it to enable the buttons and
    // to hide the bar.
    self->_busy = false;
    self->rebuild();
}

// Runs a save or a delete given as `action`, whose result is the complete new list and replaces
// the entries without another load. The action lives in the coroutine's frame, so the repository
// it captured lasts through the wait.
Task<void> WorkspaceLabelsManagerDialog::runMutate(QPointer<WorkspaceLabelsManagerDialog> self,
                                                   std::function<Task<QList<WorkspaceLabelEntry>>()> action, QString success) {
    if (!self) co_return;
    self->_busy = true;
    // The notice of the previous action goes away at once, so it cannot be taken for the result of
    // this one.
    self->_feedback.clear();
    self->rebuild();
    std::optional<QList<WorkspaceLabelEntry>> entries;
    try {
        entries = co_await action();
    } catch (...) {
        entries.reset();
    }
    if (!self) co_return;
    if (entries) {
        self->_entries = *entries;
        self->_feedback = success;
        self->_feedbackIsError = false;
    } else {
        // The old list stays, since nothing confirmed the change.
        self->_feedback = labels_manager_detail::kWriteFailed;
        self->_feedbackIsError = true;
    }
    self->_busy = false;
    self->rebuild();
}

// Opens the editor for an entry, or for a new label when there is none, and saves what it returns.
// The busy flag is raised by runMutate() after the editor has closed, not while the user types.
Task<void> WorkspaceLabelsManagerDialog::edit(std::optional<WorkspaceLabelEntry> entry) {
    QPointer<WorkspaceLabelsManagerDialog> self(this);
    // Copied before the wait, so the callable survives the dialog or a new opener.
    EditorOpener opener = _openEditor;
    const std::optional<WorkspaceLabelEdit> result = co_await opener(this, entry);
    // Leaving the editor without saving ends here, and so does a dialog destroyed in the meantime.
    if (!self || !result) co_return;
    std::shared_ptr<WorkspaceLabelsRepository> repository = self->_repository;
    // An absent id is what tells the repository's save() that this is a new label.
    const std::optional<QString> id = entry ? std::optional<QString>(entry->id) : std::nullopt;
    const WorkspaceLabelEdit edit = *result;
    std::function<Task<QList<WorkspaceLabelEntry>>()> action = [repository, id, edit]() {
        return repository->save(edit.color, id, edit.name);
    };
    const QString success = entry ? QStringLiteral("Étiquette mise à jour.") : QStringLiteral("Étiquette créée et disponible.");
    co_await runMutate(self, std::move(action), success);
}

// Follows the same path as edit(): ask first, then hand the write to runMutate(). Without
// confirmation nothing is called and the notice stays as it was.
Task<void> WorkspaceLabelsManagerDialog::remove(WorkspaceLabelEntry entry) {
    QPointer<WorkspaceLabelsManagerDialog> self(this);
    DeleteConfirmer confirmer = _confirmDelete;
    const bool confirmed = co_await confirmer(this, entry.name);
    if (!self || !confirmed) co_return;
    std::shared_ptr<WorkspaceLabelsRepository> repository = self->_repository;
    const QString id = entry.id;
    std::function<Task<QList<WorkspaceLabelEntry>>()> action = [repository, id]() { return repository->remove(id); };
    co_await runMutate(self, std::move(action), QStringLiteral("Étiquette supprimée."));
}

void WorkspaceLabelsManagerDialog::setQuery(const QString &query) {
    // Also ends the round trip: setText() below sends textChanged, which calls this method again
    // with the query already stored. That is why _query is set before the field.
    if (_query == query) return;
    _query = query;
    if (_search->text() != query) _search->setText(query);
    rebuild();
}

QList<WorkspaceLabelEntry> WorkspaceLabelsManagerDialog::visibleEntries() const {
    // The search ignores case and finds the text anywhere in the name: "cli" finds "Nouveau
    // Client". An empty query is contained in every name, so all entries remain, in the
    // repository's order.
    const QString query = _query.toLower();
    QList<WorkspaceLabelEntry> visible;
    for (const WorkspaceLabelEntry &entry : _entries)
        if (entry.name.toLower().contains(query)) visible.append(entry);
    return visible;
}

// Draws the whole state again: enabled buttons, progress bar, notice and a fresh set of rows. It
// is called after each change of the entries, the query, the feedback or the busy flag, and keeps
// nothing from the rows before.
void WorkspaceLabelsManagerDialog::rebuild() {
    namespace d = labels_manager_detail;
    const KavelinTheme theme = kavelinThemeOf(this);
    _refresh->setEnabled(!_busy);
    _close->setEnabled(!_busy);
    _add->setEnabled(!_busy);
    _progress->setVisible(_busy);
    _notice->setVisible(!_feedback.isEmpty());
    _notice->setText((_feedbackIsError ? QStringLiteral("⚠ ") : QStringLiteral("✓ ")) + _feedback);
    setWorkspaceLabelInk(_notice, _feedbackIsError ? WorkspaceLabelInk::error : WorkspaceLabelInk::primary);
    if (!_feedback.isEmpty()) ui::accessibility::announce(_notice, _feedback);

    // Taking an item hands it to us, so it is deleted here. Its widget is hidden at once and
    // deleted later, because the redraw can be started from a click on a button in that very row.
    // The stretch at the end has no widget.
    while (QLayoutItem *item = _listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QList<WorkspaceLabelEntry> visible = visibleEntries();
    // The same line stands for an empty catalogue, a search without a match and a first load that
    // has not answered yet.
    if (visible.isEmpty()) {
        QLabel *empty = d::text(QStringLiteral("Aucune étiquette."), theme.font(KavelinTextRole::bodyMedium), WorkspaceLabelInk::muted);
        empty->setObjectName(QStringLiteral("workspace-labels-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(60);
        _listLayout->addWidget(empty);
    }
    QPointer<WorkspaceLabelsManagerDialog> self(this);
    for (qsizetype i = 0; i < visible.size(); ++i) {
        // A copy that the click handlers capture by value, so they keep the right entry after
        // `visible` is gone and _entries has been replaced.
        const WorkspaceLabelEntry entry = visible[i];
        // Lines go between rows only: three entries get two of them.
        if (i > 0) {
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.25); border: none;"));
            _listLayout->addWidget(line);
        }
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("workspace-label-row-") + entry.id);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 8, 4, 8);
        rowLayout->addWidget(new d::LabelDot(workspaceLabelColor(entry.color)));
        auto *name = new d::NameLabel(entry.name);
        name->setObjectName(QStringLiteral("workspace-label-name-") + entry.id);
        name->setFont(theme.font(KavelinTextRole::bodyLarge));
        // Ignored keeps the name's length out of the row's width, so the label takes what the dot
        // and the two buttons leave over and cuts itself to that.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setWorkspaceLabelInk(name, WorkspaceLabelInk::onSurface);
        rowLayout->addWidget(name, 1);
        // Both conditions must hold: the entry's own right to be edited, and no load or write
        // under way.
        const bool editable = entry.canEdit && !_busy;
        auto *editButton = new WorkspaceLabelIconButton(WorkspaceLabelIconButton::Glyph::edit, QStringLiteral("Modifier"),
                                                        QStringLiteral("workspace-label-edit-") + entry.id);
        auto *deleteButton = new WorkspaceLabelIconButton(WorkspaceLabelIconButton::Glyph::remove, QStringLiteral("Supprimer"),
                                                          QStringLiteral("workspace-label-delete-") + entry.id);
        editButton->setEnabled(editable);
        deleteButton->setEnabled(editable);
        rowLayout->addWidget(editButton);
        rowLayout->addWidget(deleteButton);
        connect(editButton, &QAbstractButton::clicked, this, [self, entry]() {
            // Checked again at the click, since the enabled state dates from the last redraw.
            if (self && !self->_busy && entry.canEdit) {
                auto editing = self->edit(entry);
                Q_UNUSED(editing);
            }
        });
        connect(deleteButton, &QAbstractButton::clicked, this, [self, entry]() {
            if (self && !self->_busy && entry.canEdit) {
                auto removing = self->remove(entry);
                Q_UNUSED(removing);
            }
        });
        _listLayout->addWidget(row);
    }
    _listLayout->addStretch(1);
    // New rows arrive without any event on the surface that would colour them, so the inks and the
    // button styles are applied here for the whole dialog.
    applyWorkspaceLabelInks(this);
}

namespace labels_manager_detail {

// Each opening gets its own repository for the given workspace and its own manager. Nothing comes
// back when it closes; changes have already gone through the repository.
Task<void> show(QPointer<QWidget> context, QString workspaceId) {
    if (!context) co_return;
    KavelinPopupBuilder builder = [workspaceId](QWidget *) -> QWidget * {
        auto *manager = new WorkspaceLabelsManagerDialog(std::make_shared<WorkspaceLabelsRepository>(workspaceId));
        auto *surface = new WorkspaceLabelsSurface(manager, WorkspaceLabelsManagerDialog::kWidth);
        QObject::connect(manager, &WorkspaceLabelsManagerDialog::closeRequested, surface,
                         [surface]() { closeKavelinPopup(surface, QVariant()); });
        // Started once the close signal is connected, and before the surface is handed to the
        // popup, so the first load does not wait for the dialog to appear.
        manager->start();
        return surface;
    };
    KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 64);
    // Closed by its button or Escape, both of which wait while a load or write runs.
    options.barrierDismissible = false;
    // Left to the manager's own shortcut, which checks the busy flag; the popup's handling would
    // not know about it.
    options.escapeDismisses = false;
    co_await showKavelinDialog(context.data(), builder, options);
}

} // namespace labels_manager_detail

// Turns the raw context into a guarded pointer at the call, so a widget destroyed before show()
// looks at it opens nothing.
Task<void> showWorkspaceLabelsManager(QWidget *context, QString workspaceId) {
    return labels_manager_detail::show(context, std::move(workspaceId));
}

} // namespace kavelin::message
