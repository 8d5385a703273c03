/*
 * Checks that two ways of reading a raw EEG file agree: a scan of bytes in memory, which returns
 * the valid prefix and an issue, and a stream from disk, which hands over batches through
 * callbacks and throws. A table of damaged files states the code, offset and message expected from
 * both. Other tests cover intact files of versions 1 and 2, limits, and the payload decoder called
 * directly. Many positions are computed from one sample file of two equal chunks, so a change to
 * that file moves the expected offsets.
 */
#include "features/eeg/recording/raw/eeg_raw_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "features/eeg/recording/raw/eeg_raw_format.h"
#include "support/eeg_raw_file_writer.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using testing::EegRawFileWriter;
using Code = EegRawReadErrorCode;

const std::string kMetadata = R"({"kind":"sermelique.eeg.raw","scale":{"sampleRateHz":250}})";
// Offset of the first chunk: the fixed header takes 28 bytes and the metadata follows. kMetadata
// has to be initialised above this line. The tests rely on these header positions: magic at 0,
// version at 8, flags at 10, creation time at 12, metadata length at 20 and metadata CRC-32 at 24.
const std::int64_t kM = 28 + static_cast<std::int64_t>(kMetadata.size());
// One batch of two version 2 samples: 12 + 12 + 2 x 44 payload bytes, 12 frame bytes.
constexpr std::int64_t kChunkBytes = 12 + 12 + 12 + 2 * 44;
// At 124 bytes per chunk, the terminator starts 248 bytes after kM.
const std::int64_t kTerminatorAt = kM + 2 * kChunkBytes;

// Both chunks hold one batch of two samples and so have the same size, which the offset arithmetic
// needs. Device indexes run on from 0 to 3.
std::vector<std::vector<EegRawBatchRecord>> twoChunks() {
  return {{EegRawFileWriter::batch(1000, 0, 2)}, {EegRawFileWriter::batch(9000, 2, 2)}};
}

std::string validFile() {
  return EegRawFileWriter::file(2, kMetadata, twoChunks());
}

std::size_t at(std::int64_t offset) {
  return static_cast<std::size_t>(offset);
}

// One damaged file and what both readers should report. Where the metadata, a chunk header or a
// chunk payload is cut short, scan gives the start of that part and stream gives the place where
// the bytes ran out, so the two offsets and messages are kept apart.
struct Damage {
  const char* name;
  std::function<std::string()> build;
  Code scanCode;
  std::int64_t scanOffset;
  std::string scanMessage;
  Code streamCode;
  std::int64_t streamOffset;
  std::string streamMessage;
  bool messagePrefixOnly = false;  // the tail names the decoder's own failure
};

