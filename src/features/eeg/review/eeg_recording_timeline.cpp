#include "features/eeg/review/eeg_recording_timeline.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/ascii_words.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/number_text.h"
#include "core/parallel_tasks.h"
#include "core/unicode_space.h"
#include "core/utf8.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace sm {

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultSampleRateHz = 250.0;
constexpr std::int64_t kGapLabelsFromSchema = 6;
constexpr std::int64_t kImuColumnsSchema = 7;
// How far the elapsed time may run ahead of the bytes read so far: a row of two bytes (one digit
// and a line end) at the slowest plausible rate of one sample per second. Every file the system
// writes stays far below this; a hostile elapsed value beyond it is refused before its bins exist.
constexpr std::int64_t kMaximumElapsedMillisecondsPerByte = 500;
// Bins times channel columns: 48 hours of an eight-channel recording, about 28 MB of bins. A
// header with thousands of channel columns shortens the longest recording it may describe.
constexpr std::size_t kMaximumBinCells = std::size_t{48} * 3600 * 8;
// Lines of a file are read in slices of this size (on one thread).
constexpr std::size_t kReadSliceBytes = 1 << 20;
// How far past a range's nominal start its cut may move to find a row that starts a new second: a
// second of the widest rows the writers print at 1 kHz.
constexpr std::size_t kCutSearchBytes = 256 << 10;

constexpr std::string_view kVersionPrefix = "# sermelique_eeg_csv=";
constexpr std::string_view kMetadataPrefix = "# metadata_json=";
constexpr std::string_view kSummaryPrefix = "# session_summary_json=";
constexpr std::string_view kLabelSeparator = " | ";

bool isPlainAscii(std::string_view bytes);

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<double> positiveNumber(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  const auto value = jsonNumber(*it);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

// "scale.sampleRateHz" (or a top-level "sampleRateHz" without a "scale" object), else 1000 over
// "csvTimeline.sampleIntervalMilliseconds".
std::optional<double> sampleRateOf(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const auto scale = metadata.find("scale");
  const Json& rateHolder = scale != metadata.end() && scale->is_object() ? *scale : metadata;
  if (const auto rate = positiveNumber(rateHolder, "sampleRateHz")) return rate;
  const auto timeline = metadata.find("csvTimeline");
  if (timeline != metadata.end() && timeline->is_object()) {
    if (const auto interval = positiveNumber(*timeline, "sampleIntervalMilliseconds"))
      return 1000.0 / *interval;
  }
  return std::nullopt;
}

bool isChannelColumn(std::string_view name) {
  if (name.size() < 6 || !startsWith(name, "ch") || name.substr(name.size() - 3) != "_uv")
    return false;
  const std::string_view digits = name.substr(2, name.size() - 5);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a data row into fields; quoted text may hold commas and doubled quotes. Unquoted text is
// kept in `storage`, which is sized once so the views into it stay valid.
void splitCsvRow(std::string_view line, std::vector<std::string_view>& fields,
                 std::string& storage) {
  fields.clear();
  if (line.find('"') == std::string_view::npos) {
    // Fields are a dozen bytes: a plain loop beats a search call per field.
    const char* data = line.data();
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (data[i] == ',') {
        fields.emplace_back(data + start, i - start);
        start = i + 1;
      }
    }
    fields.emplace_back(data + start, line.size() - start);
    return;
  }
  storage.clear();
  storage.reserve(line.size());
  std::size_t fieldStart = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        storage.push_back(c);
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        storage.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back(storage.data() + fieldStart, storage.size() - fieldStart);
      fieldStart = storage.size();
    } else {
      storage.push_back(c);
    }
  }
  fields.emplace_back(storage.data() + fieldStart, storage.size() - fieldStart);
}

// The run of ASCII digits at p, folded into `mantissa`; stops at end or after 19 digits, so the
// mantissa cannot overflow (the caller sees the 19th digit and falls back).
[[gnu::always_inline]] inline const char* digitsInto(const char* p, const char* end,
                                                     std::uint64_t& mantissa) {
  static constexpr std::uint64_t kScales[] = {1,      10,      100,      1000,     10000,
                                              100000, 1000000, 10000000, 100000000};
  const char* const stop = end - p > 19 ? p + 19 : end;
  if constexpr (ascii_words::kEnabled) {
    // A word at a time wherever one can be read, the run's end found in it: the channel values
    // carry nine decimals, so most runs take one or two words and no loop per digit.
    while (end - p >= 8) {
      const std::uint64_t word = ascii_words::loadWord(p);
      const auto room = static_cast<unsigned>(stop - p);
      const unsigned run = std::min(ascii_words::leadingDigitCount(word), room);
      if (run == 8) {
        mantissa = mantissa * 100000000 + ascii_words::eightDigitsValue(word);
        p += 8;
        continue;
      }
      if (run > 0)
        mantissa = mantissa * kScales[run] + ascii_words::eightDigitsValue(word << (8 * (8 - run)));
      return p + run;
    }
  }
  while (p < stop) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
    if (digit > 9) break;
    mantissa = mantissa * 10 + digit;
    ++p;
  }
  return p;
}

}  // namespace

namespace {

// The writers' fixed-decimal form ("-12.345678901", "1000") at p: a mantissa below 2^53 divided
// by an exact power of ten is correctly rounded. Returns where the form ends, or nullptr when the
// text there is not in it (no digits, more than 18 digits, a mantissa beyond 2^53).
[[gnu::always_inline]] inline const char* parsePlainNumber(const char* p, const char* end,
                                                           double& value) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExactMantissaLimit = std::uint64_t{1} << 53;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  const char* const integerEnd = digitsInto(p, end, mantissa);
  const char* digitsEnd = integerEnd;
  std::size_t decimals = 0;
  if (integerEnd < end && *integerEnd == '.') {
    digitsEnd = digitsInto(integerEnd + 1, end, mantissa);
    decimals = static_cast<std::size_t>(digitsEnd - (integerEnd + 1));
  }
  const auto digits = static_cast<std::size_t>(integerEnd - p) + decimals;
  if (digits == 0 || digits > 18 || mantissa > kExactMantissaLimit) return nullptr;
  const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[decimals];
  value = negative ? -magnitude : magnitude;
  return digitsEnd;
}

#if defined(__x86_64__) || defined(_M_X64)

