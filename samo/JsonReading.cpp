#include "samo/JsonReading.h"

#include "core/AppError.h"
#include "core/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

void JsonTopValue::requireObject() const {
    if (kind_ != Kind::Object)
        throw AppError("Invalid class typecast");
}

std::optional<std::string> JsonTopValue::memberText(const std::string& name) const {
    const auto it = members_.find(name);
    if (it == members_.end())
        return std::nullopt;
    return it->second;
}

namespace {

constexpr long long exponentLimit = 1000000000LL; // far beyond any double's range

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// String bytes that stand for themselves: printable ASCII but '"' and '\'.
constexpr std::array<bool, 256> plainStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x80; ++b)
        plain[b] = b != '"' && b != '\\';
    return plain;
}();

// The power of ten of a number literal's leading digit, roughly: enough to
// tell a literal too large for a double from one too small.
long long decimalExponent(std::string_view literal) {
    long long wholeDigits = 0;
    long long zerosAfterPoint = 0;
    bool fraction = false;
    bool significant = false;
    size_t i = literal.empty() || literal[0] != '-' ? 0 : 1;
    for (; i < literal.size() && (isDigit(literal[i]) || literal[i] == '.'); ++i) {
        if (literal[i] == '.') {
            fraction = true;
        } else if (significant || literal[i] != '0') {
            significant = true;
            if (!fraction)
                ++wholeDigits;
        } else if (fraction) {
            ++zerosAfterPoint;
        }
    }
    long long exponent = 0;
    if (i < literal.size()) { // 'e' or 'E', then an optional sign and digits
        ++i;
        const bool negative = i < literal.size() && literal[i] == '-';
        if (i < literal.size() && (literal[i] == '-' || literal[i] == '+'))
            ++i;
        for (; i < literal.size(); ++i)
            exponent = std::min(exponent * 10 + (literal[i] - '0'), exponentLimit);
        if (negative)
            exponent = -exponent;
    }
    const long long leading = wholeDigits > 0 ? wholeDigits - 1 : -(zerosAfterPoint + 1);
    return significant ? leading + exponent : 0;
}

// JSON takes any number that a double can hold, down to an underflow to
// zero, but not one beyond its largest value.
bool fitsADouble(std::string_view literal) {
    double value = 0;
    const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (error == std::errc())
        return std::isfinite(value);
    return error == std::errc::result_out_of_range && decimalExponent(literal) < 0;
}

} // namespace

// A strict JSON reader (RFC 8259 over UTF-8) that keeps the kind of the top
// value and the texts of a top-level object's members. Nested values are
// checked byte by byte and skipped, without recursion and without copying,
// so a page costs about as much as reading its bytes once.
class JsonTopReader {
public:
    explicit JsonTopReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<JsonTopValue> read() {
        if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF")
            p_ += 3;
        skipBlanks();
        for (;;) {
            bool elementFollows = false;
            if (!value(elementFollows))
                return std::nullopt;
            while (!elementFollows) {
                skipBlanks();
                if (containers_.empty()) {
                    if (p_ != end_)
                        return std::nullopt;
                    return std::move(value_);
                }
                const Container inner = containers_.back();
                if (take(',')) {
                    skipBlanks();
                    if (inner == Container::Object && !memberName())
                        return std::nullopt;
                    elementFollows = true;
                } else if (take(inner == Container::Object ? '}' : ']')) {
                    containers_.pop_back();
                } else {
                    return std::nullopt;
                }
            }
        }
    }

private:
    enum class Container : unsigned char { Object, Array };
    using Kind = JsonTopValue::Kind;

    void skipBlanks() {
        while (p_ != end_ && isBlank(*p_))
            ++p_;
    }
    bool take(char c) {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }
    bool takeWord(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }
    bool atMemberLevel() const { return containers_.size() == 1 && containers_[0] == Container::Object; }