std::vector<Damage> damages() {
  using W = EegRawFileWriter;
  return {
      {"ShorterThanFixedHeader", [] { return validFile().substr(0, 10); }, Code::truncatedHeader,
       10, "file is shorter than the fixed header", Code::truncatedHeader, 10,
       "expected 28 bytes, received 10"},
      {"BadMagic",
       [] {
         auto f = validFile();
         f[0] = 'X';
         return f;
       },
       Code::invalidMagic, 0, "not a Sermelique EEG raw file", Code::invalidMagic, 0,
       "not a Sermelique EEG raw file"},
      {"FormatVersion3",
       [] {
         auto f = validFile();
         W::putUint16(f, 8, 3);
         return f;
       },
       Code::unsupportedVersion, 8, "format version 3 is not supported", Code::unsupportedVersion,
       8, "format version 3 is not supported"},
      {"HeaderFlags",
       [] {
         auto f = validFile();
         W::putUint16(f, 10, 1);
         return f;
       },
       Code::unsupportedVersion, 10, "header flags 1 are not supported", Code::unsupportedVersion,
       10, "header flags 1 are not supported"},
      {"MetadataLengthAboveLimit",
       [] {
         auto f = validFile();
         // One above 16777216, the largest length that EmptyMetadataAndTheMetadataLengthLimit
         // shows to be accepted.
         W::putUint32(f, 20, 16777217);
         return f;
       },
       Code::invalidMetadataLength, 20, "metadata exceeds the format limit",
       Code::invalidMetadataLength, 20, "metadata exceeds the format limit"},
      {"MetadataCut",
       [] {
         // Built from the header alone: with chunks behind it, their bytes would fill the five
         // missing ones and the result would be a checksum error instead.
         auto f = W::header(2, kMetadata);
         W::putUint32(f, 20, static_cast<std::uint32_t>(kMetadata.size() + 5));
         return f;
       },
       Code::truncatedHeader, 28, "metadata is truncated", Code::truncatedHeader, kM,
       "expected " + std::to_string(kMetadata.size() + 5) + " bytes, received " +
           std::to_string(kMetadata.size())},
      {"MetadataCrc",
       [] {
         auto f = validFile();
         // This also breaks the JSON, so the expected checksum code shows that the CRC is checked
         // before parsing.
         f[28] = '[';
         return f;
       },
       Code::metadataChecksumMismatch, 28, "metadata CRC-32 does not match",
       Code::metadataChecksumMismatch, 28, "metadata CRC-32 does not match"},
      {"MetadataRootNotObject", [] { return W::header(2, "[1]") + W::chunk(2, 0, {}); },
       Code::invalidMetadata, 28, "metadata is not valid UTF-8 JSON: ", Code::invalidMetadata, 28,
       "metadata is not valid UTF-8 JSON: ", true},
      {"MetadataInvalidUtf8", [] { return W::header(2, "{\"a\":\"\xff\"}"); },
       Code::invalidMetadata, 28, "metadata is not valid UTF-8 JSON: ", Code::invalidMetadata, 28,
       "metadata is not valid UTF-8 JSON: ", true},
      {"CreationTimeOutOfRange",
       [] { return W::header(2, kMetadata, 8640000000000000001LL) + W::chunk(2, 0, {}); },
       Code::invalidMetadata, 12, "recording creation timestamp is invalid: ",
       Code::invalidMetadata, 12, "recording creation timestamp is invalid: ", true},
      {"ChunkFrameCut", [] { return validFile().substr(0, at(kM + kChunkBytes + 5)); },
       Code::truncatedChunkHeader, kM + kChunkBytes, "chunk header or DONE terminator is truncated",
       Code::truncatedChunkHeader, kM + kChunkBytes + 5, "expected 12 bytes, received 5"},
      {"BadChunkMarker",
       [] {
         auto f = validFile();
         f.replace(at(kM + kChunkBytes), 4, "XXXX");
         return f;
       },
       Code::invalidChunkMarker, kM + kChunkBytes, "expected CHNK or DONE marker",
       Code::invalidChunkMarker, kM + kChunkBytes, "expected CHNK or DONE marker"},
      {"TerminatorWithLength",
       [] {
         auto f = validFile();
         W::putUint32(f, at(kTerminatorAt + 4), 1);
         return f;
       },
       Code::invalidTerminator, kTerminatorAt, "DONE must have zero length and zero CRC",
       Code::invalidTerminator, kTerminatorAt,
       "DONE terminator is invalid or followed by trailing data"},
      {"ByteAfterTerminator", [] { return validFile() + "x"; }, Code::trailingData,
       kTerminatorAt + 12, "bytes follow the DONE terminator", Code::invalidTerminator,
       kTerminatorAt, "DONE terminator is invalid or followed by trailing data"},
      {"ChunkLengthZero",
       [] {
         auto f = validFile();
         W::putUint32(f, at(kM + 4), 0);
         return f;
       },
       Code::invalidChunkLength, kM + 4, "chunk payload length 0 is invalid",
       Code::invalidChunkLength, kM + 4, "chunk payload length 0 is invalid"},
      {"ChunkLengthAboveLimit",
       [] {
         auto f = validFile();
         W::putUint32(f, at(kM + 4), 67108865);
         return f;
       },
       Code::invalidChunkLength, kM + 4, "chunk payload length 67108865 is invalid",
       Code::invalidChunkLength, kM + 4, "chunk payload length 67108865 is invalid"},
      {"CutMidChunk", [] { return validFile().substr(0, at(kM + kChunkBytes + 12 + 50)); },
       Code::truncatedChunk, kM + kChunkBytes + 12, "chunk payload is truncated",
       Code::truncatedChunk, kM + kChunkBytes + 12 + 50, "expected 112 bytes, received 50"},
      {"ChunkCrc",
       [] {
         auto f = validFile();
         // After the 12 frame bytes this is byte 28 of the payload, part of the first sample's
         // device index. The changed payload still fits the layout rules, so the CRC is what
         // reveals the damage.
         f[at(kM + kChunkBytes + 40)] ^= 1;
         return f;
       },
       Code::chunkChecksumMismatch, kM + kChunkBytes + 12, "chunk CRC-32 does not match",
       Code::chunkChecksumMismatch, kM + kChunkBytes + 12, "chunk CRC-32 does not match"},
      {"ChunkVersionDiffersFromHeader",
       [] { return W::header(2, kMetadata) + W::chunk(1, 0, {W::batch(0, 0, 1, false)}); },
       Code::invalidChunkPayload, kM + 12, "chunk version 1 does not match header version 2",
       Code::invalidChunkPayload, kM + 12,
       "chunk payload could not be decoded: chunk version 1 does not match header version 2"},
      {"ChunkSequenceGap",
       [] {
         // Both chunks are well formed; the second is numbered 2 where 1 is due. The reported
         // offset is that of the sequence field: 12 frame bytes plus 4 into the payload.
         return W::header(2, kMetadata) + W::chunk(2, 0, {W::batch(0, 0, 2)}) +
                W::chunk(2, 2, {W::batch(0, 2, 2)}) + EegRawCodec::encodeTerminator();
       },
       Code::chunkSequenceMismatch, kM + kChunkBytes + 16, "expected chunk 1, found 2",
       Code::chunkSequenceMismatch, kM + kChunkBytes + 16, "expected chunk 1, found 2"},
      {"NoTerminator", [] { return validFile().substr(0, at(kTerminatorAt)); },
       Code::missingTerminator, kTerminatorAt, "DONE terminator is missing",
       Code::missingTerminator, kTerminatorAt, "DONE terminator is missing"},
  };
}

