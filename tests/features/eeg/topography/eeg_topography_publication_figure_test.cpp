/*
 * Checks how a computed topography becomes a PNG figure with a JSON description beside it: file
 * names, tick labels, colours, the pixel surface, the metadata and the saving of the pair. One
 * synthetic result, strongest at the back of the head, feeds the surface, metadata and successful
 * export tests. The export tests redirect the known folders to a temporary directory and drain the
 * event loop before looking at the outcome. A failed save must leave no file behind, which the
 * last test repeats for several points of failure.
 */
#include "features/eeg/topography/eeg_topography_publication_figure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/timestamps.h"
#include "features/eeg/analysis/eeg_frequency_band.h"
#include "support/manual_event_loop.h"
#include "support/power_loss_file_system.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using testing::FileEvent;
using testing::FileFault;
using testing::PowerLossFileSystem;

// Index 2 of the default bands has to stay alpha: the export names and the 8.0 Hz lower edge
// expected below depend on it.
const EegFrequencyBand& alphaBand() {
  return defaultEegFrequencyBands()[2];
}

UtcTime at(const char* iso) {
  return *parseIsoTime(iso);
}

// Ten sites with a value rising from front to back, O1 and O2 highest; Fp1 is excluded.
EegTopographyResult posteriorAlpha() {
  std::vector<EegTopographySensorInput> inputs;
  const std::vector<std::pair<EegElectrodePosition, double>> values = {
      {EegElectrodePosition::fp1, 5.0}, {EegElectrodePosition::fp2, 6.0},
      {EegElectrodePosition::c3, 12.0}, {EegElectrodePosition::c4, 12.0},
      {EegElectrodePosition::cz, 14.0}, {EegElectrodePosition::p3, 20.0},
      {EegElectrodePosition::p4, 20.0}, {EegElectrodePosition::o1, 30.0},
      {EegElectrodePosition::o2, 30.0}};
  for (const auto& [position, value] : values) inputs.push_back({position, value, false, {}});
  // Index 0 is Fp1 because the list above starts with it. Eight of the nine inputs therefore stay
  // in use, which are the counts the metadata test expects.
  inputs[0].isBad = true;
  inputs[0].exclusionReason = "Signal quality: Not attached";
  return EegTopographyEngine().compute(alphaBand(), inputs);
}

