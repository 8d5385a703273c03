#include "features/eeg/recording/eeg_csv_recovery.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "core/ascii_words.h"
#include "core/crc32.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "core/unicode_space.h"
#include "core/utf8.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"

namespace sm {

namespace fs = std::filesystem;

EegCsvRecoveryException::EegCsvRecoveryException(std::string message,
                                                 std::optional<std::string> detail,
                                                 std::exception_ptr cause)
    : Error("EegCsvRecoveryException: " + message + (detail ? ": " + *detail : std::string())),
      message_(std::move(message)),
      detail_(std::move(detail)),
      cause_(std::move(cause)) {}

namespace {

constexpr std::string_view kPartialSuffix = ".csv.partial";
constexpr std::size_t kHeaderReadBytes = 262144;
constexpr std::int64_t kMaximumBlockBytes = 16777216;
// Blocks copied per I/O job: enough to make the hand-offs cheap, small enough that a recording
// written meanwhile is never held up for long.
constexpr std::size_t kBytesPerRecoveryJob = 4u << 20;
// Names tried when the chosen output name is taken by someone else meanwhile.
constexpr int kCreateAttempts = 100;

std::string utf8Text(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Sequential and positioned reads of a file that is only ever read.
class InputFile {
 public:
  explicit InputFile(const fs::path& path) : path_(path) {
#if defined(_WIN32)
    file_ = ::_wfopen(path.c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (!file_) throw FileSystemError("Cannot open file", path, errno);
  }
  ~InputFile() {
    close();
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  void close() noexcept {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  void seek(std::uint64_t offset) {
#if defined(_WIN32)
    const int result = ::_fseeki64(file_, static_cast<long long>(offset), SEEK_SET);
#else
    const int result = ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (result != 0) throw FileSystemError("Cannot seek in file", path_, errno);
  }

  // Up to size bytes from the current position; fewer only at the end of the file.
  std::size_t read(char* buffer, std::size_t size) {
    const std::size_t count = std::fread(buffer, 1, size, file_);
    if (count < size && std::ferror(file_)) throw FileSystemError("Cannot read file", path_, errno);
    return count;
  }

 private:
  fs::path path_;
  std::FILE* file_ = nullptr;
};

// ---- Block validation ----------------------------------------------------------------------

int columnCountOf(std::int64_t schema) {
  switch (schema) {
    case 1:
    case 2:
      return 12;
    case 3:
      return 11;
    case 4:
    case 5:
    case 6:
      return 18;
    case 7:
    case 9:
    case 10:
      return 19;
    case 8:
      return 27;
    default:
      return 0;
  }
}

// Splits one row into fields. Unquoted fields are views into the line; quoted ones are unescaped
// into the scratch store, which keeps its strings in place while it grows.
void splitCsvRow(std::string_view line, std::vector<std::string_view>& fields,
                 std::deque<std::string>& scratch) {
  fields.clear();
  scratch.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    if (i < n && line[i] == '"') {
      std::string& text = scratch.emplace_back();
      ++i;
      bool closed = false;
      while (i < n) {
        const std::size_t quote = line.find('"', i);
        if (quote == std::string_view::npos) {
          i = n;
          break;
        }
        text.append(line.substr(i, quote - i));
        if (quote + 1 < n && line[quote + 1] == '"') {
          text.push_back('"');
          i = quote + 2;
          continue;
        }
        i = quote + 1;
        closed = true;
        break;
      }
      if (!closed) throw FormatError("CSV checkpoint row contains an unterminated quote");
      fields.push_back(text);
      if (i == n) return;
      if (line[i] != ',')
        throw FormatError("CSV checkpoint row contains characters after a closing quote");
      ++i;
      continue;
    }
    // Fields are short: one pass for the comma and a stray quote beats two memchr calls.
    std::size_t end = i;
    while (end < n && line[end] != ',') {
      if (line[end] == '"') throw FormatError("CSV checkpoint row contains an unexpected quote");
      ++end;
    }
    fields.push_back(line.substr(i, end - i));
    if (end == n) return;
    i = end + 1;
  }
}

// Whether text is a finite decimal number. The writer's fixed-point form ("-12.345678901") is
// recognised without converting it: with fewer than 300 integer digits it is always finite. Any
// other form goes through the full parser.
bool isFiniteDecimal(std::string_view text) {
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  const std::size_t integerStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t integerDigits = i - integerStart;
  if (integerDigits > 0 && integerDigits < 300) {
    if (i == text.size()) return true;
    if (text[i] == '.') {
      const std::size_t fractionStart = ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      if (i == text.size() && i > fractionStart) return true;
    }
  }
  const auto value = parseDecimal(text);
  return value && std::isfinite(*value);
}

bool isNonNegativeFiniteNumber(std::string_view text) {
  text = trimBlanks(text);
  return isFiniteDecimal(text) && (text.empty() || text[0] != '-' || *parseDecimal(text) >= 0);
}

bool isIntegerInRange(std::string_view text, long long low, long long high) {
  const auto value = parseInteger(text);
  return value && *value >= low && *value <= high;
}

void checkRow(std::string_view line, std::int64_t schema, int columns,
              std::vector<std::string_view>& fields, std::deque<std::string>& scratch,
              EegCsvBlockCounts& counts) {
  splitCsvRow(line, fields, scratch);
  if (static_cast<int>(fields.size()) != columns)
    throw FormatError("CSV checkpoint row does not contain " + std::to_string(columns) +
                      " columns");
  bool coordinatesValid = parseIsoTime(fields[0]).has_value();
  if (coordinatesValid) {
    if (schema >= 3) {
      coordinatesValid = isNonNegativeFiniteNumber(fields[1]);
    } else {
      coordinatesValid = isIntegerInRange(fields[1], 0, std::numeric_limits<long long>::max()) &&
                         isIntegerInRange(fields[2], 0, 4294967295LL);
    }
  }
  if (!coordinatesValid)
    throw FormatError("CSV checkpoint row contains an invalid sample coordinate");
  const std::size_t firstChannel = schema <= 2 ? 3 : 2;
  int missing = 0;
  for (std::size_t c = firstChannel; c < firstChannel + 8; ++c)
    missing += fields[c] == "NaN" ? 1 : 0;
  if (missing == 8) {
    ++counts.missingRows;
  } else if (missing > 0) {
    throw FormatError("CSV checkpoint row mixes missing and received channel values");
  } else {
    for (std::size_t c = firstChannel; c < firstChannel + 8; ++c) {
      if (!isFiniteDecimal(fields[c]))
        throw FormatError("CSV checkpoint row contains an invalid channel value");
    }
  }
  ++counts.rows;
}

bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Recovery checks about 20 million fields an hour of recording: a word at a time.
using ascii_words::bytesEqual;
using ascii_words::kLowBits;
using ascii_words::loadWord;
using ascii_words::nonDigitBytes;
constexpr bool kWordScans = ascii_words::kEnabled;

// The length of the run of digits at p.
std::size_t digitRun(const char* p, const char* end) {
  std::size_t n = 0;
  if constexpr (kWordScans) {
    while (end - (p + n) >= 8) {
      if (const std::uint64_t stop = nonDigitBytes(loadWord(p + n)))
        return n + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
      n += 8;
    }
  }
  while (p + n < end && isDigit(p[n])) ++n;
  return n;
}

// The end of the plain decimal "-?digits(.digits)?" that starts at p (the minus sign only when
// allowed), or nullptr. Fewer than 300 integer digits: such a number is always finite.
const char* plainDecimalEnd(const char* p, const char* end, bool minusAllowed) {
  if (minusAllowed && p < end && *p == '-') ++p;
  const std::size_t integerDigits = digitRun(p, end);
  if (integerDigits == 0 || integerDigits >= 300) return nullptr;
  p += integerDigits;
  if (p < end && *p == '.') {
    const std::size_t fractionDigits = digitRun(++p, end);
    if (fractionDigits == 0) return nullptr;
    p += fractionDigits;
  }
  return p;
}

// The commas in [p, end), or -1 when a double quote is among them.
int unquotedCommas(const char* p, const char* end) {
  int commas = 0;
  std::uint64_t quotes = 0;
  if constexpr (kWordScans) {
    for (; end - p >= 8; p += 8) {
      const std::uint64_t word = loadWord(p);
      // One bit per byte at most: the byte sum of the shifted bits is their count.
      commas += static_cast<int>(((bytesEqual(word, ',') >> 7) * kLowBits) >> 56);
      quotes |= bytesEqual(word, '"');
    }
  }
  for (; p < end; ++p) {
    commas += *p == ',' ? 1 : 0;
    quotes |= *p == '"' ? 1 : 0;
  }
  return quotes ? -1 : commas;
}

#if defined(__SSE2__) || defined(_M_X64)
#define SERMELIQUE_VECTOR_ROW_CHECK 1

// The nine plain decimal fields that follow a row's timestamp (the elapsed time, without a minus
// sign, and the eight channels), checked 16 bytes at a time: each must be "-?digits(.digits)?".
// Returns the byte after the ninth comma, or nullptr when the fields are not all in that form
// (they may still be valid, "NaN" for one). Reads 256 bytes from p, all before readableEnd.
//
// Byte classes become bit masks, and the field form becomes rules between neighbouring bytes:
// a minus sign follows a comma; a dot or a comma follows a digit; a digit follows a minus sign
// or a dot; nothing else occurs. A field holds at most one dot exactly when subtracting the dot
// mask from the comma mask clears no dot bit: each dot borrows from the comma that ends its
// field, and a second dot in the same field finds the first one's borrow already spent.
const char* plainNumericFieldsEnd(const char* p, const char* lineEnd, const char* readableEnd) {
  constexpr int kWords = 4;  // 64 bytes each
  if (readableEnd - p < std::ptrdiff_t{kWords} * 64) return nullptr;
  std::uint64_t digits[kWords], commas[kWords], dots[kWords], minus[kWords];
  const auto maskOf = [](__m128i equal, int chunk) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal)))
           << (16 * chunk);
  };
  int words = 0;
  int ninthComma = -1;  // bit index from p
  int commasNeeded = 9;
  while (words < kWords && ninthComma < 0) {
    std::uint64_t d = 0, c = 0, dot = 0, m = 0;
    const char* const word = p + std::ptrdiff_t{64} * words;
    for (int chunk = 0; chunk < 4; ++chunk) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + std::ptrdiff_t{16} * chunk));
      const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      d |= maskOf(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset), chunk);
      c |= maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), chunk);
      dot |= maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), chunk);
      m |= maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), chunk);
    }
    digits[words] = d;
    commas[words] = c;
    dots[words] = dot;
    minus[words] = m;
    for (std::uint64_t left = c; left != 0; left &= left - 1) {
      if (--commasNeeded == 0) {
        ninthComma = words * 64 + std::countr_zero(left);
        break;
      }
    }
    ++words;
  }
  if (ninthComma < 0 || p + ninthComma >= lineEnd) return nullptr;
  std::uint64_t bad = 0;
  std::uint64_t carryDigit = 0, carryComma = 0, carryDot = 0, carryMinus = 0, borrow = 0;
  for (int w = 0; w < words; ++w) {
    const int last = ninthComma - w * 64;  // the region's last bit in this word, if below 64
    const std::uint64_t region =
        last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1;
    const std::uint64_t d = digits[w] & region, c = commas[w] & region, dot = dots[w] & region,
                        m = minus[w] & region;
    const std::uint64_t afterDigit = (d << 1) | carryDigit;
    const std::uint64_t afterComma = (c << 1) | carryComma;
    const std::uint64_t afterDot = (dot << 1) | carryDot;
    const std::uint64_t afterMinus = (m << 1) | carryMinus;
    bad |= region & ~(d | c | dot | m);
    bad |= m & ~afterComma;
    bad |= (dot | c) & ~afterDigit;
    bad |= (afterMinus | afterDot) & region & ~d;
    const std::uint64_t difference = c - dot - borrow;
    bad |= dot & ~difference;
    borrow = (c < dot || c - dot < borrow) ? 1 : 0;
    carryDigit = d >> 63;
    carryComma = c >> 63;
    carryDot = dot >> 63;
    carryMinus = m >> 63;
  }
  return bad == 0 ? p + ninthComma + 1 : nullptr;
}