// At offset n (0 to 16): sixteen bytes whose last n are set. kFirstBytes at offset 16 - n:
// sixteen whose first n are set.
constexpr unsigned char kLastBytes[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr unsigned char kFirstBytes[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

inline __m128i loadBytes(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The value of sixteen digit values (0 to 9, the first the most significant): pairs, then
// fours, then eights side by side in the lanes, then the two eights.
[[gnu::always_inline]] inline std::uint64_t sixteenDigitsValue(__m128i digits) {
  const __m128i pairs = _mm_add_epi16(
      _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(10)),
      _mm_srli_epi16(digits, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours),
                                        _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000));
  const auto first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  const auto second = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  return std::uint64_t{first} * 100000000 + second;
}

// A field [begin, end) whose ends are known, read as parsePlainNumber reads the same text when
// the field is in the writers' form with at most 16 digits and dot; false for anything else (the
// row is then read the ordinary way). The sixteen bytes ending at the field are classified at
// once (digits, the dot) and their digit values, the dot squeezed out, folded into the mantissa
// side by side: no search and no branch on the field's shape. Reads the 16 bytes before end and
// the byte at begin; `value` is written either way, meaningless when the answer is false.
[[gnu::always_inline]] inline bool boundedPlainNumber(const char* begin, const char* end,
                                                      double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                            1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  constexpr std::uint64_t kExactMantissaLimit = std::uint64_t{1} << 53;
  // At begin == end the byte is the separator, never a minus.
  const bool negative = *begin == '-';
  const auto size = static_cast<std::size_t>(end - begin) - (negative ? 1 : 0);
  // Empty, or longer than the sixteen bytes: read as sixteen and refused below, without a branch
  // of its own (every test folds into one answer, and the value is written either way).
  const bool fits = size - 1 < 16;
  const std::size_t length = fits ? size : 16;
  const __m128i bytes = loadBytes(end - 16);
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
  const __m128i isDot = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
  const unsigned field = (0xFFFF0000u >> length) & 0xFFFFu;
  const unsigned digitBits = static_cast<unsigned>(_mm_movemask_epi8(isDigit)) & field;
  const unsigned dotBits = static_cast<unsigned>(_mm_movemask_epi8(isDot)) & field;
  const bool form =
      fits & ((digitBits | dotBits) == field) & ((dotBits & (dotBits - 1)) == 0) & (digitBits != 0);
  // The field's digits alone; those before the dot take one step towards the end, over it.
  const __m128i digits =
      _mm_and_si128(_mm_and_si128(values, isDigit), loadBytes(kLastBytes + length));
  const unsigned afterDot =
      dotBits != 0 ? 15 - static_cast<unsigned>(std::countr_zero(dotBits)) : 16;
  const __m128i upToDot = loadBytes(kFirstBytes + afterDot);
  const std::uint64_t mantissa = sixteenDigitsValue(_mm_or_si128(
      _mm_andnot_si128(upToDot, digits), _mm_and_si128(upToDot, _mm_slli_si128(digits, 1))));
  const unsigned decimals = afterDot & 15;
  // Sixteen digits stay below 2^63: the signed conversion is exact and needs no range test.
  const double magnitude =
      static_cast<double>(static_cast<std::int64_t>(mantissa)) / kPowersOfTen[decimals];
  // The sign bit set without a branch (signs change from row to row): the same as negating.
  value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) |
                                (static_cast<std::uint64_t>(negative) << 63));
  return form & (mantissa <= kExactMantissaLimit);
}

#else

// Per length of a digit run ending a word (0 to 8): the bytes of the word that hold it.
constexpr std::uint64_t kRunBytes[9] = {0,
                                        0xFF00000000000000ull,
                                        0xFFFF000000000000ull,
                                        0xFFFFFF0000000000ull,
                                        0xFFFFFFFF00000000ull,
                                        0xFFFFFFFFFF000000ull,
                                        0xFFFFFFFFFFFF0000ull,
                                        0xFFFFFFFFFFFFFF00ull,
                                        0xFFFFFFFFFFFFFFFFull};
constexpr std::uint64_t kZeroDigits = ascii_words::kLowBits * '0';

// The value of the `count` (0 to 16) bytes before end as digits, without a loop or a branch per
// digit: the words ending at end, the bytes before the run read as leading zeros. Any byte of the
// run that is not a digit sets bits in `bad`. Reads the 16 bytes before end.
[[gnu::always_inline]] inline std::uint64_t digitRunValue(const char* end, unsigned count,
                                                          std::uint64_t& bad) {
  if (count <= 8) {
    const std::uint64_t keep = kRunBytes[count];
    const std::uint64_t word = (ascii_words::loadWord(end - 8) & keep) | (kZeroDigits & ~keep);
    bad |= ascii_words::nonDigitBytes(word);
    return ascii_words::eightDigitsValue(word);
  }
  const std::uint64_t keep = kRunBytes[count - 8];
  const std::uint64_t high = (ascii_words::loadWord(end - 16) & keep) | (kZeroDigits & ~keep);
  const std::uint64_t low = ascii_words::loadWord(end - 8);
  bad |= ascii_words::nonDigitBytes(high) | ascii_words::nonDigitBytes(low);
  return ascii_words::eightDigitsValue(high) * 100000000 + ascii_words::eightDigitsValue(low);
}

// A field [begin, end) whose ends are known, read as parsePlainNumber reads the same text when
// the field is in the writers' form with at most 16 digits and dot; false for anything else (the
// row is then read the ordinary way). Knowing the length, the integer and fraction runs are read
// a word each without searching for their ends. Reads the 16 bytes either side of the field.
[[gnu::always_inline]] inline bool boundedPlainNumber(const char* begin, const char* end,
                                                      double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                            1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  static constexpr std::uint64_t kTens[] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000};
  constexpr std::uint64_t kExactMantissaLimit = std::uint64_t{1} << 53;
  const bool negative = begin < end && *begin == '-';
  const char* const p = negative ? begin + 1 : begin;
  const std::ptrdiff_t size = end - p;
  if (size <= 0 || size > 16) return false;
  const auto length = static_cast<unsigned>(size);
  const std::uint64_t dotsLow = ascii_words::bytesEqual(ascii_words::loadWord(p), '.');
  const std::uint64_t dotsHigh = ascii_words::bytesEqual(ascii_words::loadWord(p + 8), '.');
  const unsigned dotAt = dotsLow != 0    ? static_cast<unsigned>(std::countr_zero(dotsLow)) / 8
                         : dotsHigh != 0 ? 8 + static_cast<unsigned>(std::countr_zero(dotsHigh)) / 8
                                         : 16;
  const unsigned integerDigits = std::min(dotAt, length);
  const unsigned decimals = dotAt < length ? length - dotAt - 1 : 0;
  std::uint64_t bad = 0;
  const std::uint64_t integer = digitRunValue(p + integerDigits, integerDigits, bad);
  const std::uint64_t fraction = digitRunValue(end, decimals, bad);
  const std::uint64_t mantissa = integer * kTens[decimals] + fraction;
  if (bad != 0 || integerDigits + decimals == 0 || mantissa > kExactMantissaLimit) return false;
  const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[decimals];
  // The sign bit set without a branch (signs change from row to row): the same as negating.
  value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) |
                                (static_cast<std::uint64_t>(negative) << 63));
  return true;
}

#endif

