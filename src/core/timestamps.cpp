/*
 * Turns microsecond counts into ISO text and back. Writing splits a time into calendar fields with
 * fieldsOf and hands them to render, which the UTC and local forms share; the stamper goes that
 * way once per change of second and otherwise reuses its held prefix. Reading walks the text from
 * left to right, checks the fields, and subtracts either the written zone offset or the machine's
 * local one to reach UTC.
 */
#include "core/timestamps.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace sm {

namespace {

using namespace std::chrono;

// The year may be zero or negative; micros is the part below one second, 0 to 999999.
struct Fields {
  int year;
  unsigned month, day, hour, minute, second;
  long long micros;
};

// The proleptic Gregorian date of a day count from 1970-01-01, in 64-bit arithmetic:
// std::chrono::year stops at +-32767, and stored times (raw recordings' creation times) may lie
// up to 100,000,000 days either side of 1970.
void civilFromDays(long long dayCount, Fields& f) {
  // Counts days from 0000-03-01, so that a leap day falls at the end of its year. Day 0 gives z
  // 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and shiftedMonth 10, which is
  // 1970-01-01.
  const long long z = dayCount + 719468;
  // Division truncates toward zero, so negative counts are shifted first to round down: z = -1
  // gives era -1 and dayOfEra 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the era's final day
  // alone: 146096 gives 399, where it would otherwise give 400.
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  f.day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  f.month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  f.year = static_cast<int>(yearOfEra + era * 400 + (f.month <= 2 ? 1 : 0));
}

Fields fieldsOf(sys_time<microseconds> time) {
  // Rounding down keeps the time of day non-negative before 1970: -1 microsecond becomes day -1 at
  // 23:59:59.999999.
  const auto dayPoint = floor<days>(time);
  const auto sinceMidnight = time - dayPoint;
  const long long totalMicros = sinceMidnight.count();
  Fields f{};
  civilFromDays(dayPoint.time_since_epoch().count(), f);
  f.hour = static_cast<unsigned>(totalMicros / 3600000000LL);
  f.minute = static_cast<unsigned>((totalMicros / 60000000LL) % 60);
  f.second = static_cast<unsigned>((totalMicros / 1000000LL) % 60);
  f.micros = totalMicros % 1000000LL;
  return f;
}

// Writes `count` decimal digits of value, zero-padded.
char* putDigits(char* at, long long value, int count) {
  // Fills from the right; value must not be negative, and digits beyond count are dropped.
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + count;
}

// Every row of a recording is stamped through here, so the text is put together digit by digit.
std::string render(const Fields& f, bool alwaysSixDigits, const char* zone) {
  char buffer[80];
  char* at = buffer;
  if (f.year >= 0 && f.year <= 9999) {
    at = putDigits(at, f.year, 4);
  } else {
    *at++ = f.year < 0 ? '-' : '+';
    const long long year = f.year < 0 ? -static_cast<long long>(f.year) : f.year;
    at += std::snprintf(at, 16, "%06lld", year);
  }
  *at++ = '-';
  at = putDigits(at, f.month, 2);
  *at++ = '-';
  at = putDigits(at, f.day, 2);
  *at++ = 'T';
  at = putDigits(at, f.hour, 2);
  *at++ = ':';
  at = putDigits(at, f.minute, 2);
  *at++ = ':';
  at = putDigits(at, f.second, 2);
  *at++ = '.';
  if (alwaysSixDigits || f.micros % 1000 != 0) {
    at = putDigits(at, f.micros, 6);
  } else {
    at = putDigits(at, f.micros / 1000, 3);
  }
  std::string text(buffer, at);
  text += zone;
  return text;
}

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  // Callers may pass a position past the end, since the bounds are checked here; out is untouched
  // on failure.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

long long localOffsetSeconds(std::time_t when) {
  std::tm local{};
  std::tm utc{};
#if defined(_WIN32)
  localtime_s(&local, &when);
  gmtime_s(&utc, &when);
#else
  localtime_r(&when, &local);
  gmtime_r(&when, &utc);
#endif
  // With the flag cleared on both, a summer hour stays in the difference. In a zone one hour ahead
  // with summer time on, 12:00 UTC is 14:00 local and the result is 7200.
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  // Both broken-down times read back through mktime: the difference is the zone offset.
  return static_cast<long long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
}

}  // namespace

