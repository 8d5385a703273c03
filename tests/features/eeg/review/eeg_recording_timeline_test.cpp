#include "features/eeg/review/eeg_recording_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/number_text.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

const std::string kSchema10Header =
    "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_uv,ch8_uv,acc_x_g,"
    "acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_marker";
const std::string kOldHeader = "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,event_marker";

// A schema-10 row at row position k (4 ms apart): channel c alternates between +(c+1) and -(c+1),
// so every full second has a standard deviation of c+1 on channel c.
std::string row(int k, const std::string& marker = "", const std::string& channels = "") {
  std::string text = "2026-03-01T09:15:02.000000Z," + std::to_string(k * 4);
  if (!channels.empty()) {
    text += channels;
  } else {
    for (int c = 0; c < 8; ++c) text += "," + formatReal((k % 2 == 0 ? 1 : -1) * (c + 1.0));
  }
  return text + ",,,,,,,,," + marker;
}

std::string oldRow(int k, const std::string& values, const std::string& marker = "") {
  return "2026-03-01T09:15:02.000000Z," + std::to_string(k * 4) + "," + values + "," + marker;
}

std::vector<std::string> schema10Lines(int rows) {
  std::vector<std::string> lines{"# sample_rate=250;", kSchema10Header};
  for (int k = 0; k < rows; ++k) lines.push_back(row(k));
  return lines;
}

const EegTimelineSidecarFacts kSchema10{.csvSchemaVersion = 10};

std::string formatErrorOf(const std::vector<std::string>& lines,
                          const EegTimelineSidecarFacts& facts = {}) {
  try {
    EegRecordingTimelineScanner::scanLines(lines, facts);
  } catch (const Error& error) {
    return error.text();
  }
  return "no error";
}

TEST(EegRecordingTimelineTest, TenSecondsAt250HzGiveTenFullBins) {
  const auto timeline = EegRecordingTimelineScanner::scanLines(schema10Lines(2500), kSchema10);
  EXPECT_EQ(timeline.csvSchemaVersion, 10);
  EXPECT_EQ(timeline.rowCount, 2500);
  EXPECT_EQ(timeline.sampleCount, 2500);
  EXPECT_EQ(timeline.missingSampleCount, 0);
  EXPECT_EQ(timeline.durationMilliseconds, 10000);
  ASSERT_EQ(timeline.coverage.size(), 10u);
  ASSERT_EQ(timeline.amplitudes.size(), 10u);
  for (std::size_t m = 0; m < 10; ++m) {
    EXPECT_DOUBLE_EQ(timeline.coverage[m], 1.0) << m;
    ASSERT_TRUE(timeline.amplitudes[m].has_value());
    EXPECT_NEAR(*timeline.amplitudes[m], 4.5, 1e-9) << m;  // mean of 1..8
  }
  EXPECT_TRUE(timeline.gapSpans.empty());
  EXPECT_EQ(timeline.motionFraction(), 0.0);
}

TEST(EegRecordingTimelineTest, GapLabelsCountFromSchemaSixOnAndNaNRowsAlways) {
  // Rows 100..149 are interpolated (finite) behind SYSTEM_DATA_GAP; row 150 resumes. Rows
  // 300..309 hold NaN in the first channel.
  const auto lines = [](std::int64_t schema) {
    std::vector<std::string> out{"# sermelique_eeg_csv=" + std::to_string(schema), kSchema10Header};
    for (int k = 0; k < 500; ++k) {
      std::string marker = k == 100 ? "SYSTEM_DATA_GAP" : k == 150 ? "SYSTEM_DATA_RESUME" : "";
      out.push_back(k >= 300 && k < 310 ? row(k, "", ",NaN,1,1,1,1,1,1,1") : row(k, marker));
    }
    return out;
  };
  struct Case {
    std::int64_t schema;
    std::int64_t missing;
    std::vector<EegTimelineSpan> gaps;
  };
  const Case cases[] = {
      {10, 60, {{400, 600}, {1200, 1240}}},
      {6, 60, {{400, 600}, {1200, 1240}}},
      {5, 10, {{1200, 1240}}},
  };
  for (const auto& c : cases) {
    const auto timeline = EegRecordingTimelineScanner::scanLines(lines(c.schema));
    EXPECT_EQ(timeline.csvSchemaVersion, c.schema);
    EXPECT_EQ(timeline.missingSampleCount, c.missing) << c.schema;
    EXPECT_EQ(timeline.sampleCount, 500 - c.missing) << c.schema;
    EXPECT_EQ(timeline.gapSpans, c.gaps) << c.schema;
  }
}