// The commas in [p, end), or -1 when a double quote is among them; 16 bytes at a time, reading
// up to 15 bytes past end, all before readableEnd.
int unquotedCommasVector(const char* p, const char* end, const char* readableEnd) {
  alignas(16) static constexpr unsigned char kKeepFirst[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                               0xFF, 0xFF, 0xFF, 0xFF};
  if (readableEnd - end < 16) return unquotedCommas(p, end);
  __m128i commaCounts = _mm_setzero_si128();  // per byte lane, at most 255 / 16 chunks apart
  __m128i quotes = _mm_setzero_si128();
  int commas = 0;
  int chunks = 0;
  for (; p < end; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (end - p < 16) {
      const __m128i keep =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepFirst + 16 - (end - p)));
      v = _mm_and_si128(v, keep);
    }
    commaCounts = _mm_sub_epi8(commaCounts, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    if (++chunks == 255 || p + 16 >= end) {
      const __m128i sums = _mm_sad_epu8(commaCounts, _mm_setzero_si128());
      commas += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
      commaCounts = _mm_setzero_si128();
      chunks = 0;
    }
  }
  return _mm_movemask_epi8(quotes) != 0 ? -1 : commas;
}

// Whether every byte is ASCII, 64 bytes at a time (recordings almost always are).
bool allAscii(std::string_view bytes) {
  std::size_t i = 0;
  __m128i any = _mm_setzero_si128();
  for (; i + 64 <= bytes.size(); i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes.data() + i);
    any = _mm_or_si128(
        any, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                          _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3))));
  }
  if (_mm_movemask_epi8(any) != 0) return false;
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}
#endif

