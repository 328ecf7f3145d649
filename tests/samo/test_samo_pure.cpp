// The parts of the SAMO client that need no server: the URL rule, JSON
// reading, request bodies, charset decoding and the pace of page requests.
#include "core/AppError.h"
#include "samo/AutomaticProxy.h"
#include "samo/Charsets.h"
#include "samo/HttpClient.h"
#include "samo/JsonReading.h"
#include "samo/PageRequests.h"
#include "samo/ProxyRules.h"
#include "samo/SamoBodies.h"
#include "samo/UrlRedaction.h"

#include "tests/support/Errors.h"
#include <QStringDecoder>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <optional>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(SamoUrl, FollowsTheRule) {
    const struct {
        const char* base;
        const char* url;
    } cases[] = {
        {"http://samo.example:8080/api", "http://samo.example:8080/api/auth"},
        {"http://samo.example:8080/api/", "http://samo.example:8080/api/auth"},
        {" \thttp://samo.example/api/ \r\n", "http://samo.example/api/auth"},
        {"samo.example:8080/api", "http://samo.example:8080/api/auth"},
        {"localhost", "http://localhost/auth"},
        {"HTTPS://samo.example", "HTTPS://samo.example/auth"},
        {"https://samo.example//", "https://samo.example//auth"}, // only one "/" goes
        {"http://h/a?x=1", "http://h/a?x=1/auth"},                // nothing but the rule
    };
    for (const auto& c : cases)
        EXPECT_EQ(samoUrl(QString::fromUtf8(c.base), "auth"), QString::fromUtf8(c.url)) << c.base;
}