// Bit i set where byte i of the 64 at p is a comma or a LF: a row's field ends, found for a
// whole run of bytes at once.
inline std::uint64_t separatorBits(const char* p) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  std::uint64_t bits = 0;
  for (int chunk = 0; chunk < 4; ++chunk) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * chunk));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lineFeed));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)))
            << (16 * chunk);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 64; ++i) {
    if (p[i] == ',' || p[i] == '\n') bits |= std::uint64_t{1} << i;
  }
  return bits;
#endif
}

// The field ends of a run of whole lines (each ending in a LF), one after another. Past the last
// LF every end reads as the byte after it, so a row that runs short of its columns at the end of
// the lines never takes the reading further, and the span up to its last end holds a LF.
class SeparatorCursor {
 public:
  explicit SeparatorCursor(std::string_view lines)
      : origin_(lines.data()), last_(lines.data() + lines.size() - 1) {
    load(origin_);
  }

  // The next comma or LF at or after `at` comes next.
  void seek(const char* at) {
    const auto offset = static_cast<std::size_t>(at - origin_);
    load(origin_ + (offset & ~std::size_t{63}));
    bits_ &= ~std::uint64_t{0} << (offset & 63);
  }

  const char* next() {
    while (bits_ == 0) load(base_ + 64);
    const char* const at = base_ + std::countr_zero(bits_);
    bits_ &= bits_ - 1;
    return at;
  }

  // Passes over `count` (at least one) field ends at once and returns the last of them: a run of
  // ignored columns costs a bit cleared per field, not a search.
  const char* skip(std::size_t count) {
    for (; count > 1; --count) {
      while (bits_ == 0) load(base_ + 64);
      bits_ &= bits_ - 1;
    }
    return next();
  }

 private:
  void load(const char* base) {
    if (base <= last_) {
      base_ = base;
      bits_ = separatorBits(base);
    } else {
      base_ = last_ + 1;
      bits_ = 1;
    }
  }

  const char* origin_;
  const char* last_;
  const char* base_ = nullptr;
  std::uint64_t bits_ = 0;
};

}  // namespace

// A number field. Fields as the writers print them are read exactly by the fast path; everything
// else (blanks, exponents, "NaN", long mantissas) goes through the full parser.
std::optional<double> parseEegTimelineNumber(std::string_view text) {
  const char* const end = text.data() + text.size();
  double value = 0;
  if (parsePlainNumber(text.data(), end, value) == end) return value;
  return parseDecimal(text);
}

namespace {

struct ChannelCell {
  double sum = 0;
  double sumOfSquares = 0;
  std::int64_t count = 0;
};

}  // namespace

double EegRecordingTimeline::motionFraction() const {
  if (durationMilliseconds == 0) return 0;
  std::int64_t total = 0;
  for (const auto& span : motionSpans) total += span.endMilliseconds - span.startMilliseconds;
  return static_cast<double>(total) / static_cast<double>(durationMilliseconds);
}

struct EegRecordingTimelineBuilder::State {
  double intervalMilliseconds = 1000.0 / kDefaultSampleRateHz;
  EegRecordingTimeline timeline;
  bool haveHeader = false;
  static constexpr int kIgnoredRole = -1;
  static constexpr int kElapsedRole = -2;
  static constexpr int kMarkerRole = -3;
  std::optional<std::size_t> markerColumn;
  std::size_t elapsedColumn = 0;
  std::vector<std::size_t> channelColumns;  // in column order
  // Per header column: the channel's position among the channel columns, or one of the roles.
  std::vector<int> roles;
  // Per header column up to the last one read: how many ignored columns start there (0 for a
  // read column), so a plain row skips a run of them at once.
  std::vector<std::size_t> ignoredRuns;
  // A plain row read off its field ends: per read column, how many ignored fields come before
  // it, and where its value goes (a slot of rowValues, the last slot the elapsed time) or that it
  // is the marker.
  struct PlainStep {
    std::size_t skipped = 0;
    std::size_t slot = 0;
    bool marker = false;
  };
  std::vector<PlainStep> plainSteps;
  // The bins held: binCount of them from bin firstBin on, up to the latest second a row fell in.
  // The whole file's state holds them from the first second on; a range's partial (`partial`)
  // only from about the lowest second its rows fell in, so that it neither makes nor frees the
  // bins of the seconds before its range.
  std::vector<ChannelCell> cells;      // bin-major, one cell per channel column
  std::vector<std::int64_t> realRows;  // per bin
  std::size_t firstBin = 0;
  std::size_t binCount = 0;
  bool partial = false;
  // A range's partial: the rate and schema it was read with, and whether reading it failed.
  double entryIntervalMilliseconds = 0;
  std::int64_t entryCsvSchemaVersion = 0;
  bool failed = false;
  bool gapState = false;
  std::optional<std::int64_t> openGap;
  std::optional<std::int64_t> openMotion;
  std::optional<std::int64_t> lastElapsed;
  std::uint64_t bytesSeen = 0;
  std::int64_t lineNumber = 0;
  std::vector<std::string_view> fields;
  std::string unquoted;
  std::vector<double> rowValues;
  // The row being read.
  std::size_t parsedChannels = 0;
  std::string_view elapsedField;
  bool haveElapsedField = false;
  std::string_view markerField;

  void setRate(double rate) { intervalMilliseconds = 1000.0 / rate; }

  void comment(std::string_view line) {
    if (const auto rate = parseEegCsvSampleRateComment(line)) {
      setRate(*rate);
    } else if (startsWith(line, kVersionPrefix)) {
      timeline.csvSchemaVersion = parseInteger(line.substr(kVersionPrefix.size())).value_or(0);
    } else if (startsWith(line, kMetadataPrefix)) {
      const Json metadata = decodeJson(line.substr(kMetadataPrefix.size()));
      if (const auto rate = sampleRateOf(metadata)) setRate(*rate);
    } else if (startsWith(line, kSummaryPrefix)) {
      decodeJson(line.substr(kSummaryPrefix.size()));
    }
  }

