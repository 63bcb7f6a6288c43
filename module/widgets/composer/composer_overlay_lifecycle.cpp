#include "composer/composer_controller.h"

#include "composer/country_burst_overlay.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_popup_routes.h"

#include <QSet>
#include <QTimer>
#include <algorithm>

namespace kavelin::message {

// The country picker's entry in the window's overlay layer: shown while the session is live and
// has countries or is loading, rebuilt in place while it stays open, removed at once otherwise;
// and the point the burst opens from, in the layer's coordinates.

QWidget *ComposerController::overlayLayer() const {
    QWidget *view = _support.viewContext();
    return view ? view->window() : nullptr;
}

void ComposerController::refreshCountryOverlayVisibility(std::optional<int> session) {
    if (!mounted()) return;
    const int wanted = session.value_or(_state.countryOverlaySession);
    const bool something = _state.showCountrySuggestions || _state.countriesLoading;
    const bool content = !_state.countrySuggestions.isEmpty() || _state.countriesLoading;
    if (something && content && _state.countryOverlaySession != _state.dismissedCountryOverlaySession) {
        // After the next frame, and only for the session still live then.
        QPointer<ComposerController> self = this;
        QTimer::singleShot(0, this, [self, wanted]() {
            if (self && self->mounted() && self->_state.isCountryOverlaySessionLive(wanted)) self->ensureCountryOverlay();
        });
        return;
    }
    removeCountryOverlay();
}

void ComposerController::ensureCountryOverlay() {
    QWidget *view = _support.viewContext();
    QWidget *layer = overlayLayer();
    if (!view || !layer) return;
    // A composer on a page that another route covers shows no picker; one outside any route (a
    // bare window) has nothing that could cover it.
    if (popup_routes::routeOf(view) && !kavelinOriginRouteVisible(view)) return;
    const QSizeF size(layer->size());
    if (!_state.countryBurstOrigin) _state.countryBurstOrigin = burstOriginFromComposerInput(size);
    const QList<galbern::GalbernCountry> countries = dedupCountries(_state.countrySuggestions);
    const int highlight = countries.isEmpty() ? 0 : std::clamp(_state.countryIndex, 0, int(countries.size()) - 1);
    const QString mode = slashModeName(_state.slashMode.value_or(SlashMode::country));
    const QPointF origin = _state.countryBurstOrigin ? *_state.countryBurstOrigin : burstOriginFromComposerInput(size);
    if (ComposerCountryBurstOverlay *entry = _state.countryOverlayEntry; entry && !entry->isClosing()) {
        entry->setMode(mode);
        entry->setOrigin(origin);
        entry->update(countries, _state.countriesLoading, highlight);
        return;
    }
    QPointer<ComposerController> self = this;
    ComposerCountryBurstOverlay::Params params;
    params.mode = mode;
    params.countries = countries;
    params.loading = _state.countriesLoading;
    params.origin = origin;
    params.highlightIndex = highlight;
    params.onDismiss = [self]() {
        if (self) self->dismissCountrySuggestions();
    };
    params.onSelect = [self](galbern::GalbernCountry country) {
        if (self) self->selectCountry(std::move(country));
    };
    // Typing goes on in the field while the burst holds the focus: the query after the token.
    params.keyTarget = _support.inputBox();
    params.originContext = view;
    _state.countryOverlayEntry = ComposerCountryBurstOverlay::show(layer, std::move(params));
}

void ComposerController::removeCountryOverlay() {
    QPointer<ComposerCountryBurstOverlay> entry = _state.countryOverlayEntry;
    _state.countryOverlayEntry = nullptr;
    if (entry) entry->discard();
}

void ComposerController::markCountryOverlayDirty() {
    if (_state.countryOverlayEntry) ensureCountryOverlay();
}

void ComposerController::disposeOverlayLifecycle() {
    _state.searchDebounce.cancel();
    _state.addButtonTapTimer.cancel();
    removeCountryOverlay();
}

QList<galbern::GalbernCountry> ComposerController::dedupCountries(const QList<galbern::GalbernCountry> &list) {
    QList<galbern::GalbernCountry> out;
    QSet<QString> seen;
    for (const galbern::GalbernCountry &country : list) {
        const QString iso = country.iso2.trimmed().toUpper();
        if (iso.isEmpty() || seen.contains(iso)) continue;
        seen.insert(iso);
        out.append(country);
    }
    return out;
}

QPointF ComposerController::clampOverlayOrigin(QSizeF size, QPointF point) {
    const double w = size.width();
    const double h = size.height();
    // A layer too small for the margins keeps the point at their lower bound (never a crossed clamp).
    const double x = std::max(0.12 * w, std::min(point.x(), w - 0.12 * w));
    const double y = std::max(0.2 * h, std::min(point.y(), 0.95 * h));
    return {x, y};
}

void ComposerController::captureCountryBurstOriginFromGlobalTap(QPointF globalPoint) {
    QWidget *layer = overlayLayer();
    if (!layer || layer->size().isEmpty()) return;
    const QPointF local = QPointF(layer->mapFromGlobal(globalPoint.toPoint())) + (globalPoint - globalPoint.toPoint());
    const QPointF clamped = clampOverlayOrigin(QSizeF(layer->size()), local);
    _state.tapBurstOrigin = clamped;
    _state.countryBurstOrigin = clamped;
}

QPointF ComposerController::burstOriginFromComposerInput(QSizeF screenSize) const {
    QWidget *layer = overlayLayer();
    const QSizeF size = layer && !layer->size().isEmpty() ? QSizeF(layer->size()) : screenSize;
    if (_state.tapBurstOrigin) return clampOverlayOrigin(size, *_state.tapBurstOrigin);
    QWidget *input = _support.inputBox();
    if (!input || !layer || input->size().isEmpty() || layer->size().isEmpty()) return burstOriginFromAddButton(screenSize);
    const QPointF inLayer = QPointF(input->mapTo(layer, QPoint(0, 0))) + QPointF(0.22 * input->width(), input->height() + 6);
    return clampOverlayOrigin(size, inLayer);
}

QPointF ComposerController::burstOriginFromAddButton(QSizeF screenSize) const {
    QWidget *layer = overlayLayer();
    const QSizeF size = layer && !layer->size().isEmpty() ? QSizeF(layer->size()) : screenSize;
    QWidget *plus = _support.optionsAnchor();
    if (plus && layer && !plus->size().isEmpty()) {
        const QPointF centre = QPointF(plus->mapTo(layer, QPoint(0, 0))) + QPointF(plus->width() / 2.0, plus->height() / 2.0);
        return clampOverlayOrigin(size, centre);
    }
    return {0.18 * size.width(), 0.78 * size.height()};
}

} // namespace kavelin::message