TEST(EegRecordingTimelineTest, MarkersMotionAndOpenSpansAtTheEnd) {
  std::vector<std::string> lines{kOldHeader};
  lines.push_back(oldRow(0, "1,2", "\"task, part 1 | SYSTEM_RECONNECT\""));
  lines.push_back(oldRow(1, "1,2", "MOTION_START (approximate)"));
  lines.push_back(oldRow(2, "1,2", "MOTION_START | note"));  // a second start keeps the first
  lines.push_back(oldRow(3, "1,2", "MOTION_END"));
  lines.push_back(oldRow(4, "1,2", "MOTION_END"));  // nothing open: nothing happens
  lines.push_back(oldRow(5, "NaN,NaN", "MOTION_START"));
  lines.push_back(oldRow(6, "1,\"2\"", "\"say \"\"hi\"\"\""));
  lines.push_back(oldRow(7, "1,", ""));  // a missing channel field: gap, open to the end
  lines.emplace_back("t,abc,1,2,");      // elapsed does not parse: ignored
  const auto timeline = EegRecordingTimelineScanner::scanLines(lines);
  EXPECT_EQ(timeline.csvSchemaVersion, 0);
  EXPECT_EQ(timeline.rowCount, 8);
  EXPECT_EQ(timeline.durationMilliseconds, 32);
  std::vector<std::string> labels;
  for (const auto& marker : timeline.markers) labels.push_back(marker.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"task, part 1", "note", "say \"hi\""}));
  EXPECT_EQ(timeline.motionSpans, (std::vector<EegTimelineSpan>{{4, 12}, {20, 32}}));
  EXPECT_EQ(timeline.gapSpans, (std::vector<EegTimelineSpan>{{20, 24}, {28, 32}}));
  EXPECT_DOUBLE_EQ(timeline.motionFraction(), 20.0 / 32.0);
  EXPECT_EQ(timeline.missingRowCount(), 2);
}

TEST(EegRecordingTimelineTest, NumbersReadTheSameInEveryWrittenForm) {
  // The writers' fixed decimals and the other forms a number may take must give the same bins.
  const auto timelineOf = [](const std::vector<std::string>& values) {
    std::vector<std::string> lines{kOldHeader};
    for (std::size_t k = 0; k < values.size(); ++k)
      lines.push_back("t," + std::to_string(k * 4) + "," + values[k] + ",0,");
    return EegRecordingTimelineScanner::scanLines(lines);
  };
  const auto plain = timelineOf(
      {"0.100000000", "-12.345678901", "1000", "-0.000000001", "123456789012345678901234"});
  const auto other =
      timelineOf({"1e-1", " -12.345678901 ", "+1000", "-1E-9", "1.23456789012345678901234e23"});
  EXPECT_EQ(plain, other);
  EXPECT_EQ(plain.sampleCount, 5);
}

TEST(EegRecordingTimelineTest, RowsReadOffTheirBytesMatchRowsReadFieldByField) {
  // Plain rows are read straight off their bytes; a row with anything unusual is split into
  // fields. Each variant below sends the same content the other way (or adds what no column
  // reads) and must give the same timeline to the bit.
  const auto lines = [](const std::function<std::string(std::string, bool)>& variant) {
    std::vector<std::string> out{"# sample_rate=250;", kSchema10Header};
    for (int k = 0; k < 1500; ++k) {
      std::string marker;
      if (k == 100) marker = "note one";
      if (k == 200) marker = "SYSTEM_DATA_GAP";
      if (k == 210) marker = "SYSTEM_DATA_RESUME";
      if (k == 400) marker = "MOTION_START | first";
      if (k == 900) marker = "MOTION_END";
      std::string channels;
      for (int c = 0; c < 8; ++c)
        channels += "," + formatFixed((k % 3 - 1) * (c + 0.5) + 1e-9 * k, 9);
      out.push_back(variant(row(k, marker, channels), marker.empty()));
    }
    return out;
  };
  const auto plain = EegRecordingTimelineScanner::scanLines(
      lines([](std::string line, bool) { return line; }), kSchema10);
  ASSERT_EQ(plain.rowCount, 1500);
  ASSERT_EQ(plain.missingSampleCount, 10);
  ASSERT_EQ(plain.markers.size(), 2u);
  ASSERT_EQ(plain.motionSpans.size(), 1u);

  const struct {
    const char* name;
    std::function<std::string(std::string, bool)> variant;
  } kVariants[] = {
      {"quoted timestamp", [](std::string line, bool) { return "\"" + line.insert(27, "\""); }},
      {"elapsed with a leading space", [](std::string line, bool) { return line.insert(28, " "); }},
      {"channel in exponent form",
       [](std::string line, bool) {
         const std::size_t ch1End = line.find(',', line.find(',', 28) + 1);
         return line.insert(ch1End, "e0");
       }},
      {"row ending after the channels",
       [](std::string line, bool noMarker) {
         return noMarker ? line.substr(0, line.size() - 9) : line;
       }},
      {"a column beyond the header", [](std::string line, bool) { return line + ",\"x,y\""; }},
  };
  for (const auto& v : kVariants) {
    EXPECT_EQ(EegRecordingTimelineScanner::scanLines(lines(v.variant), kSchema10), plain) << v.name;
  }
}

TEST(EegRecordingTimelineTest, HeaderOnlyAndLastBinCoverage) {
  const auto empty = EegRecordingTimelineScanner::scanLines(schema10Lines(0), kSchema10);
  EXPECT_EQ(empty.rowCount, 0);
  EXPECT_EQ(empty.durationMilliseconds, 0);
  EXPECT_TRUE(empty.coverage.empty());
  EXPECT_TRUE(empty.amplitudes.empty());

  // 251 rows: the last one at 1000 ms alone in the second bin, which expects one row.
  const auto timeline = EegRecordingTimelineScanner::scanLines(schema10Lines(251), kSchema10);
  EXPECT_EQ(timeline.durationMilliseconds, 1004);
  ASSERT_EQ(timeline.coverage.size(), 2u);
  EXPECT_DOUBLE_EQ(timeline.coverage[1], 1.0);
  EXPECT_NEAR(*timeline.amplitudes[1], 0.0, 1e-12);  // one value per channel: no spread
}