// Rows in the form the writer produces, checked in one pass without splitting them into fields:
// the timestamp as "YYYY-MM-DDTHH:MM:SS.ffffffZ", plain decimal elapsed and channel values, no
// quotes. Recovering an hour of recording checks about a million such rows. A row in any other
// form is left to checkRow, which decides alike for the rows accepted here and also names a
// row's problem; so do all rows of schemas 1 and 2.
class WriterFormRowCheck {
 public:
  static constexpr std::size_t kWriterTimestampLength = 27;  // "2026-03-01T09:15:00.000000Z"

  // True when the row is valid, with `missing` telling whether it is an inserted (all-"NaN")
  // row; false when it is not in the writer's form, valid or not.
  bool accepts(std::string_view line, const char* readableEnd, int columns, bool& missing) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const char* comma = p + kWriterTimestampLength;  // where the writer's form puts it
    if (line.size() <= kWriterTimestampLength || *comma != ',') {
      comma = p;
      while (comma < end && *comma != ',') ++comma;
    }
    if (comma == end || !timestampValid(std::string_view(p, static_cast<std::size_t>(comma - p))))
      return false;
    int nanChannels = 0;
#ifdef SERMELIQUE_VECTOR_ROW_CHECK
    if (const char* after = plainNumericFieldsEnd(comma + 1, end, readableEnd)) {
      missing = false;
      return unquotedCommasVector(after, end, readableEnd) == columns - 11;
    }
#else
    (void)readableEnd;
#endif
    p = plainDecimalEnd(comma + 1, end, false);
    if (!p || p == end || *p != ',') return false;
    ++p;
    for (int channel = 0; channel < 8; ++channel) {
      if (end - p >= 3 && p[0] == 'N' && p[1] == 'a' && p[2] == 'N') {
        p += 3;
        ++nanChannels;
      } else if (!(p = plainDecimalEnd(p, end, true))) {
        return false;
      }
      if (p == end || *p != ',') return false;  // every layout has columns after the channels
      ++p;
    }
    if (nanChannels != 0 && nanChannels != 8) return false;
    // The remaining columns - 10 fields, unquoted.
    missing = nanChannels == 8;
    return unquotedCommas(p, end) == columns - 11;
  }

 private:
  // The date of consecutive rows rarely changes: once parseIsoTime has accepted a date, rows of
  // the same date need only their time of day checked.
  bool timestampValid(std::string_view field) {
    if (field.size() == kWriterTimestampLength && hasDate_ &&
        std::memcmp(field.data(), date_, sizeof date_) == 0) {
      const char* t = field.data() + sizeof date_;  // "THH:MM:SS.ffffffZ"
      bool form = t[0] == 'T' && t[3] == ':' && t[6] == ':' && t[9] == '.' && t[16] == 'Z';
      for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 15}) form = form && isDigit(t[i]);
      if (form) {
        const auto two = [t](int i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
        if (two(1) <= 23 && two(4) <= 59 && two(7) <= 59) return true;
      }
    }
    if (!parseIsoTime(field)) return false;
    if (field.size() >= sizeof date_) {
      std::memcpy(date_, field.data(), sizeof date_);
      hasDate_ = true;
    }
    return true;
  }

  char date_[10] = {};  // "YYYY-MM-DD" of the last timestamp parseIsoTime accepted
  bool hasDate_ = false;
};

}  // namespace

