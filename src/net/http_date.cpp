/*
 * Turns an HTTP date in any of three textual forms into Unix seconds, or nothing when the text
 * does not fit. `parse_http_date` tries one reader per form; each walks the text with a DateReader
 * and fills a DateFields with the numbers as written. Ranges and the weekday are checked
 * afterwards in `to_unix_seconds`, which all forms share, so the readers judge shape alone.
 */
#include "net/http_date.hpp"

#include <array>

namespace larkfetch {

namespace {

// The position in the table is the weekday number that `to_unix_seconds` compares, so Sunday must
// stay first here and in the long names.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, which puts a leap day at the end of its year; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1994-11-06, era is 4, yoe 394, doy 250 and doe 144155, so the result is 584388 + 144155
    // - 719468 = 9075.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(int y, unsigned m) {
    static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12, as `read_month` guarantees; 0 would index before the table.
    return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// Reads the fixed-shape pieces of a date from left to right; every read must match exactly.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : text_(text) {}

    bool literal(std::string_view s) {
        // A mismatch leaves the position alone, so the caller can try something else at the same
        // place. A tail shorter than `s` simply compares unequal.
        if (text_.substr(pos_, s.size()) != s)
            return false;
        pos_ += s.size();
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(std::size_t count) {
        // The position moves only after all digits are read. Signs and spaces are refused, and the
        // counts used here, at most 4, cannot overflow an int.
        if (pos_ + count > text_.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char c = text_[pos_ + k];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    // The index of the name that stands here (names are case-sensitive).
    template <std::size_t N>
    std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
        for (std::size_t k = 0; k < N; ++k)
            if (literal(names[k]))
                return static_cast<unsigned>(k);
        return std::nullopt;
    }
    bool at_end() const { return pos_ == text_.size(); }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct DateFields {
    unsigned weekday = 0;  // 0 is Sunday
    int year = 0;
    unsigned month = 0;  // 1 to 12
    int day = 0, hour = 0, minute = 0, second = 0;
};

// "08:49:37"
bool read_time_of_day(DateReader& r, DateFields& f) {
    auto h = r.digits(2);
    if (!h || !r.literal(":"))
        return false;
    auto m = r.digits(2);
    if (!m || !r.literal(":"))
        return false;
    auto s = r.digits(2);
    if (!s)
        return false;
    // Stored only when all three parts were read; a time such as 99:99:99 passes here and is
    // refused later.
    f.hour = *h;
    f.minute = *m;
    f.second = *s;
    return true;
}

bool read_month(DateReader& r, DateFields& f) {
    auto m = r.name(kMonthNames);
    if (!m)
        return false;
    f.month = *m + 1;
    return true;
}

// The two forms that name the zone: "{day-name}, {DD}{sep}{Mon}{sep}{year} {hh:mm:ss} GMT".
template <std::size_t N>
std::optional<DateFields> read_gmt_date(std::string_view text,
                                        const std::array<std::string_view, N>& day_names,
                                        std::string_view separator, std::size_t year_digits) {
    DateReader r(text);
    DateFields f;
    auto wd = r.name(day_names);
    // Given the short names, "Sunday, ..." matches "Sun" and then fails here on "day", which
    // leaves that text to the long-name form.
    if (!wd || !r.literal(", "))
        return std::nullopt;
    f.weekday = *wd;
    auto day = r.digits(2);
    if (!day || !r.literal(separator) || !read_month(r, f) || !r.literal(separator))
        return std::nullopt;
    auto year = r.digits(year_digits);
    if (!year || !r.literal(" ") || !read_time_of_day(r, f) || !r.literal(" GMT") || !r.at_end())
        return std::nullopt;
    f.day = *day;
    f.year = *year;
    return f;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<DateFields> read_imf_fixdate(std::string_view text) {
    return read_gmt_date(text, kDayNames, " ", 4);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<DateFields> read_rfc850_date(std::string_view text) {
    // So 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
    auto f = read_gmt_date(text, kLongDayNames, "-", 2);
    // Two-digit years: 70 to 99 are the 1900s, everything below is this century.
    if (f)
        f->year += f->year < 70 ? 2000 : 1900;
    return f;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<DateFields> read_asctime_date(std::string_view text) {
    DateReader r(text);
    DateFields f;
    auto wd = r.name(kDayNames);
    if (!wd || !r.literal(" ") || !read_month(r, f) || !r.literal(" "))
        return std::nullopt;
    f.weekday = *wd;
    // A one-digit day is padded with a space: in "Nov  6" the second space is consumed and one
    // digit read, while in "Nov 16" the literal fails without moving and two digits are read.
    std::optional<int> day = r.literal(" ") ? r.digits(1) : r.digits(2);
    if (!day || !r.literal(" ") || !read_time_of_day(r, f) || !r.literal(" "))
        return std::nullopt;
    auto year = r.digits(4);
    if (!year || !r.at_end())
        return std::nullopt;
    f.day = *day;
    f.year = *year;
    return f;
}

std::optional<std::int64_t> to_unix_seconds(const DateFields& f) {
    // The year limit keeps the result from being negative. A second of 60 is refused, so a leap
    // second gives no value.
    if (f.year < 1970 || f.year > 9999 || f.day < 1 ||
        f.day > static_cast<int>(days_in_month(f.year, f.month)) || f.hour > 23 || f.minute > 59 ||
        f.second > 59)
        return std::nullopt;
    const std::int64_t days = days_from_civil(f.year, f.month, static_cast<unsigned>(f.day));
    // 1970-01-01 was a Thursday.
    if (static_cast<unsigned>((days + 4) % 7) != f.weekday)
        return std::nullopt;
    // "Sun, 06 Nov 1994 08:49:37 GMT" is day 9075, and (9075 + 4) % 7 = 0 agrees with Sunday; the
    // sum is 784080000 + 28800 + 2940 + 37 = 784111777.
    return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // The first form that fits decides: if its values are then out of range or the weekday is
    // wrong, the result is empty and no other form is tried.
    for (auto read : {read_imf_fixdate, read_rfc850_date, read_asctime_date})
        if (auto fields = read(text))
            return to_unix_seconds(*fields);
    return std::nullopt;
}

}  // namespace larkfetch
