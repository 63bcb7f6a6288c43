/*
 * Switches the country an offer is priced for and puts the resulting offer text on the clipboard.
 * The controller holds the state; refresh() copies it into a retry button, a busy bar, a picker
 * button and a row of chips. A chip click and a choice in the search sheet both end in
 * selectAndCopy(), which sets the country, awaits a new preview and then writes its text. Widget
 * and controller can each vanish during an await, so both are checked again afterwards. The sheet
 * filters countries through a list model, and the chosen code travels back as the popup's result.
 */
#include "offer_widgets/ombrevo_country_selector.h"

#include "offers/ombrevo_controller.h"
#include "ui/wrap_layout.h"
#include "offer_widgets/ombrevo_surface.h"
#include "popups/kavelin_popups.h"
#include "app_widgets/app_avatar.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

// Removing a flag can leave stray blanks, so whitespace is collapsed and trimmed last: a flag, two
// spaces and "Guinée" come out as "Guinée". Text made only of flags becomes empty, which name()
// relies on for its fallback.
QString OmbrevoCountryDisplay::clean(const QString &text) {
    // Regional-indicator letters (the halves of flag emoji) and the emoji variation selector.
    static const QRegularExpression flags(QStringLiteral("[\\x{1F1E6}-\\x{1F1FF}\\x{FE0F}]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString cleaned = text;
    cleaned.remove(flags);
    return cleaned.replace(spaces, QStringLiteral(" ")).trimmed();
}

// The label stands in when the name is empty once cleaned, not merely when the raw field is empty.
QString OmbrevoCountryDisplay::name() const {
    const QString fromName = clean(country.name);
    return fromName.isEmpty() ? clean(country.label) : fromName;
}

// Existing plus signs are dropped before one is put back, so "224" and "+224" both give "+224". An
// empty phone code yields a lone "+".
QString OmbrevoCountryDisplay::dial() const {
    QString digits = country.phoneCode;
    digits.remove(QLatin1Char('+'));
    return QLatin1Char('+') + digits.trimmed();
}

// Four countries get a fixed short form, matched on the code in either case; others keep their
// cleaned full name.
QString OmbrevoCountryDisplay::shortName() const {
    const QString code = country.iso2.toUpper();
    if (code == QLatin1String("CF")) return QStringLiteral("RCA");
    if (code == QLatin1String("GQ")) return QStringLiteral("Guinée équat.");
    if (code == QLatin1String("AE")) return QStringLiteral("Émirats A. U.");
    if (code == QLatin1String("US")) return QStringLiteral("États-Unis");
    return name();
}

// Each flag is painted once per normalised code and then served from the cache, so "gn" and " GN "
// share an icon. The cache has no lock and QPixmap belongs to the GUI thread, so call this only
// from there.
QIcon ombrevoFlagIcon(const QString &iso2) {
    static QHash<QString, QIcon> painted;
    const QString code = iso2.trimmed().toUpper();
    if (const auto it = painted.constFind(code); it != painted.constEnd()) return *it;
    widgets::AppFlag flag(code);
    // Twice the pixels with a device ratio of 2 keeps the logical size while staying sharp on
    // dense screens.
    QPixmap pixmap(flag.size() * 2);
    pixmap.setDevicePixelRatio(2.0);
    // A new pixmap holds undefined pixels, so it is cleared first. Rendering with DrawChildren
    // alone leaves out the widget's window background, which keeps the area around the flag
    // transparent.
    pixmap.fill(Qt::transparent);
    flag.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    const QIcon icon(pixmap);
    painted.insert(code, icon);
    return icon;
}

OmbrevoCountrySelector::OmbrevoCountrySelector(OmbrevoController *controller, bool pickerOnly, bool showPickerButton,
                                               OmbrevoClipboardWrite clipboard, QWidget *parent)
    : QWidget(parent), _controller(controller), _pickerOnly(pickerOnly), _showPickerButton(showPickerButton),
      _clipboard(std::move(clipboard)) {
    setObjectName(pickerOnly ? QStringLiteral("ombrevo-country-button") : QStringLiteral("ombrevo-country-selector"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QPointer<OmbrevoController> guard = controller;
    _retry = new QPushButton(this);
    _retry->setFlat(true);
    connect(_retry, &QPushButton::clicked, this, [guard]() {
        if (guard && !guard->disposed) guard->loadGalbernCountries();
    });
    column->addWidget(_retry, 0, Qt::AlignLeft);
    _loading = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator without a percentage.
    _loading->setRange(0, 0);
    _loading->setTextVisible(false);
    _loading->setFixedHeight(4);
    _loading->setContentsMargins(0, 18, 0, 18);
    column->addWidget(_loading);
    _picker = new QPushButton(this);
    _picker->setObjectName(QStringLiteral("ombrevo-country-picker"));
    _picker->setMaximumWidth(260);
    QPointer<OmbrevoCountrySelector> self = this;
    connect(_picker, &QPushButton::clicked, this, [self]() {
        if (self) self->search();
    });
    column->addWidget(_picker, 0, Qt::AlignLeft);
    _chipBox = new QWidget(this);
    _chipBox->setObjectName(QStringLiteral("ombrevo-country-wrap"));
    new ::ui::WrapLayout(5, 3, _chipBox);
    column->addWidget(_chipBox);
    // Must stay last: it touches the widgets created above and gives them their first visibility
    // and text.
    refresh();
}

// Looks the chip up by object name, so the code must have the same case as the country's iso2.
// Returns null when no such chip exists, as in picker-only mode, where chips are not built.
QPushButton *OmbrevoCountrySelector::chip(const QString &iso2) const {
    return _chipBox->findChild<QPushButton *>(QStringLiteral("ombrevo-country-") + iso2);
}

// Old chips are deleted at once rather than later, so chip() cannot find a stale button under a
// name that is about to be reused.
void OmbrevoCountrySelector::rebuildChips() {
    QLayout *wrap = _chipBox->layout();
    for (QPushButton *c : _chips) delete c;
    _chips.clear();
    while (QLayoutItem *item = wrap->takeAt(0)) delete item;
    // This copy is what refresh() compares with the controller's list to decide whether a rebuild
    // is needed.
    _shown = _controller->galbernCountries;
    QPointer<OmbrevoCountrySelector> self = this;
    for (const galbern::GalbernCountry &country : _shown) {
        const OmbrevoCountryDisplay display{country};
        auto *c = new QPushButton(ombrevoFlagIcon(country.iso2), display.chipLabel(), _chipBox);
        c->setObjectName(QStringLiteral("ombrevo-country-") + country.iso2);
        c->setToolTip(display.tooltip());
        c->setAccessibleName(display.tooltip());
        c->setCheckable(true);
        const QString code = country.iso2;
        connect(c, &QPushButton::clicked, this, [self, code]() {
            if (!self) return;
            // The task is not awaited here. A checkable button flips itself on click, so the
            // refresh that follows sets the check marks back to the controller's country, also
            // when the choice was refused or the chip was already selected.
            self->selectAndCopy(code);
            self->refresh();
        });
        wrap->addWidget(c);
        _chips << c;
    }
}

// Safe to repeat: it derives everything from the controller's current state. An error takes
// precedence over loading, and loading shows the busy bar only while no countries are known, so a
// reload leaves the existing choices in place.
void OmbrevoCountrySelector::refresh() {
    if (!_controller || _controller->disposed) return;
    const OmbrevoController &c = *_controller;
    setVisible(c.galbernEnabled);
    if (!c.galbernEnabled) return;
    const bool failed = c.countriesError.has_value();
    const bool waiting = !failed && c.countriesLoading && c.galbernCountries.isEmpty();
    _retry->setVisible(failed);
    _retry->setText(QStringLiteral("⟳ ") + c.countriesError.value_or(QString()));
    _loading->setVisible(waiting);
    const bool usable = !failed && !waiting;
    _picker->setVisible(usable && (_pickerOnly || _showPickerButton));
    _chipBox->setVisible(usable && !_pickerOnly);
    if (!usable) return;
    const galbern::GalbernCountry *chosen = nullptr;
    for (const galbern::GalbernCountry &country : c.galbernCountries)
        if (country.iso2 == c.countryIso2) chosen = &country;
    // A country code absent from the list is shown as it is, without a flag, followed by the
    // currency.
    const QString label = (chosen ? OmbrevoCountryDisplay{*chosen}.chipLabel() : c.countryIso2) + QStringLiteral(" · ") + c.displayCurrencyCode();
    _picker->setIcon(chosen ? ombrevoFlagIcon(chosen->iso2) : QIcon());
    // Eliding at 230 pixels leaves room for icon and padding inside the button's maximum width of
    // 260; the tooltip keeps the full label.
    _picker->setText(_picker->fontMetrics().elidedText(QStringLiteral("🔍 ") + label, Qt::ElideRight, 230));
    _picker->setToolTip(label);
    _picker->setAccessibleName(QStringLiteral("Choisir un pays · ") + label);
    // Switching country is blocked while an operation runs or an input is pending, matching the
    // check at the start of selectAndCopy().
    const bool idle = c.operationCount == 0 && c.pendingInputs.isEmpty();
    _picker->setEnabled(!c.galbernCountries.isEmpty() && idle);
    if (_pickerOnly) return;
    // Chips are rebuilt only when the list changed; otherwise just their checked and enabled
    // states are updated.
    if (_shown != c.galbernCountries) rebuildChips();
    for (QPushButton *chip : _chips) {
        chip->setChecked(chip->objectName() == QStringLiteral("ombrevo-country-") + c.countryIso2);
        chip->setEnabled(idle);
    }
}

// The sheet can stay open for a long time, so the selector and its controller are tested again
// once it closes. The list may also have changed meanwhile; selectAndCopy() checks the code
// against the current one.
Task<void> OmbrevoCountrySelector::search() {
    if (!_controller || _controller->disposed) co_return;
    QPointer<OmbrevoCountrySelector> self = this;
    Task<std::optional<QString>> asking = showOmbrevoCountrySearch(this, _controller->galbernCountries, _controller->countryIso2);
    const std::optional<QString> code = co_await std::move(asking);
    if (!self || !code || !self->_controller || self->_controller->disposed) co_return;
    Task<void> picking = self->selectAndCopy(*code);
    co_await std::move(picking);
}

// Takes the code by value because the coroutine still needs it after suspending. Busy controllers
// and unknown codes are turned away before anything changes; after that the new country stays set
// even if nothing gets copied.
Task<void> OmbrevoCountrySelector::selectAndCopy(QString code) {
    const QPointer<OmbrevoController> controller = _controller;
    if (!controller || controller->disposed || controller->operationCount > 0 || controller->hasPendingInputs()) co_return;
    bool known = false;
    for (const galbern::GalbernCountry &country : controller->galbernCountries) known = known || country.iso2 == code;
    if (!known) co_return;
    QPointer<OmbrevoCountrySelector> self = this;
    // Chosen before the await and kept in the coroutine's frame, so the later write does not read
    // the widget's member.
    const OmbrevoClipboardWrite write = _clipboard ? _clipboard : writeOmbrevoClipboard;
    controller->setCountryIso2(code);
    Task<void> refreshing = controller->refreshPreview();
    // Read after the refresh is requested and before waiting, to tie the result to this request.
    // With 7 here and 8 after the await, another request has taken over and its text must not be
    // copied under this choice.
    const int serial = controller->previewRequestSerial;
    co_await std::move(refreshing);
    if (!self || !controller || controller->disposed || !controller->galbernEnabled || controller->countryIso2 != code ||
        !controller->canUsePreview() || controller->previewRequestSerial != serial)
        co_return;
    const QString text = controller->preview.copyText.trimmed();
    if (text.isEmpty()) co_return;
    if (write(text)) co_return;
    // A refused clipboard write is reported through the controller's preview error, and listeners
    // must be notified for it to show.
    controller->previewError = kCopyFailed;
    controller->notifyListeners();
}

// The shown list is copied from the member, since the parameter has already been moved from.
// Members initialise in declaration order, so _countries has to be declared before _shown.
OmbrevoCountryResults::OmbrevoCountryResults(QList<galbern::GalbernCountry> countries, QString selectedIso2, QObject *parent)
    : QAbstractListModel(parent), _countries(std::move(countries)), _shown(_countries), _selected(std::move(selectedIso2)) {}

// Plain substring search over the joined fields, ignoring case but not accents: "gui" finds
// "Guinée", while "guinee" does not match that spelling. A blank query matches everything.
bool OmbrevoCountryResults::matches(const galbern::GalbernCountry &country, const QString &query) {
    const QString wanted = query.trimmed().toLower();
    if (wanted.isEmpty()) return true;
    const QString haystack = (country.name + QLatin1Char(' ') + country.label + QLatin1Char(' ') + country.iso2 + QLatin1Char(' ') +
                              country.phoneCode)
                                 .toLower();
    return haystack.contains(wanted);
}

// Filters from the full list each time, so shortening the query brings rows back. The reset makes
// the view drop its current item and selection.
void OmbrevoCountryResults::setQuery(const QString &query) {
    beginResetModel();
    _shown.clear();
    for (const galbern::GalbernCountry &country : _countries)
        if (matches(country, query)) _shown << country;
    endResetModel();
}

// A flat list has no children, hence zero rows under a valid parent.
int OmbrevoCountryResults::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_shown.size()); }

QVariant OmbrevoCountryResults::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _shown.size()) return {};
    const galbern::GalbernCountry &country = _shown.at(index.row());
    const OmbrevoCountryDisplay display{country};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return display.dial() + QLatin1Char(' ') + display.name();
    case CodeRole: return country.iso2;
    case CurrencyRole: return country.currency;
    case SelectedRole: return country.iso2 == _selected;
    case Qt::DecorationRole: return ombrevoFlagIcon(country.iso2);
    default: return {};
    }
}

