/*
 * Exercises the preset repository against real files in a temporary folder, from plain saves to
 * interrupted swaps, damaged files and failed writes. The fixture sets the I/O executor, and the
 * tests drive a manual event loop until the returned futures are done. Results are checked both
 * through the repository and in the files themselves: the main file, its ".tmp" and its ".bak".
 * Opening a second repository on the same folder shows what was really stored. The last test
 * covers the rules of a preset's name, times and order without any storage.
 */
#include "features/eeg/configuration/file_eeg_channel_preset_repository.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/timestamps.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using C = EegPhysicalChannel;
using P = EegElectrodePosition;

const UtcTime kCreated = utcFromMicros(1767323045000000LL);  // 2026-01-02T03:04:05Z
// 1500 ms after creation is 03:04:06.500Z, the updatedAtUtc in the expected file below. It must
// not lie before kCreated, or the preset constructor throws.
const UtcTime kUpdated = kCreated + std::chrono::milliseconds(1500);

// The defaults match kOnePresetFile: CH3 on T3, with both fixed times. Saving preset("Lab") into
// an empty store must therefore yield exactly that text.
EegChannelPreset preset(
    const std::string& name,
    const EegChannelConfiguration& configuration = EegChannelConfiguration({{C::ch3, P::t3}}),
    UtcTime updated = kUpdated) {
  return EegChannelPreset(configuration, kCreated, name, updated);
}

std::vector<std::string> names(const std::vector<EegChannelPreset>& presets) {
  std::vector<std::string> result;
  for (const auto& p : presets) result.push_back(p.name());
  return result;
}

// Compared byte for byte with the saved file, so indentation, key order, the three-digit fraction
// and the absence of a final line break all count. The MalformedFiles test also uses it as a valid
// starting point.
constexpr const char* kOnePresetFile = R"({
  "schemaVersion": 1,
  "kind": "sermelique.eeg.channel-preset-collection",
  "presets": [
    {
      "schemaVersion": 1,
      "kind": "sermelique.eeg.channel-preset",
      "name": "Lab",
      "createdAtUtc": "2026-01-02T03:04:05.000Z",
      "updatedAtUtc": "2026-01-02T03:04:06.500Z",
      "configuration": {
        "schemaVersion": 1,
        "kind": "sermelique.eeg.channel-configuration",
        "activeChannelCount": 1,
        "activeChannelMask": 4,
        "assignments": [
          {
            "channelNumber": 3,
            "channelLabel": "CH3",
            "electrodeCapLabel": "T3",
            "normalizedElectrodeLabel": "T7",
            "electrodeAliases": [
              "T7"
            ]
          }
        ],
        "sessionLock": null
      }
    }
  ]
})";

// Gives each test its own documents folder and the paths of the three files a save may touch. The
// executor and the fault hook are process-wide, so they are set and cleared here.
class FileEegChannelPresetRepositoryTest : public ::testing::Test {
 protected:
  FileEegChannelPresetRepositoryTest()
      : folders_(std::make_shared<FixedKnownFolders>(temp_.path())),
        folder_(FileEegChannelPresetRepository::presetsFolder(temp_.path() / "Documents")),
        main_(folder_ / "channel_presets.json"),
        tmp_(withSuffix(main_, ".tmp")),
        bak_(withSuffix(main_, ".bak")) {
    Executors::setIo(std::make_shared<InlineExecutor>());
  }
  // Runs even when an ASSERT leaves a test early, so a fault hook or a deferred executor set there
  // cannot reach the next test.
  ~FileEegChannelPresetRepositoryTest() override {
    setFileFaultHook({});
    Executors::setIo(nullptr);
  }

  // Each call makes a new repository that has read nothing yet, so its answers must come from the
  // files. The lambda holds its own shared pointer to the folders and does not depend on the
  // fixture.
  std::unique_ptr<FileEegChannelPresetRepository> repository() {
    auto folders = folders_;
    return std::make_unique<FileEegChannelPresetRepository>(
        [folders] { return folders->documentsDirectory(); });
  }