// The proxy rules without a proxy: which hosts no_proxy names (libcurl's
// rules), and which proxy Windows' lists give, on every system.
TEST(SamoProxyRules, NoProxyNamesHostsDomainsAndRanges) {
    const struct {
        const char* host;
        const char* list;
        bool named;
    } cases[] = {
        {"samo.example.ro", "example.ro", true},
        {"samo.example.ro", ".example.ro", true},
        {"samo.example.ro.", "example.ro.", true},
        {"notexample.ro", "example.ro", false},
        {"SAMO.Example.RO", "samo.example.ro", true},
        {"samo.example.ro", "*", true},
        {"samo.example.ro", "a.ro *", false},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.4", "10.1.2.3", false},
        {"[::1]", "::1", true},
        {"[fd00::5]", "fd00::/8", true},
        {"[fe80::5]", "fd00::/8", false},
        {"10.1.2.3", "a.ro, 10.1.2.0/24", true},
        {"", "*", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namedByNoProxy(c.host, c.list), c.named) << c.host << " | " << c.list;
}

TEST(SamoProxyRules, WindowsListsPerSchemeAndLoopback) {
    const WindowsProxyLists perScheme{"http=p1:8080;https=p2:8443", ""};
    EXPECT_EQ(windowsProxy({"http", "samo.ro", "80"}, perScheme), "p1:8080");
    EXPECT_EQ(windowsProxy({"https", "samo.ro", "443"}, perScheme), "p2:8443");
    EXPECT_EQ(windowsProxy({"https", "samo.ro", "443"}, {"http=p1:8080", ""}), "") << "no item: direct";
    EXPECT_EQ(windowsProxy({"https", "[::1]", "443"}, {"p:1", ""}), "") << "loopback goes direct";
    EXPECT_EQ(windowsProxy({"https", "[::1]", "443"}, {"p:1", "<-loopback>"}), "p:1");
    EXPECT_EQ(windowsProxy({"https", "intranet", "443"}, {"p:1", "<local>"}), "");
    EXPECT_EQ(windowsProxy({"https", "samo.firma.ro", "443"}, {"p:1", "*.FIRMA.ro"}), "");
}

TEST(SamoProxyRules, FirstProxyOfAnAutomaticConfigurationsAnswer) {
    const std::pair<const char*, const char*> cases[] = {
        {"PROXY proxy.firma.ro:3128; DIRECT", "proxy.firma.ro:3128"},
        {"proxy in:8080", "in:8080"},
        {"  PROXY  p:1 ;PROXY q:2", "p:1"},
        {"p:1;q:2", "p:1"},
        {"p:1 q:2", "p:1"},
        {"SOCKS s:1; PROXY p:1", "p:1"},
        {"SOCKS s:1", ""},
        {"DIRECT", ""},
        {"direct; PROXY p:1", ""},
        {"", ""},
        {" ; ", ""},
    };
    for (const auto& [answer, proxy] : cases)
        EXPECT_EQ(firstProxyOf(answer), proxy) << answer;
}

// Stores the pages that measure the current limit, each `pageTime` after the last.
void measureOnce(InFlightLimit& limit, InFlightLimit::Clock::time_point& now,
                 std::chrono::milliseconds pageTime) {
    // The pages asked for before the limit changed, then one round of the limit.
    for (int page = 0, pages = limit.current() + std::max(limit.current(), 2); page < pages; ++page) {
        now += pageTime;
        limit.pageStored(now);
    }
}

// Each case: how long a page takes under each limit in turn; the limits met.
TEST(SamoInFlightLimit, DoublesWhilePagesGoFasterThenHolds) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::vector<std::chrono::milliseconds> pageTimes;
        std::vector<int> limits; // the limit before each of them, then the last
    } cases[] = {
        {"a link whose pages go twice as fast each time", {25ms, 12ms, 6ms, 3ms}, {2, 4, 8, 8, 8}},
        {"a database that stores no faster", {25ms, 24ms, 24ms}, {2, 4, 4, 4}},
        {"slower with more under way", {25ms, 40ms, 40ms}, {2, 4, 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InFlightLimit limit;
        InFlightLimit::Clock::time_point now{};
        std::vector<int> seen{limit.current()};
        for (const auto pageTime : c.pageTimes) {
            measureOnce(limit, now, pageTime);
            seen.push_back(limit.current());
        }
        EXPECT_EQ(seen, c.limits);
    }
}

// Only the pages after those already asked for show what a new limit gives.
TEST(SamoInFlightLimit, PagesAskedForEarlierDoNotCount) {
    using namespace std::chrono_literals;
    InFlightLimit limit;
    InFlightLimit::Clock::time_point now{};
    measureOnce(limit, now, 25ms);
    ASSERT_EQ(limit.current(), 4);
    // Four pages come at the old pace, then four twice as fast.
    for (const auto pageTime : {25ms, 25ms, 25ms, 25ms, 12ms, 12ms, 12ms, 12ms}) {
        now += pageTime;
        limit.pageStored(now);
    }
    EXPECT_EQ(limit.current(), 8);
}

TEST(SamoInFlightLimit, ARefusalDropsToOneAndHalvesTheCeiling) {
    using namespace std::chrono_literals;
    InFlightLimit limit;
    InFlightLimit::Clock::time_point now{};
    measureOnce(limit, now, 25ms);
    measureOnce(limit, now, 12ms);
    ASSERT_EQ(limit.current(), 8);
    limit.refused();
    EXPECT_EQ(limit.current(), 1);
    measureOnce(limit, now, 50ms);
    EXPECT_EQ(limit.current(), 2);
    measureOnce(limit, now, 25ms);
    EXPECT_EQ(limit.current(), 4) << "at most half of what it was";
    measureOnce(limit, now, 6ms);
    EXPECT_EQ(limit.current(), 4);
    limit.refused();
    limit.refused();
    for (int round = 0; round < 5; ++round)
        measureOnce(limit, now, 1ms);
    EXPECT_EQ(limit.current(), 1) << "a server refusing at two pages gets one";
}

TEST(SamoRetryDelay, WhatTheServerAsksBounded) {
    const QDateTime now(QDate(2026, 12, 13), QTime(10, 0, 0), Qt::UTC);
    const struct {
        const char* retryAfter;
        int seconds;
    } cases[] = {
        {"", 1},
        {"3", 3},
        {" 7 ", 7},
        {"0", 0},
        {"120", 30},
        {"99999999999999999999999", 30},
        {"-5", 1},
        {"2.5", 1},
        {"soon", 1},
        {"Sun, 13 Dec 2026 10:00:12 GMT", 12},
        {"Sun, 13 Dec 2026 09:59:00 GMT", 1},
        {"Mon, 14 Dec 2026 10:00:00 GMT", 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retryDelay(c.retryAfter, now).count(), c.seconds) << "'" << c.retryAfter << "'";
}

TEST(SamoUrlRedaction, NoUserOrPasswordInWhatAnErrorShows) {
    EXPECT_EQ(urlWithoutUserinfo("https://ion:Pa@rola@samo.ro:8443/api"), "https://samo.ro:8443/api");
    EXPECT_EQ(urlWithoutUserinfo("ion:parola@samo.ro/api"), "samo.ro/api");
    EXPECT_EQ(urlWithoutUserinfo("http://samo.ro/a@b"), "http://samo.ro/a@b") << "an @ in the path stays";
    // A password holding "/", "?" or "#" unencoded: all of it goes.
    for (const char* url : {"http://ion:Pa/rola@samo.ro/api", "http://ion:Pa?rola@samo.ro/api",
                            "http://ion:Pa#rola@samo.ro/api", "http://ion:P/a@r/ola@samo.ro/api",
                            "http://ion:2024/Parola@samo.ro/api", "http://u:p@ss/w@samo.ro/api"})
        EXPECT_EQ(urlWithoutUserinfo(url), "http://samo.ro/api") << url;
    // Past a port an "@" may end a password: the safe side hides what stands before it.
    EXPECT_EQ(urlWithoutUserinfo("http://samo.ro:8443/a@b"), "http://b");
    EXPECT_EQ(textWithoutUserinfo("proxy http://ion:Pa/rola@proxy:3128 and http://ion:Pa/rola@proxy:3128."),
              "proxy http://proxy:3128 and http://proxy:3128.");
    EXPECT_EQ(textWithoutUserinfo("Failed to connect to http://u:p@proxy:3128 and https://v:q@samo.ro/x"),
              "Failed to connect to http://proxy:3128 and https://samo.ro/x");
    EXPECT_EQ(proxyNote("u:p@proxy:3128"), " (proxy http://proxy:3128)");
    EXPECT_EQ(proxyNote(""), "");
}

TEST(SamoJsonReading, NoValueUnlessExactlyOneValue) {
    for (const char* text : {"", "   ", "{", "{} x", "{}{}", "{\"a\":1,}", "'a'", "\xEF\xBB{}",
                             "{\"a\":\"\xC3\"}", "Internal error", "{\"a\":01}"})
        EXPECT_FALSE(readJson(text).has_value()) << text;
}

// The reader is our own; nlohmann's strict parser is the reference for what
// is one JSON value, at the edges where readers usually differ. One
// difference is wanted: nlohmann stops at a NUL byte as if the text ended
// there, while for us a NUL after the value is further text.
TEST(SamoJsonReading, AgreesWithAStrictParserAtTheEdges) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string digits300 = "1" + std::string(299, '0');
    const std::string digits309 = "1" + std::string(308, '0'); // 1e308: fits
    const std::string digits310 = "1" + std::string(309, '0'); // 1e309: too large
    const std::string nearMax = "17976931348623157" + std::string(292, '0');
    const std::string texts[] = {
        // strings: escapes, surrogates, UTF-8 edges, control characters
        "\"\\uD83D\\uDE00\"", "\"\\uD83D\"", "\"\\uDE00\"", "\"\\uD83D\\u0041\"", "\"\\uD83Dx\"",
        "\"\\u12G4\"", "\"\\u12\"", "\"\\x\"", "\"\\u0000\"", "\"\\/\\b\\f\\n\\r\\t\"", "\"\xED\xA0\x80\"",
        "\"\xED\x9F\xBF\"", "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xC2\x80\"", "\"\xE0\x9F\xBF\"",
        "\"\xE0\xA0\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"", "\"a\x1F\"", "\"a\x7F\"",
        "\"a\tb\"", "\"abc",
        // numbers
        "-", "-0", "0.", ".5", "1e", "1e+", "1E-5", "-01", "+1", "1.5e308", "1.8e308", "1e400", "-1e400",
        "1e-400", "4.9e-324", "0e999999999999999999", "0.000e99999", digits300, digits309, digits310,
        "-" + digits310, nearMax, nearMax + "0", "1.0e+308", "10e307", "0.1e310",
        // structure
        "[1,]", "[,1]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "[1 2]", "  [ ] ", "{ }", deep, "[[]", "]",
        "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF 1", "nul", "truex", "true false",
        std::string("\0", 1), std::string("{}\0", 3), "{\"a\":1}\n", "\f{}", "{}\v"};
    for (const std::string& text : texts)
        EXPECT_EQ(readJson(text).has_value(),
                  text.find('\0') == std::string::npos && nlohmann::json::accept(text))
            << text.substr(0, 80);
}

TEST(SamoJsonReading, EscapesAreDecodedInTopLevelTexts) {
    const auto value = readJson(R"({"\u0073": "\uD83D\uDE00 \u0103\u00e2 \/ \u0000.", "o": {"\uD83D": 1}})");
    EXPECT_FALSE(value.has_value()); // a lone surrogate anywhere, nested too
    const auto valid = readJson(R"({"\u0073": "\uD83D\uDE00 \u0103\u00e2 \/ \u0000."})");
    ASSERT_TRUE(valid.has_value());
    EXPECT_EQ(valid->memberText("s"), std::string("\xF0\x9F\x98\x80 \xC4\x83\xC3\xA2 / \0.", 14));
}

TEST(SamoJsonReading, KindsOfTopValues) {
    using Kind = JsonTopValue::Kind;
    const struct {
        const char* text;
        Kind kind;
    } cases[] = {
        {"\xEF\xBB\xBF \r\n\t{\"a\": 1} \r\n\t", Kind::Object},
        {"[{\"token\": \"x\"}]", Kind::Array},
        {"\"token\"", Kind::String},
        {"3", Kind::Number},
        {"true", Kind::Boolean},
        {"null", Kind::Null},
    };
    for (const auto& c : cases) {
        const auto value = readJson(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(value->kind(), c.kind) << c.text;
        EXPECT_EQ(errorOf([&] { value->requireObject(); }),
                  c.kind == Kind::Object ? "<no error>" : "Invalid class typecast")
            << c.text;
        if (c.kind != Kind::Object) {
            EXPECT_FALSE(value->memberText("token").has_value()) << c.text;
        }
    }
}

TEST(SamoJsonReading, MemberTexts) {
    const auto value = readJson(R"({
        "s": "a\"b\\c\u0103", "null": null, "t": true, "f": false,
        "f1": 3.50, "f2": 1e2, "f3": -1.5E+3, "i0": 0, "neg0": -0, "neg": -12, "big": 18446744073709551616,
        "o": {"token": "nested", "x": [1, 2]}, "a": [{"token": "in array"}],
        "dup": "first", "dup": "second", "Token": "other case", "": "empty name"
    })");
    ASSERT_TRUE(value.has_value());
    const std::pair<const char*, const char*> expected[] = {
        {"s", "a\"b\\c\xC4\x83"},
        {"null", "null"},
        {"t", "true"},
        {"f", "false"},
        {"f1", "3.50"},
        {"f2", "1e2"},
        {"f3", "-1.5E+3"},
        {"i0", "0"},
        {"neg0", "-0"},
        {"neg", "-12"},
        {"big", "18446744073709551616"},
        {"o", ""},
        {"a", ""},
        {"dup", "first"},
        {"Token", "other case"},
        {"", "empty name"},
    };
    for (const auto& [name, text] : expected)
        EXPECT_EQ(value->memberText(name), std::optional<std::string>(text)) << name;
    // Only the top level counts, by exact name.
    EXPECT_FALSE(value->memberText("token").has_value());
    EXPECT_FALSE(value->memberText("x").has_value());
}

TEST(SamoJsonReading, ToInt32) {
    const std::pair<const char*, int> valid[] = {
        {"3", 3},
        {"+3", 3},
        {"-0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& [text, number] : valid)
        EXPECT_EQ(toInt32(text), number) << text;
    for (const char* text : {"3.5", "1e2", "", " 3", "3 ", "-", "+", "0x10", "true", "2147483648",
                             "-2147483649", "99999999999999999999", "3.0", "\xD9\xA3"})
        EXPECT_EQ(errorOf([&] { toInt32(text); }), std::string("'") + text + "' is not a valid integer value")
            << text;
}

TEST(SamoJsonReading, CountAsStringOrFraction) {
    const auto asString = readJson(R"({"listItemsCount": "3"})");
    EXPECT_EQ(toInt32(*asString->memberText("listItemsCount")), 3);
    const auto fraction = readJson(R"({"listItemsCount": 3.5})");
    EXPECT_EQ(errorOf([&] { toInt32(*fraction->memberText("listItemsCount")); }),
              "'3.5' is not a valid integer value");
}

TEST(SamoBodies, ByteForByte) {
    EXPECT_EQ(samo::authBody("ion.popescu", "Parola#2026"),
              R"({"username": "ion.popescu", "password": "Parola#2026"})");
    EXPECT_EQ(samo::authBody("", ""), R"({"username": "", "password": ""})");
    EXPECT_EQ(samo::authBody("a\"b", "c\\d\"}, \"admin\": \"1"),
              R"({"username": "a\"b", "password": "c\\d\"}, \"admin\": \"1"})");
    EXPECT_EQ(samo::authBody("\xC8\x99tefan", "tab\there\nnl\x01\x1f\x7f"),
              "{\"username\": \"\xC8\x99tefan\", \"password\": \"tab\\there\\nnl\\u0001\\u001f\x7f\"}");
    EXPECT_EQ(samo::pageBody(1), R"({"page": 1, "pageSize": 10})");
    EXPECT_EQ(samo::pageBody(1234), R"({"page": 1234, "pageSize": 10})");
}

TEST(SamoBodies, EscapedValuesReadBackAsTyped) {
    const std::string user = "q\"uote\\back/slash\b\f\n\r\t\x02 \xC4\x83";
    const auto value = readJson(samo::authBody(user, "p"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->memberText("username"), user);
    EXPECT_EQ(value->memberText("password"), "p");
}

TEST(SamoCharsets, CharsetOfContentType) {
    const std::pair<const char*, const char*> cases[] = {
        {"application/json", ""},
        {"", ""},
        {"application/json; charset=UTF-8", "UTF-8"},
        {"application/json;charset=\"windows-1250\"", "windows-1250"},
        {"text/plain; format=flowed; CHARSET = latin1 ", "latin1"},
        {"application/json; charset=\" iso-8859-2 \"", "iso-8859-2"},
    };
    for (const auto& [contentType, charset] : cases)
        EXPECT_EQ(charsets::charsetOfContentType(contentType), charset) << contentType;
}

TEST(SamoCharsets, Decoding) {
    const struct {
        std::string bytes;
        const char* charset;
        std::string utf8; // or the error text
    } cases[] = {
        {"abc", "", "abc"},
        {"\xEF\xBB\xBF{}", "utf-8", "{}"},
        {"\xC4\x83\xC8\x99\xF0\x9F\x98\x80", "UTF8", "\xC4\x83\xC8\x99\xF0\x9F\x98\x80"},
        {"\xE3\xBA\xFE\xAA\xDE\x80", "Windows-1250", "\xC4\x83\xC5\x9F\xC5\xA3\xC5\x9E\xC5\xA2\xE2\x82\xAC"},
        {"\xE3\xBA\xFE\xAA\xDE", "ISO-8859-2", "\xC4\x83\xC5\x9F\xC5\xA3\xC5\x9E\xC5\xA2"},
        {"\xE9\x80\x9F", "windows-1252", "\xC3\xA9\xE2\x82\xAC\xC5\xB8"},
        {"\xE9\x80", "latin1", "\xC3\xA9\xC2\x80"},
        {"plain", "us-ascii", "plain"},
        {"\x81", "windows-1250", "Raspunsul nu este windows-1250 valid"},
        {"\x8D", "cp1252", "Raspunsul nu este windows-1252 valid"},
        {"\x80", "US-ASCII", "Raspunsul nu este US-ASCII valid"},
        {"ok\xC3", "", "Raspunsul nu este UTF-8 valid"},
        {"\xC0\xAF", "utf-8", "Raspunsul nu este UTF-8 valid"},         // overlong
        {"\xED\xA0\x80", "utf-8", "Raspunsul nu este UTF-8 valid"},     // surrogate
        {"\xF4\x90\x80\x80", "utf-8", "Raspunsul nu este UTF-8 valid"}, // above U+10FFFF
        {"\xE9", "utf-8", "Raspunsul nu este UTF-8 valid"},
        {"x", "koi8-r", "Setul de caractere necunoscut: koi8-r"},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = charsets::decodeToUtf8(c.bytes, c.charset);
        } catch (const AppError& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.utf8) << c.charset << " " << c.bytes;
    }
}

// The platform's converter for one byte of a charset: Qt's (with ICU) or, on
// Windows, the system's code page. Empty when the platform has none.
std::optional<QString> platformDecoded(const char* charset, char byte) {
#ifdef _WIN32
    const std::pair<const char*, UINT> codePages[] = {
        {"ISO-8859-2", 28592}, {"windows-1250", 1250}, {"windows-1252", 1252}};
    for (const auto& [name, codePage] : codePages) {
        if (std::string_view(name) != charset)
            continue;
        wchar_t wide[2];
        const int length = MultiByteToWideChar(codePage, 0, &byte, 1, wide, 2);
        if (length <= 0)
            return std::nullopt;
        return QString::fromWCharArray(wide, length);
    }
    return std::nullopt;
#else
    QStringDecoder decoder(charset);
    if (!decoder.isValid())
        return std::nullopt;
    return decoder(QByteArray(&byte, 1));
#endif
}

// Our tables against the platform's converters, where it has them.
TEST(SamoCharsets, TablesAgreeWithThePlatform) {
    for (const char* name : {"ISO-8859-2", "windows-1250", "windows-1252"}) {
        if (!platformDecoded(name, 'a'))
            GTEST_SKIP() << "no platform converter for " << name;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string byte(1, static_cast<char>(b));
            std::string ours;
            try {
                ours = charsets::decodeToUtf8(byte, name);
            } catch (const AppError&) {
                continue; // undefined in the charset's table
            }
            EXPECT_EQ(QString::fromStdString(ours), platformDecoded(name, byte[0]).value_or("?"))
                << name << " byte " << b;
        }
    }
}

} // namespace
