/*
 * Finds the one span that differs between the old and new shown text and replaces the same
 * positions in the real text. Text outside the span keeps its real characters.
 */
#include "privacy/tutorial_edit_mapping.h"

#include <algorithm>

namespace kavelin::privacy {

namespace tutorial_edit_mapping {

QString apply(const QString &real, const QString &shown, const QString &newShown, std::optional<Selection> previous,
              std::optional<Selection> current) {
    const int oldLen = int(shown.size());
    const int newLen = int(newShown.size());
    int i = 0;
    while (i < oldLen && i < newLen && shown[i] == newShown[i]) ++i;
    int e = oldLen;
    int f = newLen;
    while (e > i && f > i && shown[e - 1] == newShown[f - 1]) {
        --e;
        --f;
    }
    // The scan alone cannot place an edit among equal characters. With real "1234", shown "****"
    // and a "*" typed at 2, it finds an append at 4; the selection gives s = t = 2 and u = 3, so
    // the result is "12*34".
    if (previous && current) {
        int s = previous->start;
        int t = previous->end;
        // A collapsed caret that deletes has no range, so it is rebuilt from the caret after the
        // edit: four to three characters with the caret now at 2 gives 2 to 3.
        if (previous->collapsed() && newLen < oldLen) {
            s = current->start;
            t = s + (oldLen - newLen);
        }
        const int u = newLen - (oldLen - t);
        if (s >= 0 && t >= s && t <= oldLen && s <= u && u <= newLen && QStringView(shown).left(s) == QStringView(newShown).left(s) &&
            QStringView(shown).mid(t) == QStringView(newShown).mid(u)) {
            i = s;
            e = t;
            f = u;
        }
    }
    QString result = real;
    // The real text has the shown text's length; a shorter one (changed elsewhere) is clamped.
    const int from = std::min(i, int(result.size()));
    const int to = std::min(std::max(e, from), int(result.size()));
    result.replace(from, to - from, newShown.mid(i, f - i));
    return result;
}

} // namespace tutorial_edit_mapping

} // namespace kavelin::privacy