  void header(std::string_view line) {
    haveHeader = true;
    std::optional<std::size_t> elapsed;
    std::size_t column = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = line.find(',', start);
      const std::string_view name = line.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (name == "elapsed_ms" && !elapsed) elapsed = column;
      if (name == "event_marker" && !markerColumn) markerColumn = column;
      if (isChannelColumn(name)) channelColumns.push_back(column);
      if (name == "acc_mag_mg" && timeline.csvSchemaVersion == 0)
        timeline.csvSchemaVersion = kImuColumnsSchema;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
      ++column;
    }
    if (!elapsed || channelColumns.empty())
      throw FormatError("CSV header has no elapsed_ms/channel columns");
    elapsedColumn = *elapsed;
    roles.assign(column + 1, kIgnoredRole);
    for (std::size_t c = 0; c < channelColumns.size(); ++c)
      roles[channelColumns[c]] = static_cast<int>(c);
    roles[*elapsed] = kElapsedRole;
    if (markerColumn) roles[*markerColumn] = kMarkerRole;
    rowValues.resize(channelColumns.size() + 1);
    std::size_t lastRead = roles.size();
    while (lastRead > 0 && roles[lastRead - 1] == kIgnoredRole) --lastRead;
    ignoredRuns.assign(lastRead, 0);
    for (std::size_t c = lastRead; c-- > 0;) {
      if (roles[c] == kIgnoredRole)
        ignoredRuns[c] = 1 + (c + 1 < lastRead ? ignoredRuns[c + 1] : 0);
    }
    std::size_t skipped = 0;
    for (std::size_t c = 0; c < lastRead; ++c) {
      if (roles[c] == kIgnoredRole) {
        ++skipped;
        continue;
      }
      const std::size_t slot =
          roles[c] >= 0 ? static_cast<std::size_t>(roles[c]) : channelColumns.size();
      plainSteps.push_back({skipped, slot, roles[c] == kMarkerRole});
      skipped = 0;
    }
  }

  // The place among the bins held of elapsed time t's bin, created with every bin between it and
  // the ones held; refuses a time the bytes read so far cannot hold.
  std::size_t binFor(std::int64_t t) {
    const auto index = static_cast<std::size_t>(t / EegRecordingTimeline::kBinMilliseconds);
    // Nearly every row falls in a bin that is held: only a new second takes the call (a bin
    // below the first held wraps round to a large place).
    if (index - firstBin >= binCount) [[unlikely]]
      growBinsTo(index);
    return index - firstBin;
  }

  [[gnu::noinline]] void growBinsTo(std::size_t index) {
    const std::uint64_t reachable =
        bytesSeen * kMaximumElapsedMillisecondsPerByte / EegRecordingTimeline::kBinMilliseconds;
    const std::size_t channels = channelColumns.size();
    if (index > reachable || (index + 1) > kMaximumBinCells / channels)
      throw FormatError("CSV elapsed_ms out of range on line " + std::to_string(lineNumber));
    if (binCount == 0) {
      firstBin = partial ? index : 0;
    } else if (index < firstBin) {
      // Only a partial: its bins from the new one on, reaching down as far again as it held
      // already, so that rows that step down second by second move the bins a few times only.
      const std::size_t first = index - std::min(index, binCount);
      const std::size_t added = firstBin - first;
      realRows.insert(realRows.begin(), added, 0);
      cells.insert(cells.begin(), added * channels, ChannelCell{});
      firstBin = first;
      binCount += added;
      return;
    }
    binCount = index - firstBin + 1;
    if (binCount > realRows.size()) {
      realRows.resize(binCount, 0);
      cells.resize(binCount * channels);
    }
  }

  std::int64_t elapsedOf(double value) const {
    // Checked before rounding, so no value reaches llround outside its range.
    if (!std::isfinite(value) || value <= -0.5 || value > 9.0e15)
      throw FormatError("CSV elapsed_ms out of range on line " + std::to_string(lineNumber));
    // Whole milliseconds, as the writers print them, need no rounding call.
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) == value) return whole;
    return std::llround(value);
  }

  void closeGap(std::int64_t end) {
    if (openGap) timeline.gapSpans.push_back({*openGap, end});
    openGap.reset();
  }

  // Takes one field of a data row: the elapsed value, a channel value (a leading run of channels
  // that parse is what a row contributes) or the marker cell.
  void takeField(std::size_t column, std::string_view field) {
    if (column >= roles.size()) return;
    const int role = roles[column];
    if (role >= 0) {
      if (static_cast<std::size_t>(role) != parsedChannels) return;
      const auto value = parseEegTimelineNumber(field);
      if (!value || !std::isfinite(*value)) return;
      rowValues[parsedChannels++] = *value;
    } else if (role == kElapsedRole) {
      elapsedField = field;
      haveElapsedField = true;
    } else if (role == kMarkerRole) {
      markerField = field;
    }
  }

  // Past `count` fields at p, to the first byte after the count-th comma: nullptr when the line
  // ends first or a double quote comes on the way (quotes change where fields end).
  static const char* skipFields(const char* p, const char* end, std::size_t count) {
    if constexpr (ascii_words::kEnabled) {
      for (; end - p >= 8; p += 8) {
        const std::uint64_t word = ascii_words::loadWord(p);
        if (ascii_words::bytesEqual(word, '"') != 0) return nullptr;
        for (std::uint64_t commas = ascii_words::bytesEqual(word, ','); commas != 0;
             commas &= commas - 1) {
          if (--count == 0) return p + std::countr_zero(commas) / 8 + 1;
        }
      }
    }
    for (; p < end; ++p) {
      if (*p == '"') return nullptr;
      if (*p == ',' && --count == 0) return p + 1;
    }
    return nullptr;
  }

  // The common row straight off its bytes, without splitting it into fields: every column up to
  // the last one read is present, unquoted, and every elapsed and channel value is in the
  // writers' plain form. Any other row returns false having changed nothing, and is read field by
  // field; both ways give the same result.
  bool plainRow(std::string_view line) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const std::size_t columns = ignoredRuns.size();
    double elapsed = 0;
    std::string_view marker;
    for (std::size_t column = 0; column < columns;) {
      const int role = roles[column];
      const bool last = column + 1 == columns;
      if (role == kIgnoredRole) {
        const std::size_t run = ignoredRuns[column];
        p = skipFields(p, end, run);
        if (p == nullptr) return false;
        column += run;
        continue;
      }
      if (role == kMarkerRole) {
        const char* at = p;
        while (at < end && *at != ',' && *at != '"') ++at;
        if (at < end && *at == '"') return false;
        if (at == end && !last) return false;
        marker = std::string_view(p, static_cast<std::size_t>(at - p));
        p = at + 1;
      } else {
        double value = 0;
        const char* const after = parsePlainNumber(p, end, value);
        if (after == nullptr || (after == end ? !last : *after != ',')) return false;
        if (role == kElapsedRole) {
          elapsed = value;
        } else {
          rowValues[static_cast<std::size_t>(role)] = value;
        }
        p = after + 1;
      }
      ++column;
    }
    parsedChannels = channelColumns.size();
    markerField = marker;
    commit(elapsed);
    return true;
  }

  // A run of whole lines (see addPlainLines). A data row without a double quote whose read
  // columns are all in the writers' form is read here off its field ends, found for many bytes
  // at once; every other line goes to line(), which reads it as it reads any line. Both ways
  // give the same result.
  void plainLines(std::string_view lines) {
    const char* p = lines.data();
    const char* const end = p + lines.size();
    const char* nextQuote = p;
    SeparatorCursor cursor(lines);
    // The line at p read by line(), the field ends followed from the next one.
    const auto ordinaryLine = [&] {
      const auto* lineFeed =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      line(std::string_view(p, static_cast<std::size_t>(lineFeed - p)));
      p = lineFeed + 1;
      if (p < end) cursor.seek(p);
    };
    while (p < end) {
      if (!haveHeader || *p == '#' || *p == '\n') {
        ordinaryLine();
        continue;
      }
      if (nextQuote < p) {
        const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        nextQuote = quote != nullptr ? static_cast<const char*>(quote) : end;
      }
      const char* markerStart = p;
      const char* markerEnd = p;
      bool plain = true;
      const char* fieldStart = p;
      const char* at = p;
      double* const values = rowValues.data();
      for (const PlainStep& step : plainSteps) {
        if (step.skipped > 0) fieldStart = cursor.skip(step.skipped) + 1;
        at = cursor.next();
        if (step.marker) {
          markerStart = fieldStart;
          markerEnd = at;
        } else {
          plain &= boundedPlainNumber(fieldStart, at, values[step.slot]);
        }
        fieldStart = at + 1;
      }
      // One test per row, not one per field: a line end before the last read column's end
      // means a short row, read the ordinary way.
      if (std::memchr(p, '\n', static_cast<std::size_t>(at - p)) != nullptr) {
        ordinaryLine();
        continue;
      }
      while (*at != '\n') at = cursor.next();
      const std::string_view text(p, static_cast<std::size_t>(at - p));
      p = at + 1;
      if (!plain || nextQuote < at) {
        line(text);
        continue;
      }
      ++lineNumber;
      bytesSeen += text.size() + 1;
      parsedChannels = channelColumns.size();
      markerField =
          std::string_view(markerStart, static_cast<std::size_t>(markerEnd - markerStart));
      commit(rowValues.back());
    }
  }

  // The first row at or after the line holding byte target - 1 of `lines` that falls in another
  // second than the row before it (or the row kCutSearchBytes on).
  std::size_t cutAfter(std::string_view lines, std::size_t target) const {
    std::size_t at = lines.find('\n', target - 1) + 1;
    const std::size_t limit = std::min(lines.size(), at + kCutSearchBytes);
    std::optional<std::int64_t> previous;
    while (at < limit) {
      const std::size_t lineFeed = lines.find('\n', at);
      const auto second = secondOfRow(lines.substr(at, lineFeed - at));
      if (second && previous && *second != *previous) break;
      if (second) previous = second;
      at = lineFeed + 1;
    }
    return at;
  }

  // A data row's second as far as a quick look can tell, for placing cuts only.
  std::optional<std::int64_t> secondOfRow(std::string_view text) const {
    if (text.empty() || text.front() == '#') return std::nullopt;
    std::size_t start = 0;
    for (std::size_t column = 0; column < elapsedColumn; ++column) {
      start = text.find(',', start);
      if (start == std::string_view::npos) return std::nullopt;
      ++start;
    }
    const std::size_t stop = std::min(text.find(',', start), text.size());
    if (text.substr(0, stop).find('"') != std::string_view::npos) return std::nullopt;
    const auto value = parseEegTimelineNumber(text.substr(start, stop - start));
    if (!value || !(*value >= 0 && *value <= 9.0e15)) return std::nullopt;
    return std::llround(*value) / EegRecordingTimeline::kBinMilliseconds;
  }

  // A fresh state that reads rows as this one does, `bytesBefore` bytes into the file.
  std::unique_ptr<State> partFor(std::uint64_t bytesBefore) {
    auto part = std::make_unique<State>();
    part->partial = true;
    part->intervalMilliseconds = intervalMilliseconds;
    part->timeline.csvSchemaVersion = timeline.csvSchemaVersion;
    part->entryIntervalMilliseconds = intervalMilliseconds;
    part->entryCsvSchemaVersion = timeline.csvSchemaVersion;
    part->haveHeader = haveHeader;
    part->markerColumn = markerColumn;
    part->elapsedColumn = elapsedColumn;
    part->channelColumns = channelColumns;
    part->roles = roles;
    part->ignoredRuns = ignoredRuns;
    part->plainSteps = plainSteps;
    part->rowValues.resize(rowValues.size());
    part->bytesSeen = bytesBefore;
    return part;
  }

  // Takes on a range's partial as if its lines had been read here. Only when the range was read
  // from the state this one is in now (the same rate and schema, no gap or motion span open) and
  // no channel's sums of a second already hold values the range adds to: floating sums must add
  // their values in row order. Otherwise returns false having changed nothing.
  bool takeOver(State& part) {
    if (part.failed || gapState || openGap || openMotion ||
        timeline.csvSchemaVersion != part.entryCsvSchemaVersion ||
        intervalMilliseconds != part.entryIntervalMilliseconds)
      return false;
    // This state holds its bins from the first second on, the partial from its firstBin on.
    const std::size_t channels = channelColumns.size();
    const std::size_t first = part.firstBin;
    const std::size_t bins = first + part.binCount;
    const auto partCell = [&](std::size_t m, std::size_t c) -> const ChannelCell& {
      return part.cells[(m - first) * channels + c];
    };
    for (std::size_t m = first; m < std::min(bins, binCount); ++m) {
      for (std::size_t c = 0; c < channels; ++c) {
        if (partCell(m, c).count != 0 && cells[m * channels + c].count != 0) return false;
      }
    }
    if (bins > binCount) {
      binCount = bins;
      realRows.resize(bins, 0);
      cells.resize(bins * channels);
    }
    for (std::size_t m = first; m < bins; ++m) {
      realRows[m] += part.realRows[m - first];
      for (std::size_t c = 0; c < channels; ++c) {
        // This cell is still untouched, so the range's sums are the ones read in order here.
        const ChannelCell& cell = partCell(m, c);
        if (cell.count != 0) cells[m * channels + c] = cell;
      }
    }
    EegRecordingTimeline& from = part.timeline;
    timeline.rowCount += from.rowCount;
    timeline.sampleCount += from.sampleCount;
    timeline.missingSampleCount += from.missingSampleCount;
    const auto append = [](auto& to, auto& more) {
      to.insert(to.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
    };
    append(timeline.markers, from.markers);
    append(timeline.motionSpans, from.motionSpans);
    append(timeline.gapSpans, from.gapSpans);
    timeline.csvSchemaVersion = from.csvSchemaVersion;
    intervalMilliseconds = part.intervalMilliseconds;
    gapState = part.gapState;
    openGap = part.openGap;
    openMotion = part.openMotion;
    if (part.lastElapsed) lastElapsed = part.lastElapsed;
    lineNumber += part.lineNumber;
    bytesSeen = part.bytesSeen;
    return true;
  }

  void line(std::string_view text) {
    ++lineNumber;
    bytesSeen += text.size() + 1;
    if (text.empty()) return;
    if (text.front() == '#') {
      comment(text);
    } else if (!haveHeader) {
      header(text);
    } else {
      row(text);
    }
  }

  void row(std::string_view line) {
    if (plainRow(line)) return;
    parsedChannels = 0;
    haveElapsedField = false;
    markerField = {};
    if (line.find('"') == std::string_view::npos) {
      // Fields are a dozen bytes: the commas of a word at a time beat a search call per field.
      const char* data = line.data();
      const std::size_t size = line.size();
      std::size_t start = 0;
      std::size_t column = 0;
      std::size_t i = 0;
      if constexpr (ascii_words::kEnabled) {
        for (; i + 8 <= size; i += 8) {
          for (std::uint64_t commas = ascii_words::bytesEqual(ascii_words::loadWord(data + i), ',');
               commas != 0; commas &= commas - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(commas)) / 8;
            takeField(column++, std::string_view(data + start, at - start));
            start = at + 1;
          }
        }
      }
      for (; i < size; ++i) {
        if (data[i] == ',') {
          takeField(column++, std::string_view(data + start, i - start));
          start = i + 1;
        }
      }
      takeField(column, std::string_view(data + start, size - start));
    } else {
      splitCsvRow(line, fields, unquoted);
      for (std::size_t column = 0; column < fields.size(); ++column)
        takeField(column, fields[column]);
    }
    if (!haveElapsedField) return;
    const auto elapsed = parseEegTimelineNumber(elapsedField);
    if (!elapsed) return;
    commit(*elapsed);
  }

  // A row whose elapsed value parsed: its bins, gap state, markers and counts.
  void commit(double elapsed) {
    const std::int64_t t = elapsedOf(elapsed);
    const std::size_t bin = binFor(t);
    lastElapsed = t;

    if (timeline.csvSchemaVersion >= kGapLabelsFromSchema && !markerField.empty()) {
      if (hasLabel(markerField, "SYSTEM_DATA_GAP")) gapState = true;
      if (hasLabel(markerField, "SYSTEM_DATA_RESUME")) gapState = false;
    }

    bool real = false;
    if (!gapState) {
      // The bins and the row's values never overlap: said so, the sums need no overlap test per
      // row. Each channel's own sums still take its values in row order.
      ChannelCell* __restrict const cell = &cells[bin * channelColumns.size()];
      const double* __restrict const values = rowValues.data();
      for (std::size_t c = 0; c < parsedChannels; ++c) {
        cell[c].sum += values[c];
        cell[c].sumOfSquares += values[c] * values[c];
        ++cell[c].count;
      }
      real = parsedChannels == channelColumns.size();
    }
    if (real) {
      ++realRows[bin];
      ++timeline.sampleCount;
      closeGap(t);
    } else {
      if (!openGap) openGap = t;
      ++timeline.missingSampleCount;
    }

    if (!markerField.empty()) markers(markerField, t);
    ++timeline.rowCount;
  }

  template <class Fn>
  static void forEachLabel(std::string_view field, Fn&& fn) {
    std::size_t start = 0;
    while (true) {
      const std::size_t at = field.find(kLabelSeparator, start);
      const std::string_view label = trimUnicodeSpace(
          field.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (!label.empty()) fn(label);
      if (at == std::string_view::npos) return;
      start = at + kLabelSeparator.size();
    }
  }

  static bool hasLabel(std::string_view field, std::string_view wanted) {
    bool found = false;
    forEachLabel(field, [&](std::string_view label) { found = found || label == wanted; });
    return found;
  }

  void markers(std::string_view field, std::int64_t t) {
    forEachLabel(field, [&](std::string_view label) {
      if (startsWith(label, "MOTION_START")) {
        if (!openMotion) openMotion = t;
      } else if (startsWith(label, "MOTION_END")) {
        if (openMotion) timeline.motionSpans.push_back({*openMotion, t});
        openMotion.reset();
      } else if (!startsWith(label, "SYSTEM_")) {
        timeline.markers.push_back({t, std::string(label)});
      }
    });
  }

  EegRecordingTimeline finish() {
    if (!haveHeader) throw FormatError("CSV has no column header");
    auto& result = timeline;
    result.durationMilliseconds =
        lastElapsed ? *lastElapsed + std::llround(intervalMilliseconds) : 0;
    closeGap(result.durationMilliseconds);
    if (openMotion) result.motionSpans.push_back({*openMotion, result.durationMilliseconds});
    openMotion.reset();

    const std::size_t channels = channelColumns.size();
    const double rate = 1000.0 / intervalMilliseconds;
    result.amplitudes.reserve(binCount);
    result.coverage.reserve(binCount);
    for (std::size_t m = 0; m < binCount; ++m) {
      double deviations = 0;
      std::size_t withValues = 0;
      for (std::size_t c = 0; c < channels; ++c) {
        const ChannelCell& cell = cells[m * channels + c];
        if (cell.count == 0) continue;
        const auto n = static_cast<double>(cell.count);
        const double mean = cell.sum / n;
        const double variance = std::max(0.0, cell.sumOfSquares / n - mean * mean);
        deviations += std::sqrt(variance);
        ++withValues;
      }
      result.amplitudes.push_back(
          withValues > 0 ? std::optional<double>(deviations / static_cast<double>(withValues))
                         : std::nullopt);
      double expected = rate;
      if (m + 1 == binCount) {
        const double rest =
            static_cast<double>(result.durationMilliseconds - static_cast<std::int64_t>(m) * 1000) /
            intervalMilliseconds;
        expected = std::min(rate, std::max(1.0, rest));
      }
      result.coverage.push_back(std::clamp(static_cast<double>(realRows[m]) / expected, 0.0, 1.0));
    }
    return std::move(result);
  }
};

