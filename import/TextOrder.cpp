#include "import/TextOrder.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>

namespace {

// Whether the ranks order the text as the collation does.
bool goesByRank(std::string_view text, const AsciiCollation& ascii) {
    return std::all_of(text.begin(), text.end(), [&ascii](char c) {
        const auto code = static_cast<unsigned char>(c);
        return code < 0x80 && ascii.byRank[code];
    });
}

// The key of an ASCII text: the ranks of the characters the collation does not ignore.
void appendAsciiKey(std::string& keys, std::string_view text, const AsciiCollation& ascii) {
    for (const char c : text)
        if (const unsigned char rank = ascii.rank[static_cast<unsigned char>(c)]; rank != 0)
            keys += static_cast<char>(rank);
}

// Positions sorted by their ranks, equal ranks in their given order.
std::vector<int> byRank(const std::vector<int>& ranks, bool descending) {
    std::vector<int> order(ranks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&ranks, descending](int a, int b) {
        return descending ? ranks[static_cast<size_t>(a)] > ranks[static_cast<size_t>(b)]
                          : ranks[static_cast<size_t>(a)] < ranks[static_cast<size_t>(b)];
    });
    return order;
}

} // namespace

AsciiCollation AsciiCollation::of(const QCollator& collator) {
    AsciiCollation ascii;
    std::vector<int> chars(128);
    std::iota(chars.begin(), chars.end(), 0);
    const auto text = [](int c) { return QString(QChar(c)); };
    std::stable_sort(chars.begin(), chars.end(),
                     [&](int a, int b) { return collator.compare(text(a), text(b)) < 0; });
    int rank = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        const int c = chars[i];
        if (collator.compare(text(c), QString()) == 0) {
            ascii.rank[static_cast<size_t>(c)] = 0; // ignored altogether
            continue;
        }
        if (rank == 0 || collator.compare(text(chars[i - 1]), text(c)) != 0)
            ++rank;
        ascii.rank[static_cast<size_t>(c)] = static_cast<unsigned char>(rank);
    }
    // Character by character must give the collation's own order for every
    // pair of letters and digits, else some of them go together.
    std::vector<QString> pairs;
    const QString alphabet = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    for (const QChar first : alphabet)
        for (const QChar second : alphabet)
            pairs.push_back(QString(first) + second);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    const auto key = [&ascii](const QString& pair) {
        std::string k;
        appendAsciiKey(k, pair.toStdString(), ascii);
        return k;
    };
    for (size_t i = 1; i < pairs.size(); ++i) {
        const int collated = collator.compare(pairs[i - 1], pairs[i]);
        const int keyed = key(pairs[i - 1]).compare(key(pairs[i]));
        if ((collated == 0) != (keyed == 0) || keyed > 0)
            return ascii; // not usable
    }
    ascii.usable = true;
    // Letters and digits go by rank; any other character only where, set
    // among letters, it orders as the collation does.
    const auto sign = [](int compared) { return (compared > 0) - (compared < 0); };
    for (int c = 0; c < 128; ++c) {
        const QChar ch(c);
        if (ch.isLetterOrNumber()) {
            ascii.byRank[static_cast<size_t>(c)] = true;
            continue;
        }
        const QString p(ch);
        const QString samples[] = {"ab",          "a" + p + "b", "a" + p, "a",  "ac",
                                   "a" + p + "a", "b",           p + "a", "aa", p};
        bool keeps = true;
        for (const QString& x : samples)
            for (const QString& y : samples)
                keeps = keeps && sign(collator.compare(x, y)) == sign(key(x).compare(key(y)));
        ascii.byRank[static_cast<size_t>(c)] = keeps;
    }
    return ascii;
}

std::vector<int> collatedOrder(const std::vector<std::string_view>& texts, const QCollator& collator,
                               const AsciiCollation& ascii, bool descending, std::size_t keyedAbove) {
    const size_t count = texts.size();
    std::vector<int> ranks(count);
    if (ascii.usable && std::all_of(texts.begin(), texts.end(),
                                    [&ascii](std::string_view text) { return goesByRank(text, ascii); })) {
        // Keys end to end in one buffer: a sort of 100,000 rows touches little memory.
        std::string keys;
        std::vector<size_t> starts;
        starts.reserve(count + 1);
        for (const std::string_view text : texts) {
            starts.push_back(keys.size());
            appendAsciiKey(keys, text, ascii);
        }
        starts.push_back(keys.size());
        const auto key = [&](size_t i) {
            return std::string_view(keys).substr(starts[i], starts[i + 1] - starts[i]);
        };
        std::vector<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const int compared = key(static_cast<size_t>(a)).compare(key(static_cast<size_t>(b)));
            return descending ? compared > 0 : compared < 0;
        });
        return order;
    }
    // One key per distinct text: a client's name comes back in many rows.
    std::unordered_map<std::string_view, int> distinctIndex;
    std::vector<std::string_view> distinct;
    std::vector<int> textToDistinct(count);
    for (size_t i = 0; i < count; ++i) {
        const auto [found, added] = distinctIndex.try_emplace(texts[i], static_cast<int>(distinct.size()));
        if (added)
            distinct.push_back(texts[i]);
        textToDistinct[i] = found->second;
    }
    std::vector<QString> distinctTexts;
    distinctTexts.reserve(distinct.size());
    for (const std::string_view text : distinct)
        distinctTexts.push_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Few texts (a column of client names): compared by the collation
    // itself. Many: a sort key each, compared as bytes.
    std::vector<QCollatorSortKey> keys;
    if (distinct.size() > keyedAbove)
        for (const QString& text : distinctTexts)
            keys.push_back(collator.sortKey(text));
    const auto compare = [&](int a, int b) {
        return keys.empty() ? collator.compare(distinctTexts[static_cast<size_t>(a)],
                                               distinctTexts[static_cast<size_t>(b)])
                            : keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]);
    };
    std::vector<int> distinctOrder(distinct.size());
    std::iota(distinctOrder.begin(), distinctOrder.end(), 0);
    std::sort(distinctOrder.begin(), distinctOrder.end(),
              [&compare](int a, int b) { return compare(a, b) < 0; });
    std::vector<int> distinctRank(distinct.size());
    int rank = 0;
    for (size_t i = 0; i < distinctOrder.size(); ++i) {
        if (i > 0 && compare(distinctOrder[i - 1], distinctOrder[i]) != 0)
            ++rank;
        distinctRank[static_cast<size_t>(distinctOrder[i])] = rank;
    }
    for (size_t i = 0; i < count; ++i)
        ranks[i] = distinctRank[static_cast<size_t>(textToDistinct[i])];
    return byRank(ranks, descending);
}