EegCsvBlockCounts inspectEegCsvBlock(std::string_view block, std::int64_t schemaVersion) {
  if (block.empty() || block.back() != '\n')
    throw FormatError("CSV checkpoint block is not line-complete");
#ifdef SERMELIQUE_VECTOR_ROW_CHECK
  const bool ascii = allAscii(block);
#else
  const bool ascii = false;
#endif
  if (const auto bad = ascii ? std::nullopt : firstInvalidUtf8Offset(block))
    throw FormatError("Invalid UTF-8 byte (at offset " + std::to_string(*bad) + ")");
  const int columns = columnCountOf(schemaVersion);
  if (columns == 0)
    throw FormatError("unsupported checkpoint schema version " + std::to_string(schemaVersion));
  EegCsvBlockCounts counts;
  std::vector<std::string_view> fields;
  fields.reserve(32);
  std::deque<std::string> scratch;
  WriterFormRowCheck writerForm;
  const bool writerFormPossible = schemaVersion >= 3;
  // The writer ends lines with LF only: without any CR in the block, no line needs a CR search.
  const bool anyCr = std::memchr(block.data(), '\r', block.size()) != nullptr;
  std::size_t start = 0;
  bool anyLine = false;
  // Lines end at LF, CRLF or a lone CR; the block ends with a line end, so no partial line is left.
  while (start < block.size()) {
    // The next line feed, then any carriage return before it: two memchr passes are far
    // cheaper than find_first_of, which calls memchr once per byte.
    std::size_t end = block.find('\n', start);
    if (anyCr) {
      const void* cr = std::memchr(block.data() + start, '\r', end - start);
      if (cr) end = static_cast<std::size_t>(static_cast<const char*>(cr) - block.data());
    }
    const std::string_view line = block.substr(start, end - start);
    std::size_t next = end + 1;
    if (block[end] == '\r' && next < block.size() && block[next] == '\n') ++next;
    if (line.empty()) throw FormatError("CSV checkpoint block contains a blank row");
    bool missing = false;
    if (writerFormPossible &&
        writerForm.accepts(line, block.data() + block.size(), columns, missing)) {
      ++counts.rows;
      if (missing) ++counts.missingRows;
    } else {
      checkRow(line, schemaVersion, columns, fields, scratch, counts);
    }
    anyLine = true;
    start = next;
  }
  if (!anyLine) throw FormatError("CSV checkpoint block contains no rows");
  return counts;
}