EegRecordingTimelineBuilder::EegRecordingTimelineBuilder(const EegTimelineSidecarFacts& sidecar)
    : state_(std::make_unique<State>()) {
  if (sidecar.metadata) {
    if (const auto rate = sampleRateOf(*sidecar.metadata)) state_->setRate(*rate);
  }
  state_->timeline.csvSchemaVersion = sidecar.csvSchemaVersion;
}

EegRecordingTimelineBuilder::~EegRecordingTimelineBuilder() = default;

void EegRecordingTimelineBuilder::addLine(std::string_view line) {
  state_->line(line);
}

void EegRecordingTimelineBuilder::addPlainLines(std::string_view lines) {
  if constexpr (ascii_words::kEnabled) {
    state_->plainLines(lines);
  } else {
    for (std::size_t start = 0; start < lines.size();) {
      const std::size_t lineFeed = lines.find('\n', start);
      state_->line(lines.substr(start, lineFeed - start));
      start = lineFeed + 1;
    }
  }
}

EegRecordingTimeline EegRecordingTimelineBuilder::finish() {
  return state_->finish();
}

namespace {

// Whether the bytes are all ASCII without a CR: then every line in them is valid UTF-8 and ends
// at a LF alone. One pass over a slice costs far less than a check per line.
bool isPlainAscii(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  std::uint64_t seen = 0;  // high bits: a byte of 0x80 or above, or a CR
#if defined(__x86_64__) || defined(_M_X64)
  __m128i seenBytes = _mm_setzero_si128();
  for (; end - p >= 64; p += 64) {
    for (int chunk = 0; chunk < 4; ++chunk) {
      const __m128i v = loadBytes(p + std::ptrdiff_t{16} * chunk);
      seenBytes = _mm_or_si128(seenBytes, _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    }
  }
  seen = _mm_movemask_epi8(seenBytes) != 0 ? ascii_words::kHighBits : 0;
#endif
  if constexpr (ascii_words::kEnabled) {
    for (; end - p >= 32; p += 32) {
      const std::uint64_t a = ascii_words::loadWord(p);
      const std::uint64_t b = ascii_words::loadWord(p + 8);
      const std::uint64_t c = ascii_words::loadWord(p + 16);
      const std::uint64_t d = ascii_words::loadWord(p + 24);
      seen |= a | b | c | d | ascii_words::bytesEqual(a, '\r') | ascii_words::bytesEqual(b, '\r') |
              ascii_words::bytesEqual(c, '\r') | ascii_words::bytesEqual(d, '\r');
    }
  }
  for (; p < end; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x80 || byte == '\r') return false;
  }
  return (seen & ascii_words::kHighBits) == 0;
}

// Feeds a file's lines to the builder: split at LF, CRLF and lone CR, each checked as strict
// UTF-8 (a line end never falls inside a multi-byte sequence, so a line is checked whole). The
// file is read a slice at a time; the whole lines of a plain slice go to the builder at once.
// `firstOffset` is the file offset of the first byte `file` gives, for the error text.
void feedLines(ReadableFile& file, EegRecordingTimelineBuilder& builder,
               std::uint64_t firstOffset = 0) {
  // The slice between paddings, so that word loads near its ends stay inside the buffer.
  constexpr std::size_t kPadding = EegRecordingTimelineBuilder::kPlainLinesPadding;
  std::string buffer(kPadding + kReadSliceBytes + kPadding, '\0');
  char* const data = buffer.data() + kPadding;
  std::string carry;                       // the unfinished line of the previous slices
  std::uint64_t sliceStart = firstOffset;  // file offset of the slice's first byte
  std::uint64_t lineStart = firstOffset;   // file offset of the current line's first byte
  bool skipLineFeed = false;               // the previous slice ended in a CR
  const auto emit = [&](std::string_view line) {
    if (const auto bad = firstInvalidUtf8Offset(line))
      throw FormatError("CSV is not valid UTF-8 (at offset " + std::to_string(lineStart + *bad) +
                        ")");
    builder.addLine(line);
  };
  while (const std::size_t count = file.read(data, kReadSliceBytes)) {
    const std::string_view slice(data, count);
    const std::size_t lastLineFeed = slice.rfind('\n');
    const bool plain = isPlainAscii(slice);
    std::size_t start = 0;
    if (skipLineFeed && slice.front() == '\n') start = 1;
    skipLineFeed = false;
    lineStart = carry.empty() ? sliceStart + start : lineStart;
    while (start <= slice.size()) {
      if (plain && carry.empty()) {
        // Every whole line left in the slice at once.
        if (lastLineFeed != std::string_view::npos && lastLineFeed >= start) {
          builder.addPlainLines(slice.substr(start, lastLineFeed + 1 - start));
          start = lastLineFeed + 1;
          lineStart = sliceStart + start;
        }
      }
      const std::size_t lf = slice.find('\n', start);
      const std::size_t limit = lf == std::string_view::npos ? slice.size() : lf;
      const void* crAt = plain ? nullptr : std::memchr(slice.data() + start, '\r', limit - start);
      const std::size_t at =
          crAt ? static_cast<std::size_t>(static_cast<const char*>(crAt) - slice.data()) : lf;
      if (at == std::string_view::npos) break;
      if (!carry.empty()) {
        carry.append(slice.substr(start, at - start));
        emit(carry);
        carry.clear();
      } else if (plain) {
        builder.addLine(slice.substr(start, at - start));
      } else {
        emit(slice.substr(start, at - start));
      }
      start = at + 1;
      if (slice[at] == '\r') {
        if (start == slice.size()) {
          skipLineFeed = true;
        } else if (slice[start] == '\n') {
          ++start;
        }
      }
      lineStart = sliceStart + start;
    }
    if (start < slice.size()) carry.append(slice.substr(start));
    sliceStart += slice.size();
  }
  if (!carry.empty()) emit(carry);
}

// Where the header line of a file that begins with `head` ends, past its line end: the first line
// that is neither empty nor a comment, the lines split as feedLines splits them. None when it
// does not end within `head` (a CR at its very end may be the first half of a CRLF).
std::optional<std::size_t> headerLineEnd(std::string_view head) {
  for (std::size_t start = 0; start < head.size();) {
    const std::size_t at = head.find_first_of("\r\n", start);
    if (at == std::string_view::npos || (head[at] == '\r' && at + 1 == head.size()))
      return std::nullopt;
    std::size_t next = at + 1;
    if (head[at] == '\r' && head[next] == '\n') ++next;
    if (at > start && head[start] != '#') return next;
    start = next;
  }
  return std::nullopt;
}

// The bytes of a file from where it stands, up to `limit` of them.
class BoundedFile final : public ReadableFile {
 public:
  BoundedFile(ReadableFile& file, std::uint64_t limit) : file_(file), left_(limit) {}

  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t count =
        file_.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)));
    left_ -= count;
    return count;
  }
  // A range is only read from its start on.
  void seek(std::uint64_t) override { throw std::logic_error("a file's range cannot seek"); }

 private:
  ReadableFile& file_;
  std::uint64_t left_;
};

