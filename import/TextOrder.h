#pragma once

#include <QCollator>
#include <QString>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

// How a collation orders texts made of ASCII characters only, when it orders
// them character by character: a rank per character (0 for one it ignores,
// equal ranks for characters it holds equal, such as a letter's two cases).
// Not usable for a collation that treats some letters together (Czech "ch",
// Hungarian "cs"): it is checked on every pair of letters and digits. A
// character that does not keep to it between letters (Windows' word sort
// all but ignores "-" and "'") is left to the general path.
struct AsciiCollation {
    bool usable = false;
    std::array<unsigned char, 128> rank{};
    std::array<bool, 128> byRank{}; // the characters the ranks order as the collation does

    static AsciiCollation of(const QCollator& collator);
};

// The positions of UTF-8 texts in the order of a case-insensitive collation
// (descending when asked), texts it holds equal in their given order. ASCII
// texts go through `ascii` when it is usable; other texts are ordered once
// per distinct text: compared by the collation itself, or through one sort
// key each when there are more than `keyedAbove` of them.
std::vector<int> collatedOrder(const std::vector<std::string_view>& texts, const QCollator& collator,
                               const AsciiCollation& ascii, bool descending, std::size_t keyedAbove = 4096);