namespace {

// ---- Recovery -----------------------------------------------------------------------------

// Why the blocks after the trusted prefix were not trusted.
constexpr std::string_view kBlockUnreadable = "checkpoint block could not be read in full";
constexpr std::string_view kBlockCrcMismatch = "checkpoint block CRC-32 does not match";
constexpr std::string_view kFileCrcMismatch = "checkpoint file CRC-32 does not match";
constexpr std::string_view kBlockMalformedPrefix = "checkpoint block is malformed: ";
constexpr std::string_view kBlockCountsDisagree =
    "checkpoint row or missing-sample counts disagree with the block's rows";

std::uint64_t currentLength(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) throw FileSystemError("Cannot read file", file, error.value());
  return size;
}

bool existsOrUnknown(const fs::path& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  return exists || error;  // a name that cannot be checked is not taken either
}

// The journal of a partial CSV read once: its accepted lines, or why there are none to read.
struct JournalPrefix {
  EegCsvCheckpointPrefix prefix;
  std::uint64_t csvLength = 0;
};

JournalPrefix readJournalPrefix(const fs::path& partial) {
  const fs::path journal = eegCsvCheckpointJournalFile(partial);
  JournalPrefix result;
  if (!existsOrUnknown(partial)) {
    result.prefix.reason = "partial CSV does not exist";
  } else if (!existsOrUnknown(journal)) {
    result.prefix.reason = "checkpoint sidecar is missing";
  } else if (currentLength(journal) > kEegCsvCheckpointJournalMaxBytes) {
    result.prefix.reason = "checkpoint sidecar exceeds the safety limit";
  } else {
    result.csvLength = currentLength(partial);
    result.prefix = readEegCsvCheckpointPrefix(journal, result.csvLength);
  }
  return result;
}

// Walks the blocks a journal vouches for, in order, up to the first one that cannot be trusted:
// its bytes must be readable in full, match the block's CRC-32 and continue the file's CRC-32 to
// the journal's value (so the header and every earlier block are what the journal described),
// be whole rows of the journal's schema layout, and hold the rows and inserted rows the journal
// counts for it. Inspection and recovery share it, so what an inspection counts is what a
// recovery writes. Each trusted piece (the header first) goes to a sink; inspection has none.
class TrustedBlockScan {
 public:
  using Sink = std::function<void(std::string_view)>;

  TrustedBlockScan(const fs::path& partial, std::vector<EegCsvCheckpointRecord> records)
      : records_(std::move(records)), input_(partial) {}

