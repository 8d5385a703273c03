/*
 * Builds the text of the CSV columns, each form written once: put functions fill a caller's buffer
 * and return its end, append functions add to a string, and the format functions wrap the
 * appending ones. Marker text has two steps of its own, one that flattens a single label and one
 * that joins labels into a field and quotes it. Nothing here keeps state between calls, so the
 * functions can be used in any order.
 */
#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/number_text.h"
#include "core/unicode_space.h"

namespace sm {

std::string formatEegElapsedMilliseconds(std::int64_t elapsedMicroseconds) {
  std::string text;
  appendEegElapsedMilliseconds(text, elapsedMicroseconds);
  return text;
}

void appendEegElapsedMilliseconds(std::string& out, std::int64_t elapsedMicroseconds) {
  char buffer[kEegElapsedMillisecondsMaxLength];
  // The buffer is not null-terminated; the returned end bounds what is appended.
  out.append(buffer, putEegElapsedMilliseconds(buffer, elapsedMicroseconds));
}

char* putEegElapsedMilliseconds(char* at, std::int64_t elapsedMicroseconds) {
  char* const limit = at + kEegElapsedMillisecondsMaxLength;
  // Division truncates toward zero, so both parts carry the sign of the input: -1500 gives -1 and
  // -500, which reads "-1.5".
  const std::int64_t whole = elapsedMicroseconds / 1000;
  const std::int64_t fraction = elapsedMicroseconds % 1000;
  if (fraction == 0) return std::to_chars(at, limit, whole).ptr;
  // Integer arithmetic keeps every value exact; the sign is carried separately so that -4
  // microseconds read "-0.004".
  if (elapsedMicroseconds < 0) *at++ = '-';
  at = std::to_chars(at, limit, static_cast<std::uint64_t>(std::llabs(whole))).ptr;
  *at++ = '.';
  // The fraction is padded to three digits and then stripped of zeros: 4500 gives "4.500", then
  // "4.5". It is not zero here, so the stripping stops at a digit and cannot reach the point.
  const auto digits = static_cast<int>(std::llabs(fraction));
  *at++ = static_cast<char>('0' + digits / 100);
  *at++ = static_cast<char>('0' + digits / 10 % 10);
  *at++ = static_cast<char>('0' + digits % 10);
  while (at[-1] == '0') --at;
  return at;
}

std::string formatEegCsvChannelValue(double microvolts) {
  return formatFixed(microvolts, kEegCsvChannelDecimals);
}

void appendEegCsvChannelValue(std::string& out, double microvolts) {
  appendFixed(out, microvolts, kEegCsvChannelDecimals);
}

void appendEegCsvImuFields(std::string& out, const EegCsvImuRowValue& value) {
  char buffer[kEegCsvImuFieldsMaxLength];
  out.append(buffer, putEegCsvImuFields(buffer, value));
}

char* putEegCsvImuFields(char* at, const EegCsvImuRowValue& value) {
  // One entry per column in the order of EegCsvImuRowValue; the loop runs over the value's size,
  // so both must keep the same length.
  static constexpr int kDecimals[8] = {6, 6, 6, 4, 4, 4, 2, 3};
  for (std::size_t i = 0; i < value.size(); ++i) {
    *at++ = ',';
    // Each value brings its own leading comma, as in eegCsvEmptyImuFields, so a row has the same
    // number of fields with or without IMU values.
    at = putFixed(at, value[i], kDecimals[i]);
  }
  return at;
}

std::string eegCsvMarkerField(const std::vector<std::string>& labels) {
  std::string field;
  appendEegCsvMarkerField(field, labels);
  return field;
}

void appendEegCsvMarkerField(std::string& out, const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  std::string joined = labels.front();
  for (std::size_t i = 1; i < labels.size(); ++i) {
    joined += " | ";
    joined += labels[i];
  }
  // Quoting is decided on the joined text, because all labels share one field: the labels a and
  // b,c become "a | b,c" inside a single pair of quotes.
  if (joined.find_first_of(",\"\n") == std::string::npos) {
    out += joined;
    return;
  }
  out += '"';
  for (char c : joined) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

namespace {

bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

std::string eegCsvSingleLineLabel(std::string_view label) {
  const std::string_view trimmed = trimUnicodeSpace(label);
  std::string joined;
  joined.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    // A whole run of breaks yields one " / ", so "\r\n" does not count twice. Trimming came first,
    // which keeps a separator from appearing at either end.
    if (isLineBreak(trimmed[i])) {
      while (i < trimmed.size() && isLineBreak(trimmed[i])) ++i;
      joined += " / ";
    } else {
      joined += trimmed[i++];
    }
  }
  std::string result;
  result.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
    // The length is in bytes, as a space may take several, and 0 means no space starts here. This
    // pass runs second so that it also merges the blanks around an inserted separator: "a \n b"
    // becomes "a  /  b" and then "a / b".
    std::size_t n = unicodeSpaceLength(joined, i);
    if (n == 0) {
      result += joined[i++];
      continue;
    }
    while (n > 0) {
      i += n;
      n = i < joined.size() ? unicodeSpaceLength(joined, i) : 0;
    }
    result += ' ';
  }
  return result;
}

Json eegCsvImuColumnMetadata(bool imuExpected, double imuSampleRateHz) {
  Json json = Json::object();
  // These names repeat the IMU part of kEegCsvHeaderLine in the same order and must change
  // together with it.
  json["columns"] = Json::array({"acc_x_g", "acc_y_g", "acc_z_g", "gyro_x_dps", "gyro_y_dps",
                                 "gyro_z_dps", "acc_mag_mg", "gyro_mag_dps"});
  json["expected"] = imuExpected;
  json["sampleRateHz"] = imuSampleRateHz;
  json["placement"] =
      "each IMU sample is written on the EEG row whose device sample index is nearest to its "
      "aligned EEG position (firmware README section 9); rows between two samples carry the "
      "linear interpolation of the two; rows after the last sample repeat it; rows before the "
      "first sample repeat the first sample; the columns sit between ch8_uv and event_marker";
  json["fill"] = "linear-interpolation";
  json["accelUnit"] = "g";
  json["gyroUnit"] = "deg/s";
  json["accelMagnitude"] =
      "acc_mag_mg: |a - g| in mg, g a low-pass gravity estimate "
      "(motion.config.gravityLowPassAlpha), "
      "moving average over motion.config.smoothingSamples samples; the motion metric";
  json["gyroMagnitude"] =
      "gyro_mag_dps: |omega| in deg/s, moving average over motion.config.smoothingSamples samples";
  json["magnitudeReset"] =
      "after an IMU discontinuity or restart the gravity estimate and the averages start over";
  json["axes"] =
      "sensor axes of the LSM6DS3TR-C on the XIAO module; the orientation relative to the head is "
      "not calibrated";
  return json;
}

}  // namespace sm
