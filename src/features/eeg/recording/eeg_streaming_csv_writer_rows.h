// The text forms of the streaming EEG CSV's rows: the header line, elapsed milliseconds, channel
// and IMU values, the marker field, and the "csvImu" metadata that describes the IMU columns.
//
// A row is 19 fields separated by ",", ended by "\n" alone: timestamp_utc (six fraction digits),
// elapsed_ms, ch1_uv .. ch8_uv (nine decimals), the eight IMU columns (or eight empty fields),
// event_marker (labels joined by " | ", quoted when needed). Readers of the file, the band-power
// writer and the raw-to-CSV export rely on these exact forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/number_text.h"

namespace sm {

inline constexpr std::string_view kEegCsvHeaderLine =
    "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_uv,ch8_uv,"
    "acc_x_g,acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_marker";

// The IMU part of a row without an IMU value: eight empty fields.
inline constexpr std::string_view eegCsvEmptyImuFields = ",,,,,,,,";

// "4" for 4000 microseconds, "4.5" for 4500, "0.004" for 4: whole milliseconds as an integer,
// otherwise up to three decimals without trailing zeros.
std::string formatEegElapsedMilliseconds(std::int64_t elapsedMicroseconds);
// The same text appended to out.
void appendEegElapsedMilliseconds(std::string& out, std::int64_t elapsedMicroseconds);
// The most the elapsed text can take: a sign, 16 digits of whole milliseconds, the point and three
// decimals.
inline constexpr std::size_t kEegElapsedMillisecondsMaxLength = 24;
// The same text written at `at` (kEegElapsedMillisecondsMaxLength bytes of room); returns its
// end.
char* putEegElapsedMilliseconds(char* at, std::int64_t elapsedMicroseconds);

inline constexpr int kEegCsvChannelDecimals = 9;

// Nine decimals; "NaN", "Infinity", "-Infinity"; the exponent form from 1e21 in magnitude.
std::string formatEegCsvChannelValue(double microvolts);
// The same text appended to out.
void appendEegCsvChannelValue(std::string& out, double microvolts);

// The eight IMU column values of one row, in column order: acceleration x, y, z (g), angular
// rate x, y, z (deg/s), acceleration magnitude (milli-g), angular-rate magnitude (deg/s).
using EegCsvImuRowValue = std::array<double, 8>;

// "," followed by the eight values with 6, 6, 6, 4, 4, 4, 2 and 3 decimals.
void appendEegCsvImuFields(std::string& out, const EegCsvImuRowValue& value);
// The room putEegCsvImuFields may need.
inline constexpr std::size_t kEegCsvImuFieldsMaxLength = 8 * (1 + kFixedTextRoom);
// The same text written at `at` (kEegCsvImuFieldsMaxLength bytes of room); returns its end.
char* putEegCsvImuFields(char* at, const EegCsvImuRowValue& value);

// The labels joined by " | "; quoted with inner quotes doubled when the text holds ",", a double
// quote or a line feed; empty without labels.
std::string eegCsvMarkerField(const std::vector<std::string>& labels);
// The same text appended to out.
void appendEegCsvMarkerField(std::string& out, const std::vector<std::string>& labels);

// A marker label made fit for one CSV field: trimmed, each run of line breaks replaced by " / ",
// then each run of white space by one space.
std::string eegCsvSingleLineLabel(std::string_view label);

// The "csvImu" metadata of a CSV file (side file and converted recordings).
Json eegCsvImuColumnMetadata(bool imuExpected, double imuSampleRateHz);

}  // namespace sm