  // Everything before the first block, fed to the running CRC.
  void header(const Sink& sink) {
    std::uint64_t left = records_.empty() ? 0 : static_cast<std::uint64_t>(records_[0].startOffset);
    buffer_.resize(kHeaderReadBytes);
    while (left > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kHeaderReadBytes));
      const std::size_t got = input_.read(buffer_.data(), want);
      if (got == 0) throw EegCsvRecoveryException("partial CSV header is truncated");
      const std::string_view piece(buffer_.data(), got);
      runningCrc_.add(piece);
      if (sink) sink(piece);
      left -= got;
    }
  }

  // Checks blocks until about maxBytes of them are trusted; false once the scan has ended,
  // at the end of the journal or at a block that is not trusted (reason() says which).
  bool advance(const Sink& sink, std::size_t maxBytes) {
    std::size_t scanned = 0;
    while (!finished_ && scanned < maxBytes) {
      if (next_ >= records_.size()) {
        finished_ = true;
        break;
      }
      const auto& record = records_[next_];
      if (const auto distrust = check(record)) {
        reason_ = std::string(*distrust);
        finished_ = true;
        break;
      }
      if (sink) sink(block_);
      scanned += block_.size();
      ++next_;
    }
    return !finished_;
  }

  // Why the scan stopped before the journal's end; nullopt when every block was trusted.
  const std::optional<std::string>& reason() const { return reason_; }
  std::int64_t trustedBlocks() const { return static_cast<std::int64_t>(next_); }
  std::int64_t rows() const { return rows_; }
  std::int64_t missingRows() const { return missingRows_; }
  std::int64_t realRows() const { return rows_ - missingRows_; }
  // The last trusted block's journal values; 0 before any.
  std::uint32_t lastFileCrc() const { return next_ == 0 ? 0 : records_[next_ - 1].fileCrc32; }
  std::int64_t lastEndOffset() const { return next_ == 0 ? 0 : records_[next_ - 1].endOffset; }

  void close() noexcept { input_.close(); }

 private:
  // Reads the record's block into block_; the reason it is not trusted, or nullopt.
  std::optional<std::string> check(const EegCsvCheckpointRecord& record) {
    const std::int64_t length = record.endOffset - record.startOffset;
    if (length < 1 || length > kMaximumBlockBytes) return std::string(kBlockUnreadable);
    block_.resize(static_cast<std::size_t>(length));
    input_.seek(static_cast<std::uint64_t>(record.startOffset));
    if (input_.read(block_.data(), block_.size()) != block_.size())
      return std::string(kBlockUnreadable);
    const std::uint32_t blockCrc = crc32Of(block_);
    if (blockCrc != record.blockCrc32) return std::string(kBlockCrcMismatch);
    Crc32Accumulator continued = runningCrc_;
    continued.addKnown(blockCrc, block_.size());
    if (continued.value() != record.fileCrc32) return std::string(kFileCrcMismatch);
    EegCsvBlockCounts counts;
    try {
      counts = inspectEegCsvBlock(block_, record.schemaVersion);
    } catch (const FormatError& error) {
      return std::string(kBlockMalformedPrefix) + error.text();
    }
    // From schema 6 on, inserted rows carry interpolated values, so only the journal knows them;
    // before, they are the all-"NaN" rows, which the journal must count alike (version 1 journals
    // count no inserted rows at all).
    const std::int64_t missing =
        record.schemaVersion >= 6 ? record.missingSampleCount : counts.missingRows;
    const bool missingAgrees = record.schemaVersion < 2 || record.schemaVersion >= 6 ||
                               record.missingSampleCount == counts.missingRows;
    if (record.rowCount != counts.rows || !missingAgrees || missing > counts.rows)
      return std::string(kBlockCountsDisagree);
    runningCrc_ = continued;
    rows_ += counts.rows;
    missingRows_ += missing;
    return std::nullopt;
  }

  std::vector<EegCsvCheckpointRecord> records_;
  InputFile input_;
  std::string buffer_;
  std::string block_;  // the block being checked
  Crc32Accumulator runningCrc_;
  std::size_t next_ = 0;  // records checked and trusted
  bool finished_ = false;
  std::optional<std::string> reason_;
  std::int64_t rows_ = 0;
  std::int64_t missingRows_ = 0;
};

// A recovered name must be a plain file name: no folder may be reached through it.
std::string validatedRecoveredBaseName(std::string_view name) {
  std::string text(trimUnicodeSpace(name));
  if (text.size() >= 4 && lowerAscii(text.substr(text.size() - 4)) == ".csv")
    text.resize(text.size() - 4);
  if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\") != std::string::npos)
    throw ArgumentError("recoveredBaseName", "must be a plain file name");
  return text;
}

// Whether a name is taken; a name that cannot be checked fails the search rather than being
// skipped, so an unreadable folder cannot make the search run forever.
bool isTaken(const fs::path& path) {
  return fileSystem().exists(path);
}

// The output of a recovery that was cut short (a crash or a power cut before its rename): a
// ".partial" without a journal or side file beside it, which no writer leaves.
bool isInterruptedRecoveryOutput(const fs::path& output) {
  return !isTaken(eegCsvCheckpointJournalFile(output)) &&
         !isTaken(eegCsvSessionSidecarFile(output));
}

// With removeLeftovers, the output of an interrupted earlier recovery is removed and its name
// used again, so that repeating a recovery cut short leaves no stray files.
fs::path availableTarget(const fs::path& partial, bool removeLeftovers) {
  const std::string fileName = utf8Text(partial.filename());
  const std::string name = validatedRecoveredBaseName(
      fileName.substr(0, fileName.size() - kPartialSuffix.size()) + "_recovered");
  const fs::path folder = partial.parent_path();
  for (long long number = 1;; ++number) {
    const std::string candidate =
        number == 1 ? name + ".csv" : name + "_" + std::to_string(number) + ".csv";
    fs::path target = folder / fs::path(std::u8string(candidate.begin(), candidate.end()));
    if (isTaken(target)) continue;
    const fs::path output = withSuffix(target, ".partial");
    if (!isTaken(output)) return target;
    if (removeLeftovers && isInterruptedRecoveryOutput(output)) {
      fileSystem().remove(output);
      return target;
    }
  }
}

