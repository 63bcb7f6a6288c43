/*
 * Sizes a memory budget for pictures from the drawn area, held within the caller's limits.
 */
#include "chat_kit/list_image_budget.h"

#include <QAbstractItemView>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

std::optional<qint64> listImageBudgetKiB(const QWidget *view, double dpr, int screens, int minKiB, int maxKiB) {
    const auto *list = qobject_cast<const QAbstractItemView *>(view);
    const QWidget *area = list ? list->viewport() : view;
    if (!area) return std::nullopt;
    // Four bytes a pixel: 400 × 640 at ratio 2 is 4096000 bytes, or 4000 KiB a screen.
    const qint64 screenBytes = qint64(std::ceil(area->width() * dpr)) * qint64(std::ceil(area->height() * dpr)) * 4;
    return std::clamp<qint64>(screenBytes * screens / 1024, minKiB, maxKiB);
}

} // namespace kavelin::message