// The offsets assume the 56-pixel row from sizeHint(): each text line is 56 / 2 - 4 = 24 high, the
// first from 6 to 30 and the second from 32 to 56. Text starts at 52, past the flag that ends at
// 38, and stops short of the tick's column.
void OmbrevoCountryResultDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        QColor hover = option.palette.color(QPalette::Highlight);
        hover.setAlphaF(0.12);
        painter->fillRect(r, hover);
    }
    const QIcon flag = index.data(Qt::DecorationRole).value<QIcon>();
    flag.paint(painter, QRect(r.left() + 16, r.center().y() - 8, 22, 15));
    QFont title = option.font;
    painter->setFont(title);
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect text(r.left() + 52, r.top() + 6, r.width() - 100, r.height() / 2 - 4);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data(Qt::DisplayRole).toString());
    takeOmbrevoRowDetailText(painter, option);
    painter->drawText(text.translated(0, text.height() + 2), Qt::AlignLeft | Qt::AlignTop, index.data(OmbrevoCountryResults::CurrencyRole).toString());
    if (index.data(OmbrevoCountryResults::SelectedRole).toBool()) {
        // Font and pen are set again so the tick does not depend on what the detail line left on
        // the painter.
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Highlight));
        painter->drawText(QRect(r.right() - 40, r.top(), 28, r.height()), Qt::AlignCenter, QStringLiteral("✔"));
    }
    painter->restore();
}