// One recovery, step by step. Every step runs on the I/O executor (or in the caller for the
// synchronous form), never two at once. The journal is read once and every block once: the scan
// that decides which blocks to trust hands them straight to the output.
class CsvRecoveryRun {
 public:
  explicit CsvRecoveryRun(fs::path partial) : partial_(std::move(partial)) {}

  // Everything before the first file is created; failures pass to the caller as they are.
  void prepare() {
    if (!lowerAscii(utf8Text(partial_)).ends_with(kPartialSuffix))
      throw EegCsvRecoveryException("only a .csv.partial recording can be recovered");
    JournalPrefix journal = readJournalPrefix(partial_);
    auto& records = journal.prefix.records;
    if (records.empty() || records.back().totalSampleCount < 1 || records.back().endOffset < 1)
      throw EegCsvRecoveryException("the partial CSV has no checkpointed sample blocks",
                                    journal.prefix.reason);
    target_ = availableTarget(partial_, true);
    output_ = withSuffix(target_, ".partial");
    records_ = std::move(records);
  }

  void open() {
    // The side file is read before the output exists: one that cannot be read fails the
    // recovery without leaving anything behind.
    sidecar_ = readEegCsvSessionSidecarSync(partial_);
    scan_ = std::make_unique<TrustedBlockScan>(partial_, std::move(records_));
    for (int attempt = 1;; ++attempt) {
      try {
        out_ = OutputFile(output_, OutputFile::Mode::createNew);
        break;
      } catch (const FileSystemError& error) {
        // A name taken since it was chosen is never written over: the next free one is used.
        if (error.osErrno() != EEXIST || attempt >= kCreateAttempts) throw;
        target_ = availableTarget(partial_, false);
        output_ = withSuffix(target_, ".partial");
      }
    }
    outputCreated_ = true;
    scan_->header(writeTo());
  }

  // Copies trusted blocks until about a job's worth of bytes is done; false once no block is
  // left to try.
  bool copyBlocks() { return scan_->advance(writeTo(), kBytesPerRecoveryJob); }

  fs::path finish(UtcTime recoveredAt) {
    if (scan_->trustedBlocks() == 0 || scan_->realRows() < 1)
      throw EegCsvRecoveryException("no CSV block passed CRC validation");
    Json diagnostics = Json::object();
    diagnostics["state"] = "recovered";
    diagnostics["writtenSampleCount"] = scan_->realRows();
    diagnostics["writtenReceivedSampleCount"] = scan_->realRows();
    diagnostics["writtenRowCount"] = scan_->rows();
    diagnostics["insertedMissingSampleCount"] = scan_->missingRows();
    diagnostics["writtenBlockCount"] = scan_->trustedBlocks();
    diagnostics["writtenByteCount"] = scan_->lastEndOffset();
    diagnostics["droppedSampleCount"] = 0;
    Json summary = Json::object();
    summary["state"] = "recoveredWithPotentialLoss";
    summary["recoveredAtUtc"] = isoUtcStandard(recoveredAt);
    summary["sourceFileName"] = utf8Text(partial_.filename());
    summary["knownDataLoss"] = true;
    summary["notice"] = "Only fully checkpointed, CRC-valid CSV blocks were kept.";
    summary["dataCrc32"] = hex32(scan_->lastFileCrc());
    summary["writerDiagnostics"] = std::move(diagnostics);

    if (!sidecar_) out_.write("# session_summary_json=" + toCompactJson(summary) + "\n");
    out_.flush();
    out_.close();
    scan_->close();
    if (sidecar_) {
      writeEegCsvSessionSidecarSync(target_, sidecar_->metadata, {.summary = summary});
      targetSidecarWritten_ = true;
    }
    renameDurably(output_, target_);
    renamed_ = true;
    return target_;
  }

  // After a failure: nothing of the attempt stays on disk. Never throws.
  void discard() noexcept {
    try {
      if (scan_) scan_->close();
      if (out_.isOpen()) out_.close();
    } catch (...) {
    }
    auto removeQuietly = [](const fs::path& path) {
      try {
        fileSystem().remove(path);
      } catch (...) {
      }
    };
    if (outputCreated_ && !renamed_) removeQuietly(output_);
    if (targetSidecarWritten_ && !renamed_) removeQuietly(eegCsvSessionSidecarFile(target_));
  }

 private:
  TrustedBlockScan::Sink writeTo() {
    return [this](std::string_view bytes) { out_.write(bytes); };
  }

  fs::path partial_;
  fs::path target_;
  fs::path output_;  // target + ".partial", renamed to the target at the end
  std::vector<EegCsvCheckpointRecord> records_;
  std::optional<EegCsvSessionSidecar> sidecar_;
  std::unique_ptr<TrustedBlockScan> scan_;
  OutputFile out_;
  bool outputCreated_ = false;
  bool targetSidecarWritten_ = false;
  bool renamed_ = false;
};

