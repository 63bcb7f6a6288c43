/*
 * Cuts one page out of a product list already in memory, using the last product shown as the
 * cursor instead of an offset. Matching options are gathered as pointers into the caller's list,
 * ordered only as far as one page needs, and copied into the result at the end.
 */
#include "queue_delay/queue_delay_product_search.h"

#include <algorithm>
#include <vector>

namespace kavelin::relance {

QueueDelayProductSearchPage relanceFilterProducts(const QList<QueueDelayProductOption> &options, const QString &query,
                                                  const std::optional<QueueDelayProductOption> &after) {
    const QString wanted = query.trimmed().toLower();
    const QString afterName = after ? after->name : QString();
    const QString afterId = after ? after->id.value_or(QString()) : QString();
    // (name, id) in character-code order: a name shared across a page boundary still pages on.
    const auto before = [](const QueueDelayProductOption *a, const QueueDelayProductOption *b) {
        const int byName = QString::compare(a->name, b->name, Qt::CaseSensitive);
        if (byName != 0) return byName < 0;
        return QString::compare(a->id.value_or(QString()), b->id.value_or(QString()), Qt::CaseSensitive) < 0;
    };
    std::vector<const QueueDelayProductOption *> kept;
    kept.reserve(size_t(options.size()));
    for (const QueueDelayProductOption &option : options) {
        // Case folded in place: no lower-cased copy of every name.
        if (!wanted.isEmpty() && !option.name.contains(wanted, Qt::CaseInsensitive)) continue;
        if (after) {
            const int byName = QString::compare(option.name, afterName, Qt::CaseSensitive);
            // The cursor itself is skipped along with what precedes it: after ("Sac", "b"), both
            // ("Sac", "a") and ("Sac", "b") are dropped while ("Sac", "c") stays. A missing id
            // compares as an empty one, so it sorts first among equal names.
            if (byName < 0 || (byName == 0 && QString::compare(option.id.value_or(QString()), afterId, Qt::CaseSensitive) <= 0)) continue;
        }
        kept.push_back(&option);
    }
    const size_t take = std::min<size_t>(kept.size(), kQueueDelaySearchPageSize);
    std::partial_sort(kept.begin(), kept.begin() + qsizetype(take), kept.end(), before);
    QueueDelayProductSearchPage page;
    page.products.reserve(qsizetype(take));
    for (size_t i = 0; i < take; ++i) page.products.append(*kept[i]);
    // Everything up to the cursor is already gone from kept, so 41 matches give 40 products and
    // true, and exactly 40 give false.
    page.hasMore = kept.size() > take;
    return page;
}

} // namespace kavelin::relance