    // The value starting here. An opened container that is not empty sets
    // elementFollows: its first element is the next value.
    bool value(bool& elementFollows) {
        if (p_ == end_)
            return false;
        const char c = *p_;
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            ++p_;
            found(object ? Kind::Object : Kind::Array, {});
            containers_.push_back(object ? Container::Object : Container::Array);
            skipBlanks();
            if (take(object ? '}' : ']')) {
                containers_.pop_back();
                return true;
            }
            elementFollows = true;
            return !object || memberName();
        }
        if (c == '"') {
            std::string text;
            if (!string(atMemberLevel() ? &text : nullptr))
                return false;
            found(Kind::String, text);
            return true;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (!takeWord(word))
                return false;
            found(c == 'n' ? Kind::Null : Kind::Boolean, word);
            return true;
        }
        std::string_view literal;
        if (!number(literal))
            return false;
        found(Kind::Number, literal);
        return true;
    }

    // A value has been read: the top value's kind, or a member's text. The
    // text is copied for members only; nested values keep nothing.
    void found(Kind kind, std::string_view text) {
        if (containers_.empty())
            value_.kind_ = kind;
        else if (atMemberLevel())
            value_.members_.try_emplace(key_, text); // the first of duplicates holds
    }

    // A member's name, its ':' and the blanks up to its value.
    bool memberName() {
        key_.clear();
        if (!string(atMemberLevel() ? &key_ : nullptr))
            return false;
        skipBlanks();
        if (!take(':'))
            return false;
        skipBlanks();
        return true;
    }

    // A string from its opening quote on; decoded into out when out is given.
    bool string(std::string* out) {
        if (!take('"'))
            return false;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && plainStringBytes[static_cast<unsigned char>(*p_)])
                ++p_;
            if (out)
                out->append(run, p_);
            if (p_ == end_)
                return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escape(out))
                    return false;
                continue;
            }
            if (c < 0x80) // a control character
                return false;
            const char* sequence = p_;
            if (!utf8Sequence())
                return false;
            if (out)
                out->append(sequence, p_);
        }
    }

    // One UTF-8 encoded code point, from its lead byte on.
    bool utf8Sequence() {
        const size_t length = utf8SequenceLength(p_, end_);
        p_ += length;
        return length != 0;
    }

    // An escape from its backslash on; a surrogate pair takes both escapes.
    bool escape(std::string* out) {
        ++p_;
        if (p_ == end_)
            return false;
        const char c = *p_++;
        char plain = 0;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            plain = c;
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            unsigned int cp = 0;
            if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF))
                return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned int second = 0;
                if (!takeWord("\\u") || !hex4(second) || second < 0xDC00 || second > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
            }
            if (out)
                appendUtf8(*out, cp);
            return true;
        }
        default:
            return false;
        }
        if (out)
            *out += plain;
        return true;
    }

    bool hex4(unsigned int& cp) {
        if (end_ - p_ < 4)
            return false;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            const int digit = isDigit(c)             ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            cp = cp * 16 + static_cast<unsigned int>(digit);
        }
        return true;
    }

    bool digits() {
        const char* first = p_;
        while (p_ != end_ && isDigit(*p_))
            ++p_;
        return p_ != first;
    }

    // A number's literal, as written.
    bool number(std::string_view& literal) {
        const char* first = p_;
        take('-');
        if (!take('0')) {
            if (p_ == end_ || *p_ < '1' || *p_ > '9')
                return false;
            digits();
        }
        bool whole = true;
        if (take('.')) {
            whole = false;
            if (!digits())
                return false;
        }
        if (take('e') || take('E')) {
            whole = false;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        literal = std::string_view(first, static_cast<size_t>(p_ - first));
        // Up to 300 digits no whole number is beyond a double's range.
        return (whole && literal.size() <= 300) || fitsADouble(literal);
    }

    const char* p_;
    const char* const end_;
    std::vector<Container> containers_;
    JsonTopValue value_;
    std::string key_;
};

std::optional<JsonTopValue> readJson(std::string_view text) {
    return JsonTopReader(text).read();
}

int toInt32(const std::string& text) {
    const auto invalid = [&text]() { return AppError("'" + text + "' is not a valid integer value"); };
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        throw invalid();
    long long value = 0;
    constexpr long long limit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw invalid();
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            throw invalid();
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        throw invalid();
    return static_cast<int>(value);
}