// One inspection, step by step like a recovery, without any output.
class CsvInspection {
 public:
  explicit CsvInspection(const fs::path& partial) {
    candidate_.partialFile = partial;
    candidate_.checkpointFile = eegCsvCheckpointJournalFile(partial);
  }

  void start() {
    JournalPrefix journal = readJournalPrefix(candidate_.partialFile);
    journalReason_ = std::move(journal.prefix.reason);
    if (journal.prefix.records.empty()) return;
    scan_ = std::make_unique<TrustedBlockScan>(candidate_.partialFile,
                                               std::move(journal.prefix.records));
    try {
      scan_->header({});
    } catch (const EegCsvRecoveryException& error) {
      // The partial shrank after its length was taken: nothing of it can be trusted.
      headerReason_ = error.message();
      scan_.reset();
    }
  }

  // False once the inspection is complete.
  bool step() { return scan_ && scan_->advance({}, kBytesPerRecoveryJob); }

  EegCsvRecoveryCandidate candidate() {
    EegCsvRecoveryCandidate candidate = candidate_;
    candidate.reason = headerReason_ ? headerReason_ : journalReason_;
    if (scan_) {
      candidate.checkpointCount = scan_->trustedBlocks();
      candidate.totalSampleCount = scan_->realRows();
      candidate.validByteLength = scan_->lastEndOffset();
      if (scan_->reason()) candidate.reason = scan_->reason();
      scan_->close();
    }
    return candidate;
  }

 private:
  EegCsvRecoveryCandidate candidate_;
  std::unique_ptr<TrustedBlockScan> scan_;
  std::optional<std::string> journalReason_;
  std::optional<std::string> headerReason_;
};

std::exception_ptr asRecoveryFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EegCsvRecoveryException&) {
    return error;
  } catch (...) {
    return std::make_exception_ptr(
        EegCsvRecoveryException("CSV recovery failed", errorText(error), error));
  }
}

}  // namespace

EegCsvRecoveryCandidate EegStreamingCsvRecovery::inspectQuickSync(const fs::path& partialFile) {
  CsvInspection inspection(partialFile);
  inspection.start();
  while (inspection.step()) {
  }
  return inspection.candidate();
}

fs::path EegStreamingCsvRecovery::recoverSync(const EegCsvRecoveryCandidate& candidate,
                                              UtcTime recoveredAt) {
  CsvRecoveryRun run(candidate.partialFile);
  run.prepare();
  try {
    run.open();
    while (run.copyBlocks()) {
    }
    return run.finish(recoveredAt);
  } catch (...) {
    run.discard();
    std::rethrow_exception(asRecoveryFailure(std::current_exception()));
  }
}

namespace {

// Each step's future is named before it is awaited: a lambda temporary inside a co_await
// expression is destroyed twice by g++ 12, which released the run while it was still in use.
Future<EegCsvRecoveryCandidate> runInspection(std::shared_ptr<CsvInspection> inspection) {
  Future<void> started = runOffLoop(Executors::io(), [inspection] { inspection->start(); });
  co_await started;
  for (bool more = true; more;) {
    Future<bool> stepped = runOffLoop(Executors::io(), [inspection] { return inspection->step(); });
    more = co_await stepped;
  }
  co_return inspection->candidate();
}

Future<fs::path> runRecovery(std::shared_ptr<CsvRecoveryRun> run) {
  Future<void> prepared = runOffLoop(Executors::io(), [run] { run->prepare(); });
  co_await prepared;
  std::exception_ptr failure;
  fs::path target;
  try {
    Future<void> opened = runOffLoop(Executors::io(), [run] { run->open(); });
    co_await opened;
    for (bool more = true; more;) {
      Future<bool> copied = runOffLoop(Executors::io(), [run] { return run->copyBlocks(); });
      more = co_await copied;
    }
    const UtcTime now = EventLoop::current().utcNow();
    Future<fs::path> finished =
        runOffLoop(Executors::io(), [run, now] { return run->finish(now); });
    target = co_await finished;
  } catch (...) {
    failure = asRecoveryFailure(std::current_exception());
  }
  if (!failure) co_return target;
  Future<void> discarded = runOffLoop(Executors::io(), [run] { run->discard(); });
  co_await discarded;
  std::rethrow_exception(failure);
}

}  // namespace

Future<EegCsvRecoveryCandidate> EegStreamingCsvRecovery::inspectQuick(fs::path partialFile) {
  return runInspection(std::make_shared<CsvInspection>(partialFile));
}

Future<fs::path> EegStreamingCsvRecovery::recover(EegCsvRecoveryCandidate candidate) {
  return runRecovery(std::make_shared<CsvRecoveryRun>(std::move(candidate.partialFile)));
}

}  // namespace sm