std::string isoUtcMicroseconds(UtcTime time) {
  return render(fieldsOf(time), true, "Z");
}

void IsoUtcMicrosecondsStamper::append(std::string& out, UtcTime time) {
  char buffer[kMaxLength];
  out.append(buffer, put(buffer, time));
}

char* IsoUtcMicrosecondsStamper::put(char* at, UtcTime time) {
  const UtcTime second = floor<seconds>(time);
  // An empty second_ compares unequal, so the first stamp builds the prefix too. A step backwards
  // in time also rebuilds it.
  if (second_ != second) {
    prefix_ = isoUtcMicroseconds(second);
    // A four-digit year gives 27 characters, of which 20 stay, up to and including the point.
    prefix_.resize(prefix_.size() - 7);  // "000000Z"
    second_ = second;
  }
  std::memcpy(at, prefix_.data(), prefix_.size());
  at = putDigits(at + prefix_.size(), (time - second).count(), 6);
  *at++ = 'Z';
  return at;
}

std::string isoUtcStandard(UtcTime time) {
  return render(fieldsOf(time), false, "Z");
}

std::string isoLocalStandard(UtcTime time) {
  const auto seconds = floor<std::chrono::seconds>(time).time_since_epoch().count();
  const long long offset = localOffsetSeconds(static_cast<std::time_t>(seconds));
  return render(fieldsOf(time + std::chrono::seconds(offset)), false, "");
}

UtcTime utcFromMicros(long long micros) {
  return UtcTime(microseconds(micros));
}

long long microsSinceEpoch(UtcTime time) {
  return time.time_since_epoch().count();
}

std::optional<UtcTime> parseIsoTime(std::string_view text) {
  int y, mo, d;
  // The length test comes before text[4] and text[7] are read, so short input fails without an
  // access past the end.
  if (!digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d))
    return std::nullopt;
  int h = 0, mi = 0, s = 0;
  long long micros = 0;
  std::size_t pos = 10;
  bool hasZone = false;
  long long offsetSeconds = 0;
  if (pos < text.size()) {
    if ((text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') ||
        !digits(text, pos + 1, 2, h) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, mi))
      return std::nullopt;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!digits(text, pos + 1, 2, s)) return std::nullopt;
      pos += 3;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        int count = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // Digits after the sixth are counted but not added, so a long fraction cannot overflow
          // micros.
          if (count < 6) micros = micros * 10 + (text[pos] - '0');
          ++count;
          ++pos;
        }
        if (count == 0) return std::nullopt;
        // Scales short fractions up to microseconds: ".5" is read as 5 and becomes 500000.
        for (int i = count; i < 6; ++i) micros *= 10;
      }
    }
    if (pos < text.size()) {
      if (text[pos] == 'Z' || text[pos] == 'z') {
        hasZone = true;
        ++pos;
      } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!digits(text, pos + 1, 2, oh)) return std::nullopt;
        pos += 3;
        if (pos < text.size() && text[pos] == ':') ++pos;
        // Offset minutes may be left out, so "+05" is five hours.
        if (pos < text.size()) {
          if (!digits(text, pos, 2, om)) return std::nullopt;
          pos += 2;
        }
        hasZone = true;
        // "-05:30" gives -19800; subtracting it below moves 03:04 to 08:34 UTC.
        offsetSeconds = sign * (oh * 3600LL + om * 60LL);
      }
    }
    if (pos != text.size()) return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // Rejects days the month lacks, such as 31 April or 29 February outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  auto time = UtcTime(sys_days{ymd}) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
  if (hasZone) {
    time -= seconds(offsetSeconds);
  } else {
    // The local offset is looked up by treating the wall-clock reading as if it were UTC.
    const auto asUtc = floor<std::chrono::seconds>(time).time_since_epoch().count();
    time -= seconds(localOffsetSeconds(static_cast<std::time_t>(asUtc)));
  }
  return time;
}

}  // namespace sm