// Compares codes by name so that a failure prints readable text. With prefixOnly, the message must
// also be longer than the prefix, so an empty tail fails.
void expectIssue(const EegRawReadIssue& issue, Code code, std::int64_t offset,
                 const std::string& message, bool prefixOnly) {
  EXPECT_EQ(eegRawReadErrorCodeName(issue.code), eegRawReadErrorCodeName(code));
  EXPECT_EQ(issue.byteOffset, offset);
  if (prefixOnly) {
    EXPECT_EQ(issue.message.substr(0, message.size()), message) << issue.message;
    EXPECT_GT(issue.message.size(), message.size());
  } else {
    EXPECT_EQ(issue.message, message);
  }
}

class EegRawDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(EegRawDamageTest, ScanAndStreamReportTheFirstProblem) {
  const Damage& d = GetParam();
  const std::string bytes = d.build();
  const EegRawScanResult scan = EegRawCodec::scan(bytes);
  ASSERT_TRUE(scan.issue);
  expectIssue(*scan.issue, d.scanCode, d.scanOffset, d.scanMessage, d.messagePrefixOnly);
  EXPECT_FALSE(scan.complete);

  sm::testing::TempDir dir;
  const auto path = dir.path() / "damaged.eegraw";
  EegRawFileWriter::save(path, bytes);
  // For a bad payload in the second chunk this must end at 2, not 4: a chunk's batches may be
  // handed over just after the whole chunk has passed its checks.
  std::int64_t streamed = 0;
  try {
    EegRawReader::stream(
        path, [](const EegRawHeader&) {},
        [&](const EegRawBatchRecord& b) {
          streamed += static_cast<std::int64_t>(b.samples.size());
        });
    // FAIL returns from the test rather than throwing, so the handler below does not see it.
    FAIL() << "stream accepted a damaged file";
  } catch (const EegRawFormatException& e) {
    expectIssue(e.issue(), d.streamCode, d.streamOffset, d.streamMessage, d.messagePrefixOnly);
    EXPECT_EQ(e.text(), "EegRawFormatException: " + e.issue().text());
  }
  // What the scan kept as valid is what the stream handed over before the problem.
  EXPECT_EQ(streamed, scan.sampleCount());
}

