#pragma once

#include <string>
#include <string_view>

// Text helpers for bytes that arrive from outside (HTTP headers, JSON, server
// messages), independent of the locale.

// Letter case of names that are ASCII by definition (SQL parameters and
// columns, HTTP header names, charset names).
inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool asciiIEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// Space, tab, CR or LF: the blanks of JSON, HTTP headers and server messages.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Without the blanks at either end.
std::string_view trimmed(std::string_view text);

// What a person is shown of a text that may be huge (a server's error page
// put into a message): the text whole up to `maxBytes`, else its beginning,
// cut between UTF-8 sequences, and "... (inca N octeti neafisati)".
std::string shownBeginning(std::string_view text, std::size_t maxBytes);

// The length of the UTF-8 encoded code point that starts at `p` (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the
// bytes from `p` to `end` do not start with one.
inline size_t utf8SequenceLength(const char* p, const char* end) {
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80)
        return 1;
    size_t continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - p) <= continuation)
        return 0;
    const auto second = static_cast<unsigned char>(p[1]);
    if (second < low || second > high)
        return 0;
    for (size_t i = 2; i <= continuation; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
            return 0;
    return continuation + 1;
}

bool isValidUtf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& out, char32_t codePoint);