  // Runs the loop until nothing is left to do, then takes the value. It suits operations that can
  // finish on the loop alone; a job parked in the deferred executor further down would fail the
  // isDone check. A void future has nothing to return, hence the two branches.
  template <class T>
  T await(const Future<T>& future) {
    loop_.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    if constexpr (!std::is_void_v<T>)
      return future.value();
    else
      future.value();
  }

  // Turns the outcome into text without calling value(), so an expected failure can be compared
  // like any other string.
  std::string failureOf(const Future<std::vector<EegChannelPreset>>& future) {
    loop_.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    return future.hasError() ? errorText(future.error()) : "(no error)";
  }

  // The folder has to be created first, because a test may call this before any save has done so.
  void writeMain(const std::string& text) {
    fs::create_directories(folder_);
    writeFileAtomically(main_, text);
  }

  // Members are built in this order, and the constructor relies on it: temp_ must exist before
  // folders_ and folder_ take its path, and main_ before tmp_ and bak_ are derived from it.
  testing::ManualEventLoop loop_;
  testing::TempDir temp_;
  std::shared_ptr<FixedKnownFolders> folders_;
  fs::path folder_, main_, tmp_, bak_;
};

TEST_F(FileEegChannelPresetRepositoryTest, SavesReplacesAndReloads) {
  auto repo = repository();
  // A store with no file is an empty collection, not an error.
  EXPECT_TRUE(await(repo->listPresets()).empty());
  EXPECT_FALSE(fs::exists(folder_));  // listing creates nothing

  await(repo->savePreset(preset("Lab")));
  EXPECT_EQ(readFileBytes(main_), kOnePresetFile);
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_FALSE(fs::exists(bak_));

  await(repo->savePreset(preset("Default")));
  // Trimming and ignoring case make this the same preset as "Default", so it replaces that entry.
  // The list then has two names, with the new spelling and the new configuration.
  await(repo->savePreset(preset("  default ", EegChannelConfiguration::defaultMontage())));
  const auto listed = await(repo->listPresets());
  EXPECT_EQ(names(listed), (std::vector<std::string>{"default", "Lab"}));
  EXPECT_EQ(listed[0].configuration(), EegChannelConfiguration::defaultMontage());
  EXPECT_FALSE(fs::exists(bak_));

  // Another repository on the same folder reads what the first wrote.
  auto other = repository();
  const auto loaded = await(other->loadPreset(" DEFAULT"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, listed[0]);
  EXPECT_EQ(await(other->loadPreset("missing")), std::nullopt);
  // The call itself does not throw for a blank name; the error arrives through the future.
  const auto blank = other->loadPreset("  ");
  loop_.runUntilIdle();
  ASSERT_TRUE(blank.hasError());
  EXPECT_EQ(errorText(blank.error()), "Invalid argument (name): must not be empty: \"  \"");
}

TEST_F(FileEegChannelPresetRepositoryTest, PresetOrderAndNoSessionLock) {
  auto repo = repository();
  const auto locked = EegChannelConfiguration::defaultMontage().lockForSession("s1", kCreated);
  // Saved out of order on purpose. Sorting ignores case, giving a, aa, Ab, b, where plain byte
  // order would put "Ab" first. The locked configuration also shows that a preset is stored
  // without its session lock.
  for (const char* name : {"b", "Ab", "a", "aa"}) await(repo->savePreset(preset(name, locked)));
  const auto listed = await(repo->listPresets());
  EXPECT_EQ(names(listed), (std::vector<std::string>{"a", "aa", "Ab", "b"}));
  EXPECT_FALSE(listed[0].configuration().isLocked());
  const Json file = Json::parse(readFileBytes(main_));
  EXPECT_EQ(file["presets"][2]["name"], "Ab");
  EXPECT_EQ(file["presets"][2]["configuration"]["sessionLock"], nullptr);
}

TEST_F(FileEegChannelPresetRepositoryTest, ReadsEveryStateOfTheSwap) {
  // Produces the bytes of a valid two-preset file through the repository itself, to be put back
  // later as the content of main or ".bak".
  const std::string newer = [&] {
    auto repo = repository();
    await(repo->savePreset(preset("Lab")));
    await(repo->savePreset(preset("Newer")));
    return readFileBytes(main_);
  }();
  const std::vector<std::string> both = {"Lab", "Newer"};

  // Main and a stale ".tmp" left by an interrupted write: the ".tmp" is never read, and the
  // next write replaces it.
  writeFileInPlace(tmp_, "garbage");
  EXPECT_EQ(names(await(repository()->listPresets())), both);
  await(repository()->savePreset(preset("Third")));
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_EQ(names(await(repository()->listPresets())),
            (std::vector<std::string>{"Lab", "Newer", "Third"}));

  // Only ".bak": interrupted between the two renames; the backup is restored.
  writeMain(newer);
  fs::rename(main_, bak_);
  EXPECT_EQ(names(await(repository()->listPresets())), both);
  EXPECT_TRUE(fs::exists(main_));
  EXPECT_FALSE(fs::exists(bak_));
  // The restored file equals the backup byte for byte.
  EXPECT_EQ(readFileBytes(main_), newer);

  // Only ".bak", with the folder itself gone as well: it is restored too.
  fs::rename(main_, temp_.path() / "saved");
  fs::remove_all(folder_);
  // Main was moved out before the folder was deleted, and the folder must exist again before the
  // file can be renamed into it as ".bak".
  fs::create_directories(folder_);
  fs::rename(temp_.path() / "saved", bak_);
  // Loading one preset triggers the recovery just as listing does.
  EXPECT_TRUE(await(repository()->loadPreset("lab")).has_value());
  EXPECT_TRUE(fs::exists(main_));

  // Main and ".bak": the clean-up did not run; the ".bak" goes and the main file counts.
  writeFileInPlace(bak_, "{ damaged");
  EXPECT_EQ(names(await(repository()->listPresets())), both);
  EXPECT_FALSE(fs::exists(bak_));
}

TEST_F(FileEegChannelPresetRepositoryTest, MalformedFilesFailAndAreNeverOverwritten) {
  // The one preset as compact text, to be spliced into a hand-written collection.
  const std::string lab = Json::parse(kOnePresetFile)["presets"][0].dump();
  // Parses the valid file afresh, lets change edit its single preset and returns the new text, so
  // the collection around it stays valid.
  auto withPreset = [&](const std::function<void(Json&)>& change) {
    Json file = Json::parse(kOnePresetFile);
    change(file["presets"][0]);
    return file.dump();
  };
  // Problems inside a preset also surface as FormatException, without the argument name: an empty
  // assignment list reads "FormatException: at least one EEG channel must be assigned".
  struct Case {
    std::string text;
    // Just the start of the message is compared, so parser details may follow. For the nesting
    // case, the text before the brackets is 11 characters long and its object is level 1. The
    // bracket at offset 11 opens level 2, so level 257, the first beyond 256, opens at 11 + 255 =
    // 266.
    std::string error;
  } cases[] = {
      {"{ not json", "FormatException: Invalid EEG preset JSON: "},
      {R"({"presets":)" + std::string(60000, '['),
       "FormatException: Invalid EEG preset JSON: JSON nests deeper than 256 levels (at offset "
       "266)"},
      {"[]", "FormatException: EEG preset collection must be a JSON object."},
      {R"({"schemaVersion":2,"kind":"sermelique.eeg.channel-preset-collection","presets":[]})",
       "FormatException: Unsupported EEG preset collection metadata."},
      {R"({"schemaVersion":1,"kind":"other","presets":[]})",
       "FormatException: Unsupported EEG preset collection metadata."},
      {R"({"schemaVersion":1,"kind":"sermelique.eeg.channel-preset-collection","presets":{}})",
       "FormatException: presets must be a JSON array."},
      {R"({"schemaVersion":1,"kind":"sermelique.eeg.channel-preset-collection","presets":[1]})",
       "FormatException: Every EEG preset must be a JSON object."},
      {R"({"schemaVersion":1,"kind":"sermelique.eeg.channel-preset-collection","presets":[)" + lab +
           "," +
           [&] {
             Json p = Json::parse(lab);
             // "lab" and the "Lab" before it share one storage key, so the file holds a duplicate
             // although the names differ in case.
             p["name"] = "lab";
             return p.dump();
           }() +
           "]}",
       "FormatException: Duplicate EEG preset name in storage: lab"},
      {withPreset([](Json& p) { p["schemaVersion"] = "x"; }),
       "FormatException: Unsupported EEG channel preset schema: x"},
      {withPreset([](Json& p) { p["kind"] = nullptr; }),
       "FormatException: Invalid EEG channel preset metadata kind: null"},
      {withPreset([](Json& p) { p.erase("name"); }),
       "FormatException: Malformed EEG channel preset metadata."},
      {withPreset([](Json& p) { p["configuration"] = "x"; }),
       "FormatException: Malformed EEG channel preset metadata."},
      {withPreset([](Json& p) { p["name"] = " "; }), "FormatException: must not be empty"},
      {withPreset([](Json& p) { p["configuration"]["assignments"] = Json::array(); }),
       "FormatException: at least one EEG channel must be assigned"},
      {withPreset([](Json& p) { p["configuration"]["assignments"][0]["channelNumber"] = 0; }),
       "FormatException: physical EEG channel must be between 1 and 8"},
      {withPreset([](Json& p) { p["updatedAtUtc"] = "2026-01-02T03:04:04Z"; }),
       "FormatException: must not be before createdAtUtc"},
      {withPreset([](Json& p) { p["createdAtUtc"] = "soon"; }),
       "FormatException: Invalid date format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeMain(c.text);
    auto repo = repository();
    EXPECT_EQ(failureOf(repo->listPresets()).substr(0, c.error.size()), c.error);
    // The preset is valid, so the failure comes from the stored file: a save does not replace a
    // collection it cannot read.
    const auto save = repo->savePreset(preset("Another"));
    loop_.runUntilIdle();
    EXPECT_TRUE(save.hasError());
    EXPECT_EQ(readFileBytes(main_), c.text);  // nothing stored was lost
    EXPECT_FALSE(fs::exists(tmp_));
  }
}

TEST_F(FileEegChannelPresetRepositoryTest, AFailedWriteKeepsTheOldCollection) {
  auto repo = repository();
  await(repo->savePreset(preset("Lab")));
  // Throws at the flush step alone, whatever the path, to act like a full disk while the new
  // content is being written.
  setFileFaultHook([](FileOperation operation, const fs::path&) {
    if (operation == FileOperation::flush) throw std::runtime_error("disk full");
  });
  const auto failed = repo->savePreset(preset("Other"));
  loop_.runUntilIdle();
  ASSERT_TRUE(failed.hasError());
  EXPECT_EQ(errorText(failed.error()), "disk full");
  // Cleared before the retry below, which would otherwise fail in the same way.
  setFileFaultHook({});
  EXPECT_EQ(readFileBytes(main_), kOnePresetFile);
  EXPECT_FALSE(fs::exists(bak_));
  // The chain goes on after a failure.
  await(repo->savePreset(preset("Other")));
  EXPECT_EQ(names(await(repo->listPresets())), (std::vector<std::string>{"Lab", "Other"}));
}

TEST_F(FileEegChannelPresetRepositoryTest, OperationsRunInCallOrder) {
  auto repo = repository();
  // Each operation's file work waits on the I/O executor; none may overlap the one before.
  struct DeferredExecutor final : Executor {
    std::vector<std::function<void()>> jobs;
    void execute(std::function<void()> work) override { jobs.push_back(std::move(work)); }
  };
  auto io = std::make_shared<DeferredExecutor>();
  // Set after the repository was made and still used by it, so the executor is looked up per
  // operation, not at construction.
  Executors::setIo(io);
  const auto before = repo->listPresets();
  const auto save = repo->savePreset(preset("Lab"));
  const auto after = repo->listPresets();
  loop_.runUntilIdle();
  ASSERT_EQ(io->jobs.size(), 1u);  // the save waits for the first list
  // One step for each of the three operations. Running the loop after a job delivers its
  // completion, which lets the next operation queue its own job.
  for (int step = 0; step < 3; ++step) {
    ASSERT_FALSE(io->jobs.empty());
    // The job is taken out of the vector before it runs, since a job added meanwhile could move
    // the elements.
    auto job = std::move(io->jobs.front());
    io->jobs.erase(io->jobs.begin());
    job();
    loop_.runUntilIdle();
  }
  EXPECT_TRUE(before.value().empty());
  EXPECT_TRUE(save.isDone() && !save.hasError());
  // This list was requested before the save had run, yet it sees "Lab" because it waited its turn.
  EXPECT_EQ(names(after.value()), std::vector<std::string>{"Lab"});

  // The repository may go away with operations in flight; they still complete.
  const auto orphan = repo->listPresets();
  repo.reset();
  ASSERT_EQ(io->jobs.size(), 1u);
  io->jobs.front()();
  loop_.runUntilIdle();
  EXPECT_EQ(names(orphan.value()), std::vector<std::string>{"Lab"});
}

TEST_F(FileEegChannelPresetRepositoryTest, AFailedFolderLookupIsKept) {
  int lookups = 0;
  // The return type must be spelled out: a body that just throws would otherwise be deduced as
  // void.
  FileEegChannelPresetRepository repo([&lookups]() -> fs::path {
    ++lookups;
    throw std::runtime_error("no documents folder");
  });
  EXPECT_EQ(failureOf(repo.listPresets()), "no documents folder");
  EXPECT_EQ(failureOf(repo.listPresets()), "no documents folder");
  // Two calls, one lookup: the failure is remembered and given out again, so this repository does
  // not recover if the folder turns up later.
  EXPECT_EQ(lookups, 1);
}

TEST_F(FileEegChannelPresetRepositoryTest, DefaultsToTheKnownDocumentsFolder) {
  KnownFolders::install(folders_);
  // No folder callback is passed, so the file must appear under the installed documents folder, at
  // the path the fixture worked out.
  FileEegChannelPresetRepository repo;
  await(repo.savePreset(preset("Lab")));
  EXPECT_TRUE(fs::exists(main_));
  // The fixture's destructor does not touch KnownFolders, so the test undoes its own install.
  KnownFolders::install(nullptr);
}

TEST(EegChannelPresetTest, NameAndTimeRules) {
  EXPECT_EQ(EegChannelPreset::normalizeName("  Lab 1 "), "Lab 1");
  EXPECT_EQ(EegChannelPreset::storageKeyForName("  Lab 1 "), "lab 1");
  EXPECT_THROW(EegChannelPreset::normalizeName(" \t"), ArgumentError);
  // Names equal but for case can only meet outside storage; upper case sorts first.
  std::vector<EegChannelPreset> presets = {preset("b"), preset("B"), preset("a")};
  std::sort(presets.begin(), presets.end(), eegChannelPresetLess);
  EXPECT_EQ(names(presets), (std::vector<std::string>{"a", "B", "b"}));
  try {
    // One microsecond before creation is already too early; an update time equal to the creation
    // time is not tested here.
    preset("x", EegChannelConfiguration::defaultMontage(), kCreated - Micros(1));
    ADD_FAILURE();
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.name(), "updatedAtUtc");
    EXPECT_EQ(error.message(), "must not be before createdAtUtc");
  }
  const auto a = preset("Lab");
  EXPECT_EQ(a, EegChannelPreset::fromJson(a.toJson()));
  EXPECT_NE(a, preset("Lab", EegChannelConfiguration::defaultMontage()));
  // The name is trimmed when the preset is built, so " Lab " and "Lab" give equal hashes.
  EXPECT_EQ(std::hash<EegChannelPreset>{}(a), std::hash<EegChannelPreset>{}(preset(" Lab ")));
}

}  // namespace
}  // namespace sm
