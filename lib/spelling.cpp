#include "spelling.h"

#include <algorithm>

namespace tessivo {

int editDistance(std::string_view a, std::string_view b) {
    // three rows of the table: two back for a swap
    std::vector<int> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        last[j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = int(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::vector<std::string> nearestNames(std::string_view word, const std::vector<std::string> &names,
                                      std::string (*key)(std::string_view)) {
    const std::string typed = key ? key(word) : std::string(word);
    std::vector<std::string> nearest;
    int best = 0;
    for (const std::string &name : names) {
        const std::string known = key ? key(name) : name;
        const int distance = editDistance(typed, known);
        // A single letter leaves too little to tell a slip from another word.
        const int most = int((std::min(typed.size(), known.size()) + 1) / 3);
        if (distance > most || (!nearest.empty() && distance > best))
            continue;
        if (nearest.empty() || distance < best)
            nearest.clear();
        best = distance;
        nearest.push_back(name);
    }
    return nearest;
}

std::string didYouMean(std::string_view word, const std::vector<std::string> &names,
                       std::string (*key)(std::string_view)) {
    const std::vector<std::string> nearest = nearestNames(word, names, key);
    if (nearest.empty())
        return "";
    std::string text = "; did you mean ";
    for (std::size_t i = 0; i < nearest.size(); ++i)
        text += (i == 0 ? "" : i + 1 == nearest.size() ? " or " : ", ") + nearest[i];
    return text + "?";
}

} // namespace tessivo