// How many bytes past a range's nominal start are read to find its cut: first a few seconds of
// rows, then as far as a cut is looked for.
constexpr std::size_t kShortCutProbeBytes = 64 << 10;
constexpr std::size_t kCutProbeBytes = kCutSearchBytes + (64 << 10);
// How many ranges of a file each thread reads, one after another.
constexpr std::size_t kRangesPerThread = 4;

}  // namespace

void EegRecordingTimelineBuilder::addFileLines(const fs::path& path, std::size_t threads,
                                               std::size_t chunkBytes) {
  State& state = *state_;
  const auto file = fileSystem().openForReading(path);
  chunkBytes = std::max<std::size_t>(chunkBytes, 1);
  // The lines from `from` on, up to `to` when there is one, read one by one here.
  const auto lineByLine = [&](std::uint64_t from, std::optional<std::uint64_t> to) {
    file->seek(from);
    if (!to) {
      feedLines(*file, *this, from);
      return;
    }
    BoundedFile range(*file, *to - from);
    feedLines(range, *this, from);
  };
  // The lines up to the header are read first, here: the ranges read rows by its columns. A file
  // whose header does not end within its first bytes is read line by line.
  std::string head(kReadSliceBytes, '\0');
  head.resize(file->read(head.data(), head.size()));
  const std::optional<std::size_t> headerLine = headerLineEnd(head);
  if (!ascii_words::kEnabled || threads <= 1 || !headerLine) {
    lineByLine(0, std::nullopt);
    return;
  }
  const std::size_t headerEnd = *headerLine;
  const std::string_view headLines = std::string_view(head).substr(0, headerEnd);
  if (isPlainAscii(headLines)) {
    for (std::size_t start = 0; start < headLines.size();) {
      const std::size_t lineFeed = headLines.find('\n', start);
      state.line(headLines.substr(start, lineFeed - start));
      start = lineFeed + 1;
    }
  } else {
    lineByLine(0, headerEnd);
  }
  head = {};

  const std::uint64_t fileBytes =
      std::max<std::uint64_t>(fileSystem().attributes(path).size, headerEnd);
  // A few ranges per thread, taken in turn by whichever thread is free: a thread held up by the
  // rest of the machine holds up no more than its current range.
  const std::size_t ranges = threads * kRangesPerThread;
  // found[i]: where the cut looked for from range i's nominal start landed (0: none found); a
  // range begins at the furthest cut up to its own, so that the ranges rise and cover the file.
  std::vector<std::uint64_t> found(ranges, headerEnd);
  TaskTeam team(threads);
  team.run(ranges - 1, [&](std::size_t k) {
    const std::size_t i = k + 1;
    const std::uint64_t nominal = headerEnd + (fileBytes - headerEnd) * i / ranges;
    found[i] = 0;  // no cut here unless one is found: the range before takes these lines too
    try {
      const auto own = fileSystem().openForReading(path);
      // Most cuts are found within a second of rows: the whole search only when they are not.
      for (const std::size_t probeBytes : {kShortCutProbeBytes, kCutProbeBytes}) {
        std::string probe(probeBytes, '\0');
        own->seek(nominal - 1);
        probe.resize(own->read(probe.data(), probe.size()));
        const std::size_t lastLineFeed = probe.rfind('\n');
        if (lastLineFeed == std::string::npos) return;
        const std::string_view lines = std::string_view(probe).substr(0, lastLineFeed + 1);
        const std::size_t cut = state.cutAfter(lines, 1);
        if (cut < lines.size() || probe.size() < probeBytes || probeBytes == kCutProbeBytes) {
          found[i] = nominal - 1 + cut;
          return;
        }
      }
    } catch (...) {
      found[i] = 0;
    }
  });
  const auto begin = [&](std::size_t i) {
    return std::min(fileBytes, *std::max_element(found.begin(), found.begin() + i + 1));
  };
  // The end of range i; the last one reads on to the end of the file.
  const auto end = [&](std::size_t i) {
    return i + 1 == ranges ? std::nullopt : std::optional<std::uint64_t>(begin(i + 1));
  };
  std::vector<std::unique_ptr<State>> parts(ranges);
  for (std::size_t i = 1; i < ranges; ++i) parts[i] = state.partFor(begin(i));
  // Where each range's partial stopped: a line's start, the range's end unless its bytes after
  // that are not plain ASCII or hold an unfinished last line.
  std::vector<std::uint64_t> readUpTo(ranges, 0);
  std::exception_ptr firstRangeFailure;
  std::atomic<std::size_t> nextRange{0};
  constexpr std::size_t kPadding = kPlainLinesPadding;
  team.run(threads, [&](std::size_t) {
    std::unique_ptr<ReadableFile> own;
    std::size_t capacity = chunkBytes;
    std::string buffer(kPadding + capacity + kPadding, '\0');
    for (std::size_t i = nextRange++; i < ranges; i = nextRange++) {
      State& reader = i == 0 ? state : *parts[i];
      const std::uint64_t from = begin(i);
      readUpTo[i] = from;
      const std::optional<std::uint64_t> to = end(i);
      if (to && *to <= from) continue;
      try {
        if (!own) own = fileSystem().openForReading(path);
        own->seek(from);
        std::uint64_t left = to ? *to - from : std::numeric_limits<std::uint64_t>::max();
        std::size_t held = 0;  // an unfinished line's bytes at the buffer's start
        while (left > 0) {
          if (held == capacity) {
            // A line longer than the buffer: room for it.
            capacity *= 2;
            buffer.resize(kPadding + capacity + kPadding, '\0');
          }
          char* const data = buffer.data() + kPadding;
          const std::size_t count =
              own->read(data + held,
                        static_cast<std::size_t>(std::min<std::uint64_t>(capacity - held, left)));
          if (count == 0) break;
          left -= count;
          const std::string_view bytes(data, held + count);
          const std::size_t lastLineFeed = bytes.rfind('\n');
          held += count;
          if (lastLineFeed == std::string_view::npos) continue;
          const std::string_view whole = bytes.substr(0, lastLineFeed + 1);
          if (!isPlainAscii(whole)) break;
          reader.plainLines(whole);
          readUpTo[i] += whole.size();
          held -= whole.size();
          std::memmove(data, data + whole.size(), held);
        }
      } catch (...) {
        own.reset();
        if (i == 0) {
          // The file's first range: the fault a line by line read meets first.
          firstRangeFailure = std::current_exception();
        } else {
          // Read again in order, where the same fault is met with its true line number.
          parts[i]->failed = true;
        }
      }
    }
  });
  if (firstRangeFailure) std::rethrow_exception(firstRangeFailure);
  // The partials in file order; what a range's partial did not read, or all of it when the
  // partial cannot be joined exactly, is read here line by line.
  for (std::size_t i = 0; i < ranges; ++i) {
    std::uint64_t from = readUpTo[i];
    if (i > 0 && !(state.bytesSeen == begin(i) && state.takeOver(*parts[i]))) from = begin(i);
    const std::optional<std::uint64_t> to = end(i);
    if (!to || from < *to) lineByLine(from, to);
  }
}