TEST(EegRecordingTimelineTest, SchemaAndRateFromCommentsAndColumns) {
  const EegTimelineSidecarFacts rate500{.metadata = Json{{"scale", {{"sampleRateHz", 500}}}}};
  const EegTimelineSidecarFacts interval2{
      .metadata = Json{{"csvTimeline", {{"sampleIntervalMilliseconds", 2}}}}};
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    EegTimelineSidecarFacts facts;
    std::int64_t schema;
    std::int64_t duration;
  };
  const Case cases[] = {
      {"default rate", {kOldHeader, oldRow(0, "1,2")}, {}, 0, 4},
      {"side-file rate", {kOldHeader, oldRow(0, "1,2")}, rate500, 0, 2},
      {"side-file interval", {kOldHeader, oldRow(0, "1,2")}, interval2, 0, 2},
      {"rate line wins", {"# sample_rate=250;", kOldHeader, oldRow(0, "1,2")}, rate500, 0, 4},
      {"metadata comment after the header",
       {kOldHeader, oldRow(0, "1,2"), "# metadata_json={\"sampleRateHz\":100}"},
       {},
       0,
       10},
      {"version comment", {"# sermelique_eeg_csv=5", kOldHeader}, {}, 5, 0},
      {"version comment not an integer", {"# sermelique_eeg_csv=x", kOldHeader}, kSchema10, 0, 0},
      {"IMU columns", {"elapsed_ms,ch1_uv,acc_mag_mg"}, {}, 7, 0},
  };
  for (const auto& c : cases) {
    const auto timeline = EegRecordingTimelineScanner::scanLines(c.lines, c.facts);
    EXPECT_EQ(timeline.csvSchemaVersion, c.schema) << c.name;
    EXPECT_EQ(timeline.durationMilliseconds, c.duration) << c.name;
  }
}

TEST(EegRecordingTimelineTest, MalformedFilesAreFormatErrors) {
  const std::string outOfRange = "FormatException: CSV elapsed_ms out of range on line 2";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string error;
  };
  const Case cases[] = {
      {"no header", {"# sample_rate=250;", ""}, "FormatException: CSV has no column header"},
      {"no channel column",
       {"elapsed_ms,acc_x_g"},
       "FormatException: CSV header has no elapsed_ms/channel columns"},
      {"no elapsed column",
       {"elapsed,ch1_uv"},
       "FormatException: CSV header has no elapsed_ms/channel columns"},
      {"channel pattern is exact",
       {"elapsed_ms,ch_uv,ch1_uvx,CH1_uv"},
       "FormatException: CSV header has no elapsed_ms/channel columns"},
      {"negative elapsed", {kOldHeader, "t,-1,1,2,"}, outOfRange},
      {"NaN elapsed", {kOldHeader, "t,NaN,1,2,"}, outOfRange},
      {"infinite elapsed", {kOldHeader, "t,Infinity,1,2,"}, outOfRange},
      {"a thousand hours in a small file", {kOldHeader, "t,3600000000,1,2,"}, outOfRange},
      {"beyond every integer", {kOldHeader, "t,1e300,1,2,"}, outOfRange},
  };
  for (const auto& c : cases) EXPECT_EQ(formatErrorOf(c.lines), c.error) << c.name;
  EXPECT_NE(formatErrorOf({"# metadata_json={bad", kOldHeader}).find("FormatException"),
            std::string::npos);
  EXPECT_NE(formatErrorOf({kOldHeader, "# session_summary_json=[1,"}).find("FormatException"),
            std::string::npos);
  // A rounding to -0 is the first millisecond, not a negative one.
  EXPECT_EQ(formatErrorOf({kOldHeader, "t,-0.4,1,2,"}), "no error");
}

TEST(EegRecordingTimelineTest, ElapsedTimeMayRunAheadOnlyAsFarAsTheBytesReadAllow) {
  // A legitimate pause without rows (older layouts) stays well inside the bound; the same
  // jump in a file a hundred times smaller does not.
  std::vector<std::string> lines{kOldHeader};
  for (int k = 0; k < 2000; ++k) lines.push_back(oldRow(k, "1,2"));
  lines.push_back(oldRow(2000 + 250 * 600, "1,2"));  // ten minutes later
  const auto timeline = EegRecordingTimelineScanner::scanLines(lines);
  EXPECT_EQ(timeline.coverage.size(), 609u);
  EXPECT_EQ(timeline.gapSpans.size(), 0u);
  EXPECT_EQ(formatErrorOf({kOldHeader, oldRow(0, "1,2"), oldRow(250 * 600, "1,2")}),
            "FormatException: CSV elapsed_ms out of range on line 3");
}

class EegRecordingTimelineFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Executors::setIo(std::make_shared<InlineExecutor>()); }
  void TearDown() override { Executors::setIo(nullptr); }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path file = dir.path() / name;
    writeFileInPlace(file, bytes);
    return file;
  }

  std::string scanError(const fs::path& file) {
    auto future = EegRecordingTimelineScanner::scan(file);
    loop.runUntilIdle();
    return future.hasError() ? errorText(future.error()) : "no error";
  }

  testing::ManualEventLoop loop;
  testing::TempDir dir;
};

TEST_F(EegRecordingTimelineFileTest, EveryLineEndReadsAsTheSameLinesAcrossSliceBoundaries) {
  // The first line is padded so that a line end falls exactly on the first 1 MiB slice's last
  // byte; the file spans two slices.
  auto lines = schema10Lines(9000);
  lines[0] = "# sample_rate=250;";
  const auto expected = EegRecordingTimelineScanner::scanLines(lines, kSchema10);
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    std::string note = "# note ";
    note.resize((1 << 20) - 1, 'x');
    std::string text = note + end;
    for (const auto& line : lines) text += line + end;
    ASSERT_GT(text.size(), std::size_t{1 << 20} + 100000);
    const fs::path file = write("r.csv", text);
    writeEegCsvSessionSidecarSync(file, Json::object());
    auto future = EegRecordingTimelineScanner::scan(file);
    loop.runUntilIdle();
    ASSERT_TRUE(future.isDone());
    ASSERT_FALSE(future.hasError()) << errorText(future.error());
    EXPECT_EQ(future.value(), expected) << "line end size " << end.size();
  }
}

TEST_F(EegRecordingTimelineFileTest, FilesReadInBlocksMatchTheLinesReadOneByOne) {
  // A file's plain slices are read many lines at a time off their field ends; lines read one by
  // one must give the same timeline to the bit, and the same error on the same line. The rows
  // below span two slices, with a row in an unusual form every few rows.
  const std::vector<std::function<std::string(int, std::string)>> kUnusual = {
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "5."); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "-.5"); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "1e"); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "1.2"); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "+"); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "12345678"); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "90071992547"); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, "x"); },
      [](int, std::string line) { return line.insert(line.find(',', 28) + 1, " "); },
      [](int, std::string line) { return line.insert(line.find(',', 28), ".25"); },
      [](int, std::string line) { return line.insert(line.find(',', 28), "e0"); },
      [](int, std::string line) { return line.insert(28, "0000000"); },
      [](int, std::string line) { return line.substr(0, line.find(',', 40)); },
      [](int, std::string line) { return line + ",\"x,y\""; },
      [](int, std::string line) { return line + "\"a, b\" | MOTION_START"; },
      [](int, std::string line) { return line + "MOTION_END | SYSTEM_DATA_GAP"; },
      [](int, std::string line) { return line + "SYSTEM_DATA_RESUME"; },
      [](int, std::string line) { return "# a note, with commas\n\n" + line; },
      [](int k, std::string) { return "t," + std::to_string(k * 4) + ",-0,0,00,-0.0,.0,0.,9,-9"; },
      [](int k, std::string) { return "t," + std::to_string(k * 4); },
  };
  std::string text;
  std::vector<std::string> lines;
  const auto add = [&](const std::string& line) {
    text += line + "\n";
    std::size_t start = 0;
    for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(line.substr(start, end - start));
    lines.push_back(line.substr(start));
  };
  add("# sample_rate=250;");
  add(kSchema10Header);
  for (int k = 0; k < 12000; ++k) {
    std::string channels;
    for (int c = 0; c < 8; ++c)
      channels += "," + formatFixed((k % 5 - 2) * (c + 0.25) - 1e-9 * (k % 1000), 9 - c % 3);
    // The slice with the accented label is read line by line.
    const std::string plain = row(k, k == 11000 ? "caf\xC3\xA9" : "", channels);
    add(k % 7 == 3 ? kUnusual[static_cast<std::size_t>(k / 7) % kUnusual.size()](k, plain) : plain);
  }
  ASSERT_GT(text.size(), std::size_t{1 << 20} + 100000);
  const auto scanned = [&](const std::string& bytes) {
    const fs::path file = write("blocks.csv", bytes);
    writeEegCsvSessionSidecarSync(file, Json::object());
    return EegRecordingTimelineScanner::scanSync(file);
  };
  const auto expected = EegRecordingTimelineScanner::scanLines(lines, kSchema10);
  ASSERT_GT(expected.markers.size(), 50u);
  ASSERT_GT(expected.motionSpans.size(), 50u);
  EXPECT_EQ(scanned(text), expected);

  // An elapsed time beyond what the bytes allow, in a block and one by one.
  lines.push_back(oldRow(250 * 3600 * 24 * 10, "1,2"));
  const std::string error = formatErrorOf(lines, kSchema10);
  ASSERT_NE(error.find("out of range on line"), std::string::npos);
  const fs::path file = write("far.csv", text + lines.back() + "\n");
  writeEegCsvSessionSidecarSync(file, Json::object());
  EXPECT_EQ(scanError(file), error);
}