TEST(EegTopographyFigureNamesTest, BaseNameCarriesTheNormalisedBandKeyAndTheUtcMillisecond) {
  struct Case {
    const char* key;
    const char* time;
    const char* expected;
  };
  // Keys are trimmed and lowercased, and a run such as "/%%" turns into one underscore while
  // hyphens stay. Times are converted to UTC, 23:59:59+09:00 giving 14:59:59, and cut to the
  // millisecond rather than rounded: .042999 stays 042.
  const Case cases[] = {
      {"alpha", "2024-03-05T14:07:09.042Z", "eeg_topography_alpha_20240305T140709042Z"},
      {" Low Alpha ", "2024-03-05T14:07:09.042999Z",
       "eeg_topography_low_alpha_20240305T140709042Z"},
      {"Beta/%%2", "1999-12-31T23:59:59+09:00", "eeg_topography_beta_2_19991231T145959000Z"},
      {"gamma-hi_x", "2026-01-02T03:04:05.5Z", "eeg_topography_gamma-hi_x_20260102T030405500Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eegTopographyFigureBaseName(c.key, at(c.time)), c.expected) << c.key;
  }
}

TEST(EegTopographyFigureNamesTest, TicksTakeTheirDecimalsFromTheSpan) {
  struct Case {
    double minimum;
    double maximum;
    std::vector<std::string> ticks;
  };
  // Spans of 20, 100 and 0.8 give one, no and two decimals. The five ticks sit at quarters of the
  // span, so 10 to 30 steps by 5.
  const Case cases[] = {
      {10, 30, {"10.0", "15.0", "20.0", "25.0", "30.0"}},
      {0, 100, {"0", "25", "50", "75", "100"}},
      {1, 1.8, {"1.00", "1.20", "1.40", "1.60", "1.80"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ticks;
    for (int i = 0; i <= 4; ++i) {
      ticks.push_back(eegTopographyFigureTick(c.minimum + i / 4.0 * (c.maximum - c.minimum),
                                              c.maximum - c.minimum));
    }
    EXPECT_EQ(ticks, c.ticks) << c.minimum << ".." << c.maximum;
  }
}

TEST(EegTopographyFigureSurfaceTest, ViridisRunsFromPurpleToYellowThroughItsStops) {
  // Values below 0 or above 1 take the colour of the nearer end. Stops lie a ninth apart, so 4/9
  // hits stop 4 exactly and 4.5/9 is blended.
  EXPECT_EQ(eegViridisColor(-1.0), 0xFF440154U);
  EXPECT_EQ(eegViridisColor(0.0), 0xFF440154U);
  EXPECT_EQ(eegViridisColor(4.0 / 9.0), 0xFF26828EU);
  EXPECT_EQ(eegViridisColor(4.5 / 9.0), 0xFF23908CU);  // halfway between stops 4 and 5
  EXPECT_EQ(eegViridisColor(1.0), 0xFFFDE725U);
  EXPECT_EQ(eegViridisColor(7.0), 0xFFFDE725U);
}

TEST(EegTopographyFigureSurfaceTest, NearestSensorMeanTakesThreeAndBreaksTiesByLabel) {
  auto sensor = [](EegElectrodePosition position, double x, double y, double value) {
    EegTopographySensor s;
    s.position = position;
    s.coordinate = {x, y};
    s.value = value;
    s.isUsedForInterpolation = true;
    return s;
  };
  std::vector<EegTopographySensor> sensors = {
      sensor(EegElectrodePosition::pz, 0.0, 0.5, 40.0),  // farthest
      sensor(EegElectrodePosition::c4, 0.1, 0.0, 10.0),
      sensor(EegElectrodePosition::c3, -0.1, 0.0, 20.0),  // tied with C4, "C3" < "C4"
      sensor(EegElectrodePosition::cz, 0.0, 0.1, 30.0),   // tied too, "C3" < "C4" < "Cz"
  };
  // It sits on the query point itself, so its 1000 would distort the mean at once if the flag were
  // ignored.
  auto excluded = sensor(EegElectrodePosition::fz, 0.0, 0.0, 1000.0);
  excluded.isUsedForInterpolation = false;
  sensors.push_back(excluded);
  // (10 + 20 + 30) / 3 = 20; taking Pz in as well would give 25.
  EXPECT_DOUBLE_EQ(*meanOfNearestEegSensors(sensors, 0.0, 0.0), 20.0);
  EXPECT_FALSE(meanOfNearestEegSensors({excluded}, 0.0, 0.0).has_value());
}

TEST(EegTopographyFigureSurfaceTest, SurfaceIsTransparentOutsideTheHeadAndWarmestAtTheBack) {
  const auto result = posteriorAlpha();
  ASSERT_TRUE(result.grid.has_value());
  const EegTopographyColorRange range(5.0, 30.0);
  const int size = 101;
  const auto pixels = eegTopographyFigureSurface(result, range, size);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size * 4));
  // Bytes are stored row by row as red, green, blue, alpha; they are packed here with alpha on top
  // to read like the 0xAARRGGBB colours.
  auto pixel = [&](int row, int column) {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(row) * size + column) * 4];
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) |
           p[2];
  };
  EXPECT_EQ(pixel(0, 0), 0U);  // the corner lies outside the head circle
  EXPECT_EQ(pixel(50, 0) >> 24, 0xFFU);
  // The map's yellow end sits at the back (bottom rows), its purple end at the front.
  const auto back = pixel(88, 50);
  const auto front = pixel(12, 50);
  EXPECT_GT((back >> 8) & 0xFF, (front >> 8) & 0xFF);  // more green towards yellow
  // A rim pixel between grid nodes without values is still coloured (sensor mean).
  EXPECT_EQ(pixel(50, 100) >> 24, 0xFFU);
}