QSize OmbrevoCountryResultDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return {option.rect.width(), 56};
}

// Completes with the chosen code, or with nothing when the sheet closes without one. The builder
// holds its own copies of the list and selection, so it does not depend on the caller's data.
Task<std::optional<QString>> showOmbrevoCountrySearch(QWidget *context, QList<galbern::GalbernCountry> countries, QString selectedIso2) {
    const message::KavelinPopupBuilder builder = [countries, selectedIso2](QWidget *host) -> QWidget * {
        // A surface of the composer's look: the popup gives its content no palette of its own.
        OmbrevoSurface *panel = newOmbrevoPopupPanel(QStringLiteral("ombrevo-country-search-sheet"));
        // 72 % of the height of the window the sheet rises in (a desktop window stands for the
        // phone's screen).
        const QWidget *window = host ? host->window() : nullptr;
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Falls back from the host's window to the primary screen, then to 800. A window 1000 high
        // gives a panel of 720.
        const int height = window ? window->height() : (screen ? screen->availableGeometry().height() : 800);
        panel->setFixedHeight(int(height * 0.72));
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(16, 8, 16, 12);
        auto *title = new QLabel(QStringLiteral("Choisir un pays"), panel);
        QFont bold = title->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.2);
        title->setFont(bold);
        column->addWidget(title);
        auto *query = new QLineEdit(panel);
        query->setObjectName(QStringLiteral("ombrevo-country-search"));
        query->setPlaceholderText(QStringLiteral("Guinée, Canada, +224…"));
        query->setAccessibleName(QStringLiteral("Pays ou indicatif"));
        query->addAction(new QAction(QStringLiteral("🔍"), query), QLineEdit::LeadingPosition);
        column->addWidget(new QLabel(QStringLiteral("Pays ou indicatif"), panel));
        column->addWidget(query);
        auto *model = new OmbrevoCountryResults(countries, selectedIso2, panel);
        auto *list = new QListView(panel);
        list->setObjectName(QStringLiteral("ombrevo-country-results"));
        list->setModel(model);
        list->setItemDelegate(new OmbrevoCountryResultDelegate(list));
        // Lets the view measure one row for all, which holds because the delegate's height is
        // constant.
        list->setUniformItemSizes(true);
        list->setMouseTracking(true);
        list->setFrameShape(QFrame::NoFrame);
        auto *none = new QLabel(QStringLiteral("Aucun pays trouvé."), panel);
        none->setAlignment(Qt::AlignCenter);
        // List and message occupy the same stretch and exactly one is shown; this is also set here
        // because the text signal does not fire until the query changes.
        none->setVisible(model->rowCount() == 0);
        list->setVisible(model->rowCount() > 0);
        column->addWidget(list, 1);
        column->addWidget(none, 1);
        QObject::connect(query, &QLineEdit::textChanged, panel, [model, list, none](const QString &text) {
            model->setQuery(text);
            none->setVisible(model->rowCount() == 0);
            list->setVisible(model->rowCount() > 0);
        });
        QObject::connect(list, &QListView::clicked, panel, [panel, model](const QModelIndex &index) {
            message::closeKavelinPopup(panel, QVariant(model->codeAt(index.row())));
        });
        QObject::connect(list, &QListView::activated, panel, [panel, model](const QModelIndex &index) {
            message::closeKavelinPopup(panel, QVariant(model->codeAt(index.row())));
        });
        // Queued so that focus is requested after the builder has returned its panel; the call is
        // dropped if the field is destroyed first.
        QMetaObject::invokeMethod(query, [query]() { query->setFocus(); }, Qt::QueuedConnection);
        return panel;
    };
    message::KavelinSheetOptions options;
    options.isScrollControlled = true;
    options.showDragHandle = true;
    Task<QVariant> showing = message::showKavelinModalBottomSheet(context, builder, options);
    const QVariant result = co_await std::move(showing);
    // A dismissed sheet gives an invalid result; an empty code is treated the same way, so callers
    // need to test only for absence.
    if (!result.isValid() || result.toString().isEmpty()) co_return std::nullopt;
    co_return result.toString();
}

} // namespace kavelin::ombrevo
