#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"

#include <cmath>
#include <cstdlib>

#include "core/number_text.h"

namespace sm {

std::string formatEegElapsedMilliseconds(std::int64_t elapsedMicroseconds) {
  const std::int64_t whole = elapsedMicroseconds / 1000;
  const std::int64_t fraction = elapsedMicroseconds % 1000;
  if (fraction == 0) return std::to_string(whole);
  // Integer arithmetic keeps every value exact; the sign is carried separately so that -4
  // microseconds read "-0.004".
  std::string text = elapsedMicroseconds < 0 ? "-" : "";
  text += std::to_string(std::llabs(whole));
  text += '.';
  const auto digits = static_cast<int>(std::llabs(fraction));
  text += static_cast<char>('0' + digits / 100);
  text += static_cast<char>('0' + digits / 10 % 10);
  text += static_cast<char>('0' + digits % 10);
  while (text.back() == '0') text.pop_back();
  return text;
}

std::string formatEegCsvChannelValue(double microvolts) { return formatFixed(microvolts, 9); }

void appendEegCsvImuFields(std::string& out, const EegCsvImuRowValue& value) {
  static constexpr int kDecimals[8] = {6, 6, 6, 4, 4, 4, 2, 3};
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += ',';
    out += formatFixed(value[i], kDecimals[i]);
  }
}

std::string eegCsvMarkerField(const std::vector<std::string>& labels) {
  if (labels.empty()) return {};
  std::string joined = labels.front();
  for (std::size_t i = 1; i < labels.size(); ++i) {
    joined += " | ";
    joined += labels[i];
  }
  if (joined.find_first_of(",\"\n") == std::string::npos) return joined;
  std::string quoted = "\"";
  for (char c : joined) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Byte length of the white-space character that starts at `at`, 0 when there is none: ASCII
// white space, and the Unicode spaces that editors and keyboards commonly produce (no-break
// space, the U+2000 block, line and paragraph separators, ideographic space, BOM).
std::size_t whiteSpaceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  const std::size_t left = text.size() - at;
  if (c == 0xC2 && left >= 2 && byte(at + 1) == 0xA0) return 2;
  if (left >= 3) {
    const unsigned char b1 = byte(at + 1);
    const unsigned char b2 = byte(at + 2);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    if (c == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
  }
  return 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    const std::size_t n = whiteSpaceLength(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // From the back: find the last non-space character by scanning forward once.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = whiteSpaceLength(text, i);
    if (n == 0) {
      ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return text.substr(0, end);
}

}  // namespace

std::string eegCsvSingleLineLabel(std::string_view label) {
  const std::string_view trimmed = trimWhiteSpace(label);
  std::string joined;
  joined.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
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
    std::size_t n = whiteSpaceLength(joined, i);
    if (n == 0) {
      result += joined[i++];
      continue;
    }
    while (n > 0) {
      i += n;
      n = i < joined.size() ? whiteSpaceLength(joined, i) : 0;
    }
    result += ' ';
  }
  return result;
}

Json eegCsvImuColumnMetadata(bool imuExpected, double imuSampleRateHz) {
  Json json = Json::object();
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
      "acc_mag_mg: |a - g| in mg, g a low-pass gravity estimate (motion.config.gravityLowPassAlpha), "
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