TEST_F(EegRecordingTimelineFileTest, RandomRowsReadInBlocksMatchTheLinesReadOneByOne) {
  // Rows of every shape a number may take (any count of digits and decimals, exponents, signs,
  // spaces, lone and second dots), rows short of columns or beyond them, quoted fields and markers,
  // a short row last: read many lines at a time they must give the timeline read line by line, to
  // the bit. Each file spans several slices.
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    const auto pick = [&](int count) { return static_cast<int>(random() % count); };
    const auto digits = [&](int count) {
      std::string text;
      for (int i = 0; i < count; ++i) text += static_cast<char>('0' + pick(10));
      return text;
    };
    const auto number = [&]() -> std::string {
      if (pick(2) == 0)
        return formatFixed(static_cast<double>(pick(2000001)) / 100.0 - 10000.0, pick(17));
      std::string text = pick(3) == 0 ? "-" : "";
      text += digits(pick(20));
      if (pick(3) != 0) text += "." + digits(pick(20));
      switch (pick(10)) {
        case 0:
          return text + "e" + std::to_string(pick(31) - 15);
        case 1:
          return " " + text;
        case 2:
          return text + " ";
        case 3:
          return "+" + text;
        case 4:
          return "";
        case 5:
          return text + ".5";
        default:
          return text;
      }
    };
    const char* const kMarkers[] = {
        "note",   "\"a, b\" | MOTION_START", "MOTION_END", "SYSTEM_DATA_GAP", "SYSTEM_DATA_RESUME",
        "x,\"y\""};
    std::vector<std::string> lines{"# sample_rate=250;", kSchema10Header};
    for (int k = 0; k < 40000; ++k) {
      std::string line = "2026-03-01T09:15:02.000000Z," + std::to_string(k * 4);
      if (pick(40) == 0) line += pick(2) == 0 ? ".5" : "e0";
      const int columns = pick(30) == 0 ? pick(18) : 17;
      for (int c = 0; c < columns; ++c) {
        line += ',';
        line += c < 8 ? number() : formatFixed(0.5, 4);
      }
      if (columns == 17) {
        line += ',';
        if (pick(20) == 0) line += kMarkers[pick(6)];
      }
      lines.push_back(line);
    }
    lines.push_back("t," + std::to_string(40000 * 4) + ",1.5");
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    const fs::path file = write("random.csv", text);
    writeEegCsvSessionSidecarSync(file, Json::object());
    const auto expected = EegRecordingTimelineScanner::scanLines(lines, kSchema10);
    ASSERT_GT(expected.sampleCount, 5000);
    ASSERT_GT(expected.markers.size(), 500u);
    EXPECT_EQ(EegRecordingTimelineScanner::scanSync(file), expected);
  }
}

TEST_F(EegRecordingTimelineFileTest, SideFileRateLosesToTheRateLineAndBadFilesFail) {
  const fs::path file = write("a.csv", "# sample_rate=250;\n" + kOldHeader + "\n" +
                                           oldRow(0, "1,2") + "\n" + oldRow(1, "1,2"));
  writeEegCsvSessionSidecarSync(file, Json{{"scale", {{"sampleRateHz", 500}}}});
  auto future = EegRecordingTimelineScanner::scan(file);
  loop.runUntilIdle();
  ASSERT_FALSE(future.hasError());
  EXPECT_EQ(future.value().durationMilliseconds, 8);
  EXPECT_EQ(future.value().csvSchemaVersion, kEegCsvSchemaVersion);

  const fs::path bad = write("b.csv", kOldHeader + "\n" + oldRow(0, "1,2", "caf\xC3") + "\n");
  EXPECT_EQ(scanError(bad),
            "FormatException: CSV is not valid UTF-8 (at offset " +
                std::to_string(kOldHeader.size() + 1 + oldRow(0, "1,2").size() + 3) + ")");
  const fs::path badSide = write("c.csv", kOldHeader + "\n");
  writeFileInPlace(eegCsvSessionSidecarFile(badSide), "[]");
  EXPECT_EQ(scanError(badSide), "FormatException: session sidecar root must be a JSON object");
  EXPECT_NE(scanError(dir.path() / "missing.csv").find("Cannot open file"), std::string::npos);
}

// A large file is read in chunks on several threads; whatever the chunks, the timeline must be
// the one a single thread gives, to the bit, and so must the first error.
class EegRecordingTimelineThreadTest : public EegRecordingTimelineFileTest {
 protected:
  static EegRecordingTimeline scanned(const fs::path& file, std::size_t threads,
                                      std::size_t chunkBytes, std::uint64_t minimumFileBytes = 0) {
    return EegRecordingTimelineScanner::scanSync(
        file, {.threads = threads, .chunkBytes = chunkBytes, .minimumFileBytes = minimumFileBytes});
  }

  static std::string errorOf(const fs::path& file, std::size_t threads, std::size_t chunkBytes) {
    try {
      scanned(file, threads, chunkBytes);
    } catch (const Error& error) {
      return error.text();
    }
    return "no error";
  }

