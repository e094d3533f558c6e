#include "paxolt/host/closest_names.h"

#include <algorithm>

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::vector<std::string> closest_names(const std::string& given, const std::vector<std::string>& known,
                                       size_t most_edits) {
    const std::string folded = lower_ascii(given);
    size_t best = most_edits + 1;
    std::vector<std::string> names;
    for (const std::string& name : known) {
        // Far longer or shorter names cannot be close; their distance is not worked out.
        size_t apart = name.size() > given.size() ? name.size() - given.size() : given.size() - name.size();
        if (apart > most_edits) {
            continue;
        }
        size_t distance = edit_distance(folded, lower_ascii(name));
        if (distance < best) {
            best = distance;
            names.clear();
        }
        if (distance == best && distance <= most_edits && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

std::string either_of(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("'" + names[i] + "'");
    }
    return text;
}