TEST(EegTopographyFigureMetadataTest, KeysComeInTheirFixedOrderWithDecimalsKeptDecimal) {
  const auto result = posteriorAlpha();
  const Json metadata =
      eegTopographyFigureMetadata(result, EegTopographyColorRange(10.0, 30.0),
                                  at("2024-03-05T14:07:09.042Z"), "a.png", "a.json");
  // The expected order is not alphabetical, so the JSON type has to keep the order of insertion.
  std::vector<std::string> keys;
  for (const auto& item : metadata.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "generatedAtUtc", "files", "figure",
                                            "measure", "band", "colorRange", "topography",
                                            "montage", "sensors"}));
  const std::string text = toPrettyJson(metadata);
  EXPECT_NE(text.find("\"generatedAtUtc\": \"2024-03-05T14:07:09.042Z\""), std::string::npos);
  // Searched as text because a parsed 8 and 8.0 would compare equal and hide a lost decimal.
  EXPECT_NE(text.find("\"lowerHz\": 8.0"), std::string::npos);
  EXPECT_NE(text.find("\"minimum\": 10.0"), std::string::npos);
  EXPECT_NE(text.find("\"widthPixels\": 2400,"), std::string::npos);
  EXPECT_NE(text.find("\n  \"files\": {\n    \"png\": \"a.png\""), std::string::npos);
  const auto& sensors = metadata["sensors"];
  EXPECT_EQ(sensors["usedCount"], 8);
  EXPECT_EQ(sensors["excludedCount"], 1);
  EXPECT_EQ(sensors["used"].size(), 8u);
  EXPECT_EQ(sensors["used"][0]["capLabel"], "Fp2");  // the inputs' order
  EXPECT_EQ(sensors["used"][7]["capLabel"], "O2");
  const auto& excluded = sensors["excluded"][0];
  std::vector<std::string> sensorKeys;
  for (const auto& item : excluded.items()) sensorKeys.push_back(item.key());
  EXPECT_EQ(sensorKeys, (std::vector<std::string>{"capLabel", "normalizedLabel", "coordinate",
                                                  "relativePowerPercent", "isBad",
                                                  "isUsedForInterpolation", "exclusionReason"}));
  EXPECT_EQ(excluded["exclusionReason"], "Signal quality: Not attached");
  EXPECT_EQ(excluded["isUsedForInterpolation"], false);
}