  static void expectSameToTheBit(const EegRecordingTimeline& actual,
                                 const EegRecordingTimeline& expected) {
    EXPECT_EQ(actual, expected);
    ASSERT_EQ(actual.amplitudes.size(), expected.amplitudes.size());
    for (std::size_t m = 0; m < actual.amplitudes.size(); ++m) {
      ASSERT_EQ(actual.amplitudes[m].has_value(), expected.amplitudes[m].has_value()) << m;
      if (actual.amplitudes[m]) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*actual.amplitudes[m]),
                  std::bit_cast<std::uint64_t>(*expected.amplitudes[m]))
            << m;
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(actual.coverage[m]),
                std::bit_cast<std::uint64_t>(expected.coverage[m]))
          << m;
    }
  }

  // Rows 4 ms apart with values whose sums round differently in any other order, and now and
  // then a jump ahead or back in time, a short row, a quoted field, gap and motion labels, a
  // researcher marker, or a rate or schema line.
  static std::string randomRows(unsigned seed, int rows) {
    std::mt19937_64 random(seed);
    const auto pick = [&](int count) { return static_cast<int>(random() % count); };
    std::string text = "# sample_rate=250;\n" + kSchema10Header + "\n";
    long long elapsed = 0;
    for (int k = 0; k < rows; ++k) {
      elapsed += pick(400) == 0 ? 2500 : 4;
      if (pick(3000) == 0) elapsed = std::max(0LL, elapsed - 1500);
      if (pick(4000) == 0)
        text += pick(2) == 0 ? "# sample_rate=500;\n" : "# sermelique_eeg_csv=6\n";
      std::string line = "2026-03-01T09:15:02.000000Z," + std::to_string(elapsed);
      const int channels = pick(300) == 0 ? 3 : 8;
      for (int c = 0; c < channels; ++c)
        line += "," + formatFixed(static_cast<double>(pick(2000001)) / 1e4 - 100.0 + 1e-9, 9);
      if (channels == 8) {
        line += ",0.01,-0.02,0.98,1.5,-0.25,0.75,12.34,1.125,";
        switch (pick(60)) {
          case 0:
            line += "SYSTEM_DATA_GAP";
            break;
          case 1:
            line += "SYSTEM_DATA_RESUME";
            break;
          case 2:
            line += "MOTION_START";
            break;
          case 3:
            line += "MOTION_END | note " + std::to_string(k);
            break;
          case 4:
            line += "\"a, b\"";
            break;
          default:
            break;
        }
      }
      text += line + "\n";
    }
    return text;
  }
};

TEST_F(EegRecordingTimelineThreadTest, RandomFilesReadOnThreadsMatchOneThreadToTheBit) {
  struct Split {
    std::size_t threads;
    std::size_t chunkBytes;
  };
  // From chunks of a few rows (cuts at nearly every second, inside most gaps and motion spans)
  // to chunks of many seconds.
  const Split kSplits[] = {{2, 700}, {3, 1500}, {8, 4096}, {4, 30000}, {8, 250000}};
  for (const unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const fs::path file = write("random.csv", randomRows(seed, 30000));
    writeEegCsvSessionSidecarSync(file, Json::object());
    const auto expected = scanned(file, 1, 0);
    ASSERT_GT(expected.gapSpans.size(), 50u);
    ASSERT_GT(expected.motionSpans.size(), 50u);
    ASSERT_GT(expected.markers.size(), 400u);
    for (const Split& split : kSplits) {
      SCOPED_TRACE(split.chunkBytes);
      expectSameToTheBit(scanned(file, split.threads, split.chunkBytes), expected);
    }
    // Just below the size from which a file is shared among threads, and just at it.
    const auto size = fs::file_size(file);
    expectSameToTheBit(scanned(file, 4, 2000, size + 1), expected);
    expectSameToTheBit(scanned(file, 4, 2000, size), expected);
  }
}

// Seconds read under a gap (which the joined timeline leaves empty) and then read again later, as
// after a clock reset, must come out as if read once; so must a range that ends seconds below the
// ones an earlier range reached, and one whose rows step down second by second.
TEST_F(EegRecordingTimelineThreadTest, SecondsReadAgainInLaterRangesMatchOneThreadToTheBit) {
  for (const unsigned seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    const auto pick = [&](int count) { return static_cast<int>(random() % count); };
    std::string text = "# sample_rate=250;\n" + kSchema10Header + "\n";
    int reached = 0;  // the furthest second so far
    for (int segment = 0; segment < 40; ++segment) {
      // Back to an earlier second (or on from the furthest), for a few seconds, half of the
      // segments under a gap; with seed 5 on in leaps that leave seconds unread, then back down
      // a second at a time into the last of them.
      const bool down = seed == 5 && segment >= 20;
      const int first = down               ? reached - (segment - 19)
                        : seed == 5        ? reached + 20
                        : segment % 3 == 0 ? reached
                                           : pick(reached + 1);
      const int seconds = down ? 1 : 1 + pick(3);
      const bool gap = pick(2) == 0;
      for (int k = 0; k < seconds * 250; ++k) {
        std::string line = "2026-03-01T09:15:02.000000Z," + std::to_string(first * 1000 + k * 4);
        for (int c = 0; c < 8; ++c)
          line += "," + formatFixed(static_cast<double>(pick(2000001)) / 1e4 - 100.0 + 1e-9, 9);
        line += ",,,,,,,,,";
        if (gap && k == 0) line += "SYSTEM_DATA_GAP";
        if (gap && k + 1 == seconds * 250) line += "SYSTEM_DATA_RESUME";
        text += line + "\n";
      }
      reached = std::max(reached, first + seconds);
    }
    const fs::path file = write("revisit.csv", text);
    writeEegCsvSessionSidecarSync(file, Json::object());
    const auto expected = scanned(file, 1, 0);
    for (const std::size_t threads : {2u, 4u}) {
      for (const std::size_t chunkBytes : {3000u, 20000u, 90000u}) {
        SCOPED_TRACE(chunkBytes);
        expectSameToTheBit(scanned(file, threads, chunkBytes), expected);
      }
    }
  }
}