EegRecordingTimeline EegRecordingTimelineScanner::scanSync(const fs::path& csvFile,
                                                           const EegTimelineThreading& threading) {
  EegTimelineSidecarFacts facts;
  if (auto sidecar = readEegCsvSessionSidecarSync(csvFile)) {
    facts.metadata = std::move(sidecar->metadata);
    facts.summary = std::move(sidecar->summary);
    facts.csvSchemaVersion = sidecar->csvSchemaVersion;
  }
  EegRecordingTimelineBuilder builder(facts);
  const auto file = fileSystem().openForReading(csvFile);
  // A large file's ranges are read on several threads at once, see addFileLines.
  std::size_t threads = threading.threads == 0 ? defaultTaskThreads() : threading.threads;
  if (threads > 1 && fileSystem().attributes(csvFile).size < threading.minimumFileBytes)
    threads = 1;
  if (threads > 1) {
    builder.addFileLines(csvFile, threads, threading.chunkBytes);
  } else {
    feedLines(*file, builder);
  }
  return builder.finish();
}

Future<EegRecordingTimeline> EegRecordingTimelineScanner::scan(fs::path csvFile) {
  return runOffLoop(Executors::io(), [csvFile = std::move(csvFile)] { return scanSync(csvFile); });
}

EegRecordingTimeline EegRecordingTimelineScanner::scanLines(
    std::span<const std::string> lines, const EegTimelineSidecarFacts& sidecar) {
  EegRecordingTimelineBuilder builder(sidecar);
  for (const auto& line : lines) builder.addLine(line);
  return builder.finish();
}

}  // namespace sm