INSTANTIATE_TEST_SUITE_P(Table, EegRawDamageTest, ::testing::ValuesIn(damages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EegRawScanTest, DamageAfterTheHeaderKeepsTheValidPrefix) {
  // Cuts 50 bytes into the second chunk's payload, so the valid length stops at the end of the
  // first chunk, not at the cut.
  const std::string cut = validFile().substr(0, at(kM + kChunkBytes + 12 + 50));
  const EegRawScanResult scan = EegRawCodec::scan(cut);
  ASSERT_TRUE(scan.header);
  EXPECT_EQ(scan.chunkCount, 1);
  EXPECT_EQ(scan.validByteLength, kM + kChunkBytes);
  EXPECT_EQ(scan.batches, std::vector<EegRawBatchRecord>{EegRawFileWriter::batch(1000, 0, 2)});

  const EegRawScanResult noChunks = EegRawCodec::scan(EegRawFileWriter::header(1, kMetadata));
  ASSERT_TRUE(noChunks.header);
  EXPECT_EQ(noChunks.validByteLength, kM);
  EXPECT_EQ(noChunks.issue->byteOffset, kM);

  // The replacement is eight characters long, like the magic it covers, so the later fields stay
  // in place. A wrong magic leaves nothing valid: no header and length 0.
  const EegRawScanResult badHeader = EegRawCodec::scan("SMEEGRAX" + validFile().substr(8));
  EXPECT_FALSE(badHeader.header);
  EXPECT_EQ(badHeader.validByteLength, 0);
}

TEST(EegRawScanTest, EmptyMetadataAndTheMetadataLengthLimit) {
  // Zero bytes of metadata pass the length and checksum steps, since the CRC-32 of no data is 0,
  // and fail as JSON. Storing 1 as the checksum then moves the failure one step earlier.
  std::string empty = EegRawFileWriter::header(2, "");
  EXPECT_EQ(EegRawCodec::scan(empty).issue->code, Code::invalidMetadata);
  EXPECT_EQ(EegRawCodec::scan(empty).issue->byteOffset, 28);
  EegRawFileWriter::putUint32(empty, 24, 1);
  EXPECT_EQ(EegRawCodec::scan(empty).issue->code, Code::metadataChecksumMismatch);

  std::string atLimit = EegRawFileWriter::header(2, "{}");
  // The limit itself is allowed: the scan goes on to look for 16777216 bytes, finds two, and
  // reports truncation, not a bad length.
  EegRawFileWriter::putUint32(atLimit, 20, 16777216);
  EXPECT_EQ(EegRawCodec::scan(atLimit).issue->message, "metadata is truncated");
}

TEST(EegRawScanTest, CompleteFileOfBothVersions) {
  for (int version : {1, 2}) {
    const bool withIndex = version == 2;
    const std::vector<std::vector<EegRawBatchRecord>> chunks = {
        {EegRawFileWriter::batch(10, 0, 3, withIndex),
         EegRawFileWriter::batch(20, 3, 1, withIndex, true)},
        {EegRawFileWriter::batch(30, 4, 2, withIndex)}};
    std::string bytes = EegRawFileWriter::file(version, kMetadata, chunks);
    const EegRawScanResult scan = EegRawCodec::scan(bytes);
    // The text is evaluated just when the check fails, so an absent issue is not dereferenced on
    // success.
    EXPECT_FALSE(scan.issue) << scan.issue->text();
    EXPECT_TRUE(scan.complete);
    EXPECT_EQ(scan.header->formatVersion, version);
    EXPECT_EQ(scan.header->metadata["scale"]["sampleRateHz"], 250);
    // The valid length leaves out the 12 terminator bytes, even when the file is complete.
    EXPECT_EQ(scan.validByteLength, static_cast<std::int64_t>(bytes.size()) - 12);
    EXPECT_EQ(scan.chunkCount, 2);
    EXPECT_EQ(scan.sampleCount(), 6);
    EXPECT_TRUE(scan.batches[1].reconnect);
    // The third batch starts at index 4, so its second sample is 5, and the entry at 7 holds 10 *
    // 5 + 7 = 57.
    EXPECT_EQ(scan.batches[2].samples[1].eegCounts[7], 57);

    sm::testing::TempDir dir;
    const auto path = dir.path() / "rec.eegraw";
    EegRawFileWriter::save(path, bytes);
    std::vector<EegRawBatchRecord> streamed;
    int headers = 0;
    const EegRawStreamSummary summary = EegRawReader::stream(
        path, [&](const EegRawHeader& h) { headers += h.formatVersion == version; },
        [&](const EegRawBatchRecord& b) { streamed.push_back(b); });
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(streamed, scan.batches);
    EXPECT_EQ(summary, (EegRawStreamSummary{2, 3, 6}));
    EXPECT_EQ(EegRawReader::read(path).batches, scan.batches);
  }
}

TEST(EegRawScanTest, CreationTimeAtTheEdgesOfItsRange) {
  // Both ends of the range are accepted; CreationTimeOutOfRange in the damage table covers one
  // step past the upper end.
  for (std::int64_t created : {8640000000000000000LL, -8640000000000000000LL}) {
    const EegRawScanResult scan = EegRawCodec::scan(EegRawFileWriter::header(2, "{}", created) +
                                                    EegRawCodec::encodeTerminator());
    ASSERT_TRUE(scan.complete);
    EXPECT_EQ(scan.header->createdAtUtc.time_since_epoch().count(), created);
  }
}

// Unlike scan, which returns the valid part with an issue, read throws when the terminator is
// missing, although the two chunks before it are whole.
TEST(EegRawReaderTest, ReadRefusesAnIncompleteFile) {
  sm::testing::TempDir dir;
  const auto path = dir.path() / "rec.eegraw.partial";
  EegRawFileWriter::save(path, validFile().substr(0, at(kTerminatorAt)));
  try {
    EegRawReader::read(path);
    FAIL();
  } catch (const EegRawFormatException& e) {
    EXPECT_EQ(e.text(), "EegRawFormatException: missingTerminator at byte " +
                            std::to_string(kTerminatorAt) + ": DONE terminator is missing");
  }
}

// Payload layout of one version 2 batch with one sample: chunk fields 0..11, batch fields
// 12..23, sample 24..67 (flags 26, index 28, drops 32, reserved 34).
struct PayloadCase {
  const char* name;
  // Edits the payload in place. The decoder is called directly, with no frame or CRC-32, so the
  // edit reaches the layout checks.
  std::function<void(std::string&)> damage;
  std::string message;
};

TEST(EegRawPayloadTest, EveryLayoutRuleHasItsMessage) {
  using W = EegRawFileWriter;
  // Each entry breaks a rule in an otherwise valid payload. The all-ones timestamp reads as -1
  // when signed, flag byte 255 must be printed as 0xff without sign extension from char, and
  // resizing to 10 bytes ends the data inside the 12 bytes of chunk fields.
  const std::vector<PayloadCase> cases = {
      {"version", [](std::string& p) { W::putUint16(p, 0, 3); }, "unsupported chunk version 3"},
      {"flags", [](std::string& p) { W::putUint16(p, 2, 1); },
       "non-zero chunk flags are not supported"},
      {"no batches", [](std::string& p) { W::putUint32(p, 8, 0); }, "chunk contains no batches"},
      {"batch count", [](std::string& p) { W::putUint32(p, 8, 2); },
       "batch count exceeds the remaining chunk payload"},
      {"negative time", [](std::string& p) { W::putUint64(p, 12, ~0ULL); },
       "batch timestamp must be non-negative"},
      {"batch flags 4", [](std::string& p) { p[20] = 4; }, "unsupported batch flags 0x4"},
      {"batch flags 255", [](std::string& p) { p[20] = static_cast<char>(255); },
       "unsupported batch flags 0xff"},
      {"batch reserved", [](std::string& p) { p[21] = 1; }, "batch reserved byte must be zero"},
      {"no samples", [](std::string& p) { W::putUint16(p, 22, 0); }, "batch contains no samples"},
      {"sample count", [](std::string& p) { W::putUint16(p, 22, 2); },
       "sample count exceeds the remaining chunk payload"},
      {"sample flags", [](std::string& p) { W::putUint16(p, 26, 4); },
       "unsupported sample flags 0x4"},
      {"sample reserved", [](std::string& p) { W::putUint16(p, 34, 1); },
       "sample reserved bytes must be zero"},
      {"index without flag",
       [](std::string& p) {
         // Clears the sample flags; a nonzero index with no flag is refused rather than ignored.
         W::putUint16(p, 26, 0);
         W::putUint32(p, 28, 5);
       },
       "device sample index is present without its sample flag"},
      {"drops without flag", [](std::string& p) { W::putUint16(p, 32, 1); },
       "firmware drop count is present without its sample flag"},
      {"trailing bytes", [](std::string& p) { p += '\0'; }, "chunk has trailing payload bytes"},
      {"ended", [](std::string& p) { p.resize(10); }, "chunk payload ended unexpectedly"},
  };
  for (const auto& c : cases) {
    std::string payload = W::payload(2, 0, {W::batch(5, 7, 1)});
    // 12 chunk bytes, 12 batch bytes and one sample of 44. The fixed offsets in the table hold
    // just for this layout, so a mismatch stops the test.
    ASSERT_EQ(payload.size(), 68u);
    c.damage(payload);
    try {
      decodeEegRawChunkPayload(payload, 2);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const EegRawPayloadError& e) {
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
  }
}

TEST(EegRawPayloadTest, OptionalSampleFieldsFollowTheirFlags) {
  using W = EegRawFileWriter;
  EegRawBatchRecord batch = W::batch(5, 0, 1);
  // A count that is present makes the writer set the matching sample flag; without it the decoder
  // would refuse the nonzero field.
  batch.samples[0].firmwareDropCount = 3;
  std::string payload = W::payload(2, 0, {batch});
  payload[20] = 2;  // batch flag bit 1 carries nothing
  const EegRawChunk chunk = decodeEegRawChunkPayload(payload, 2);
  EXPECT_FALSE(chunk.batches[0].reconnect);
  EXPECT_EQ(chunk.batches[0].samples[0].deviceSampleIndex, 0u);  // flag 1 with index 0 is kept
  EXPECT_EQ(chunk.batches[0].samples[0].firmwareDropCount, 3u);

  // Sequence 4 is accepted here: the decoder just reports the number, and the order of chunks is
  // checked by scan and stream.
  const EegRawChunk v1 = decodeEegRawChunkPayload(W::payload(1, 4, {W::batch(5, 9, 2, false)}), 1);
  EXPECT_EQ(v1.sequence, 4u);
  EXPECT_FALSE(v1.batches[0].samples[1].deviceSampleIndex);
  // Numbering starts at 9, so the second sample is 10 even though this version 1 payload gives no
  // device index.
  EXPECT_EQ(v1.batches[0].samples[1].sampleNumber, 10);
}

}  // namespace
}  // namespace sm