TEST_F(EegRecordingTimelineThreadTest, TheFirstFaultInTheFileWinsWhicheverChunkMeetsIt) {
  const std::string clean = randomRows(7, 6000);
  // A line start at about the given share of the file.
  const auto lineAt = [&](double share) {
    return clean.find('\n', static_cast<std::size_t>(share * static_cast<double>(clean.size()))) +
           1;
  };
  const std::string far = oldRow(250 * 3600 * 24 * 10, "1,2,3,4,5,6,7,8") + "\n";
  const std::string beyondRange = "t,1e300,1,2,3,4,5,6,7,8,,,,,,,,,\n";
  const std::string badJson = "# metadata_json={\"scale\":\n";
  const std::string negative = "t,-7,1,2,3,4,5,6,7,8,,,,,,,,,\n";
  struct Fault {
    const char* name;
    std::vector<std::pair<double, std::string>> inserts;  // in file order
  };
  const std::vector<Fault> kFaults = {
      {"far ahead in a later chunk", {{0.6, far}}},
      {"far ahead near the end", {{0.98, far}}},
      {"beyond range in the first chunk", {{0.02, beyondRange}}},
      {"bad metadata, then far ahead", {{0.3, badJson}, {0.7, far}}},
      {"negative, then bad metadata", {{0.45, negative}, {0.5, badJson}}},
  };
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    std::string text;
    std::size_t from = 0;
    for (const auto& [share, insert] : fault.inserts) {
      const std::size_t at = lineAt(share);
      text += clean.substr(from, at - from) + insert;
      from = at;
    }
    text += clean.substr(from);
    const fs::path file = write("fault.csv", text);
    writeEegCsvSessionSidecarSync(file, Json::object());
    const std::string expected = errorOf(file, 1, 0);
    ASSERT_NE(expected, "no error");
    for (const std::size_t chunkBytes : {900u, 5000u, 40000u})
      EXPECT_EQ(errorOf(file, 4, chunkBytes), expected) << chunkBytes;
  }
}

// A range's lines from its first read with a CR or a byte of 0x80 or above on are read line by
// line, with what the ranges before it left; the ranges read at once must not lose or count twice
// a line there.
TEST_F(EegRecordingTimelineThreadTest, LinesThatAreNotPlainAsciiReadTheSameInAnyChunk) {
  const std::string clean = randomRows(11, 6000);
  const std::string values = ",1,2,3,4,5,6,7,8,0.01,-0.02,0.98,1.5,-0.25,0.75,12.34,1.125,";
  struct Odd {
    const char* name;
    std::string line;
  };
  const Odd kOdd[] = {
      {"CRLF", "t,8" + values + "crlf\r\n"},
      {"lone CR", "t,8" + values + "cr\r"},
      {"UTF-8 marker", "t,8" + values + "Blinzeln \xC3\xBC\n"},
      {"not UTF-8", "t,8" + values + "bad \xC3(\n"},
  };
  for (const Odd& odd : kOdd) {
    SCOPED_TRACE(odd.name);
    // In the first, a middle and the last chunk, whatever their size.
    std::string text;
    std::size_t from = 0;
    for (const double share : {0.01, 0.5, 0.97}) {
      const std::size_t at =
          clean.find('\n', static_cast<std::size_t>(share * static_cast<double>(clean.size()))) + 1;
      text += clean.substr(from, at - from) + odd.line;
      from = at;
    }
    text += clean.substr(from);
    const fs::path file = write("odd.csv", text);
    writeEegCsvSessionSidecarSync(file, Json::object());
    const std::string expectedError = errorOf(file, 1, 0);
    for (const std::size_t threads : {2u, 8u}) {
      for (const std::size_t chunkBytes : {700u, 5000u, 40000u}) {
        SCOPED_TRACE(chunkBytes);
        if (expectedError != "no error") {
          EXPECT_EQ(errorOf(file, threads, chunkBytes), expectedError);
        } else {
          expectSameToTheBit(scanned(file, threads, chunkBytes), scanned(file, 1, 0));
        }
      }
    }
  }
}