// The known folders and the IO executor are set through static calls, so each test installs its
// own and resets them afterwards. save() runs the loop until idle, so callers read the returned
// future directly.
class EegTopographyFigureExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KnownFolders::install(std::make_shared<FixedKnownFolders>(temp_.path()));
    Executors::setIo(std::make_shared<InlineExecutor>());
  }
  void TearDown() override {
    // Both are reset before temp_ is destroyed, so no later test finds a folder provider that
    // belongs to this one.
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
  }
  fs::path figures() const { return temp_.path() / "Documents" / "Sermelique" / "EEG" / "figures"; }

  Future<EegTopographyFigureFiles> save(const EegTopographyResult& result, UtcTime time) {
    // The hex escape ends at P, which is no hex digit, so the first byte is 0x89. Being outside
    // ASCII, it would reveal a text conversion on the way to disk.
    auto saving = saveEegTopographyPublicationFigure(result, EegTopographyColorRange(5.0, 30.0),
                                                     time, std::string("\x89PNG-bytes"));
    loop_.runUntilIdle();
    return saving;
  }

  // A missing directory counts as empty, since directory_iterator would throw on it. Sorting is
  // needed because the iteration order is unspecified.
  std::vector<std::string> filesInFigures() const {
    std::vector<std::string> names;
    if (!fs::exists(figures())) return names;
    for (const auto& entry : fs::directory_iterator(figures()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ManualEventLoop loop_;
  testing::TempDir temp_;
};

TEST_F(EegTopographyFigureExportTest, WritesThePairAndASecondExportInTheSameMillisecondGetsTwo) {
  const auto time = at("2024-03-05T14:07:09.042Z");
  const auto first = save(posteriorAlpha(), time);
  // 300 microseconds later is still millisecond 042, so the base name collides and this pair gets
  // _2, while its metadata keeps the finer time as .042300.
  const auto second = save(posteriorAlpha(), time + std::chrono::microseconds(300));
  ASSERT_FALSE(first.hasError());
  ASSERT_FALSE(second.hasError());
  EXPECT_EQ(first.value().png, figures() / "eeg_topography_alpha_20240305T140709042Z.png");
  EXPECT_EQ(second.value().png, figures() / "eeg_topography_alpha_20240305T140709042Z_2.png");
  EXPECT_EQ(readFileBytes(first.value().png), "\x89PNG-bytes");
  const Json metadata = *parseJson(readFileBytes(second.value().metadata));
  EXPECT_EQ(metadata["files"]["png"], "eeg_topography_alpha_20240305T140709042Z_2.png");
  EXPECT_EQ(metadata["files"]["metadata"], "eeg_topography_alpha_20240305T140709042Z_2.json");
  EXPECT_EQ(metadata["generatedAtUtc"], "2024-03-05T14:07:09.042300Z");
  EXPECT_EQ(filesInFigures().size(), 4u);
}

TEST_F(EegTopographyFigureExportTest, ACandidateWithEitherNameTakenIsPassedOver) {
  fs::create_directories(figures());
  const std::string base = "eeg_topography_alpha_20240305T140709042Z";
  // The plain name is blocked by its .json alone and _2 by its .png alone. Both files of a pair
  // share one suffix, so the first free one is _3.
  writeFileInPlace(figures() / (base + ".json"), "someone else's");
  writeFileInPlace(figures() / (base + "_2.png"), "someone else's");
  const auto pair = reserveEegTopographyFigureFiles(figures(), base);
  EXPECT_EQ(pair.png.filename(), base + "_3.png");
  EXPECT_EQ(pair.metadata.filename(), base + "_3.json");
  EXPECT_EQ(readFileBytes(figures() / (base + ".json")), "someone else's");
}

TEST_F(EegTopographyFigureExportTest, AnUnavailableTopographyCreatesNothing) {
  const auto result = EegTopographyEngine().compute(alphaBand(), {});
  ASSERT_FALSE(result.grid.has_value());
  const auto saving = save(result, at("2024-03-05T14:07:09.042Z"));
  ASSERT_TRUE(saving.hasError());
  EXPECT_THROW(std::rethrow_exception(saving.error()), StateError);
  // EXPECT_THROW does not hand over the exception, so it is thrown again to read its message.
  try {
    std::rethrow_exception(saving.error());
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "A publication figure requires an available topography result.");
  }
  EXPECT_FALSE(fs::exists(figures()));
}

struct WriteFault {
  const char* name;
  FileEvent::Kind kind;
  const char* suffix;  // of the path (or of a rename's target)
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const WriteFault& fault, std::ostream* out) {
  *out << fault.name;
}

class EegTopographyFigureWriteFaultTest : public EegTopographyFigureExportTest,
                                          public ::testing::WithParamInterface<WriteFault> {};

TEST_P(EegTopographyFigureWriteFaultTest, LeavesNeitherFileNorATemporary) {
  auto files = std::make_shared<PowerLossFileSystem>(temp_.path());
  const WriteFault fault = GetParam();
  // A rename is matched by its target, the final name, not by its source. The suffix .json does
  // not match .json.tmp, so a case aimed at the final name leaves the temporary alone. ENOSPC is
  // the error of a full disk.
  files->setFaultRule([fault](const FileEvent& event) -> std::optional<FileFault> {
    const fs::path& target = event.kind == FileEvent::Kind::rename ? event.to : event.path;
    if (event.kind != fault.kind || !target.string().ends_with(fault.suffix)) return std::nullopt;
    return FileFault{ENOSPC, 3};
  });
  testing::ScopedFileSystem installed(files);
  const auto saving = save(posteriorAlpha(), at("2024-03-05T14:07:09.042Z"));
  ASSERT_TRUE(saving.hasError());
  EXPECT_THROW(std::rethrow_exception(saving.error()), FileSystemError);
  // The listing covers the whole directory, so a reserved final name or a temporary left behind
  // would show up too.
  EXPECT_EQ(filesInFigures(), std::vector<std::string>{});
}

// The .tmp cases fail while contents are written, the .json cases at the final name, once as a
// rename target and once on creation. The names become part of the test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, EegTopographyFigureWriteFaultTest,
    ::testing::Values(WriteFault{"PngWrite", FileEvent::Kind::write, ".png.tmp"},
                      WriteFault{"JsonWrite", FileEvent::Kind::write, ".json.tmp"},
                      WriteFault{"JsonRename", FileEvent::Kind::rename, ".json"},
                      WriteFault{"JsonCreate", FileEvent::Kind::create, ".json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sm