// Each thread reads its own ranges of the file, cut near even shares of it: lines that are not
// plain where a range begins or ends, a line longer than a thread's buffer, a file whose lines
// before the header are not plain ASCII, end in CRs, or run past the first megabyte, or whose
// last line has no line end, must all read as on one thread, and the first fault must be the
// same.
TEST_F(EegRecordingTimelineThreadTest, AwkwardLinesWhereTheRangesMeetReadTheSameOnAnyThreads) {
  const std::string clean = randomRows(13, 8000);
  const std::string values = ",1,2,3,4,5,6,7,8,0.01,-0.02,0.98,1.5,-0.25,0.75,12.34,1.125,";
  const std::size_t headerEnd = clean.find('\n', clean.find('\n') + 1) + 1;
  struct Awkward {
    const char* name;
    std::string head;    // in place of the lines up to the header
    std::string insert;  // put in at several shares of the rows
    bool lastLineFeed;   // whether the file keeps its last LF
  };
  const std::string plainHead = clean.substr(0, headerEnd);
  // A comment line that takes the header's CR to the last byte of the first megabyte.
  const std::string rateLine = "# sample_rate=250;\n";
  const std::string filler(
      (std::size_t{1} << 20) - rateLine.size() - 2 - 1 - kSchema10Header.size() - 1, 'x');
  const Awkward kAwkward[] = {
      {"CRLF", plainHead, "t,8" + values + "crlf\r\n", true},
      {"lone CR", plainHead, "t,8" + values + "cr\r", true},
      {"UTF-8 marker", plainHead, "t,8" + values + "Blinzeln \xC3\xBC\n", true},
      {"not UTF-8", plainHead, "t,8" + values + "bad \xC3(\n", true},
      {"long line", plainHead, "t,8" + values + std::string(9000, 'x') + "\n", true},
      {"gap across", plainHead, "t,8" + values + "SYSTEM_DATA_GAP\n", true},
      {"no last LF", plainHead, "", false},
      {"UTF-8 comment first", "# note \xC3\xBC\n" + plainHead, "", true},
      {"CRLF header", "# sample_rate=250;\r\n" + kSchema10Header + "\r\n", "", true},
      {"lone CR header", "# sample_rate=250;\r" + kSchema10Header + "\r", "", true},
      {"not UTF-8 comment first", "# note \xC3(\n" + plainHead, "", true},
      {"CRLF header ending the first megabyte",
       rateLine + "# " + filler + "\n" + kSchema10Header + "\r\n", "", true},
      {"header past the first megabyte",
       "# " + std::string(std::size_t{1} << 20, 'x') + "\n" + plainHead, "", true},
  };
  for (const Awkward& awkward : kAwkward) {
    SCOPED_TRACE(awkward.name);
    std::string text = awkward.head;
    std::size_t from = headerEnd;
    const double rows = static_cast<double>(clean.size() - headerEnd);
    for (const double share : {0.125, 0.25, 0.375, 0.5, 0.625, 0.875}) {
      const std::size_t at =
          clean.find('\n', headerEnd + static_cast<std::size_t>(share * rows)) + 1;
      text += clean.substr(from, at - from) + awkward.insert;
      from = at;
    }
    text += clean.substr(from);
    if (!awkward.lastLineFeed) text.pop_back();
    const fs::path file = write("awkward.csv", text);
    writeEegCsvSessionSidecarSync(file, Json::object());
    const std::string expectedError = errorOf(file, 1, 0);
    for (const std::size_t threads : {2u, 3u, 8u}) {
      for (const std::size_t chunkBytes : {500u, 4096u, 100000u}) {
        SCOPED_TRACE(threads * 1000000 + chunkBytes);
        if (expectedError != "no error") {
          EXPECT_EQ(errorOf(file, threads, chunkBytes), expectedError);
        } else {
          expectSameToTheBit(scanned(file, threads, chunkBytes), scanned(file, 1, 0));
        }
      }
    }
  }
}

}  // namespace
}  // namespace sm

namespace sm {
namespace {

// The fast number path must read every field exactly as the general parser does, bit for bit
// (the sign of zero included), across the lengths where it switches to the general parser.
TEST(EegTimelineNumberTest, AgreesWithTheGeneralParser) {
  const char* const kCases[] = {"0",
                                "-0",
                                "0.0",
                                "-0.000000000",
                                "1000",
                                "-12.345678901",
                                "99.110000000",
                                "5.",
                                ".5",
                                "-.5",
                                "123456789012345678",
                                "1234567890123456789",
                                "9007199254740992",
                                "9007199254740993",
                                "0.000000000000000001",
                                "0.1234567890123456789",
                                "1.7976931348623157",
                                "4.9e-324",
                                "1e3",
                                "-1E-3",
                                " 12",
                                "12 ",
                                "+1",
                                "NaN",
                                "inf",
                                "-",
                                ".",
                                "",
                                "1.2.3",
                                "1,5",
                                "--1",
                                "0x10",
                                "00000000000000000012",
                                "12345678901234567890.5",
                                "99999999999999999.9",
                                "0.0000000000000000000001"};
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    const auto fast = parseEegTimelineNumber(text);
    const auto general = parseDecimal(text);
    ASSERT_EQ(fast.has_value(), general.has_value());
    if (!fast) continue;
    if (std::isnan(*general)) {
      EXPECT_TRUE(std::isnan(*fast));
    } else {
      EXPECT_EQ(*fast, *general);
      EXPECT_EQ(std::signbit(*fast), std::signbit(*general));
    }
  }
}

}  // namespace
}  // namespace sm
