/*
 * Checks how 33-byte OpenBCI frames are decoded and how they are cut out of a byte stream that
 * arrives in arbitrary pieces. Helpers build synthetic frames, which go either straight to the
 * packet parser or through an extractor that buffers incomplete data, skips garbage and counts
 * what it drops. Two dialects run through the tests: the generic one leaves the auxiliary bytes
 * uninterpreted, the headset one reads an index and a drop counter from them and insists on one
 * stop byte. A randomised test finally compares a stream fed whole with the same stream fed in
 * pieces.
 */
#include "features/eeg/protocol/open_bci_packet_extractor.h"

#include <gtest/gtest.h>

#include <random>

#include "core/errors.h"
#include "core/number_text.h"

namespace sm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one frame: header at 0, sample number at 1, eight 3-byte counts at 2 to 25, six auxiliary
// bytes at 26 to 31, stop byte at 32. Channel c holds firstCount + 1000 * c, so swapped channels
// show up in a comparison.
Bytes frame(int sampleNumber, std::uint8_t stopByte = 0xC0, std::array<std::uint8_t, 6> aux = {},
            std::int32_t firstCount = 0) {
  Bytes bytes(33, 0);
  bytes[0] = 0xA0;
  bytes[1] = static_cast<std::uint8_t>(sampleNumber);
  for (int c = 0; c < 8; ++c) {
    const std::int32_t count = firstCount + c * 1000;
    // Keeps the low 24 bits of the two's complement form, sent high byte first: -5 becomes
    // 0xFFFFFB, hence FF FF FB. The parser has to extend the sign again.
    const auto raw = static_cast<std::uint32_t>(count) & 0xFFFFFF;
    bytes[2 + 3 * c] = static_cast<std::uint8_t>(raw >> 16);
    bytes[3 + 3 * c] = static_cast<std::uint8_t>(raw >> 8);
    bytes[4 + 3 * c] = static_cast<std::uint8_t>(raw);
  }
  std::copy(aux.begin(), aux.end(), bytes.begin() + 26);
  bytes[32] = stopByte;
  return bytes;
}

// The length must not exceed the size of the bytes, since the end iterator is computed unchecked.
Bytes prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<int> sampleNumbers(const std::vector<OpenBciSample>& samples) {
  std::vector<int> numbers;
  for (const auto& s : samples) numbers.push_back(s.sampleNumber);
  return numbers;
}

// Full scale is 8388607 counts for 187500 microvolts, which is 4.5 V divided by a gain of 24. The
// negative end has one count more, so it lands slightly beyond -187500.
TEST(OpenBciPacketTest, ConvertsCountsToMicrovoltsToTheLastDigit) {
  struct Case {
    std::uint8_t b0, b1, b2;
    std::int32_t count;
    const char* microvolts;
  } cases[] = {
      {0x80, 0x00, 0x00, -8388608, "-187500.02235174447"},
      {0x7F, 0xFF, 0xFF, 8388607, "187500.0"},
      {0xFF, 0xFF, 0xFF, -1, "-0.022351744455307063"},
      {0x00, 0x00, 0x01, 1, "0.022351744455307063"},
      {0x00, 0x00, 0x00, 0, "0.0"},
  };
  for (const auto& c : cases) {
    Bytes bytes = frame(7);
    bytes[2] = c.b0, bytes[3] = c.b1, bytes[4] = c.b2;
    const auto sample = parseOpenBciPacket(bytes, OpenBciPacketProtocol::legacyOpaqueAux);
    EXPECT_EQ(sample.eegCounts[0], c.count);
    // Comparing the shortest text form demands the same double to the last bit; a tolerance would
    // hide a change in the order of the arithmetic.
    EXPECT_EQ(formatShortest(sample.eegMicrovolts[0]), c.microvolts);
  }
}

TEST(OpenBciPacketTest, DecodesBothDialects) {
  const Bytes bytes = frame(200, 0xC1, {0x00, 0x00, 0x01, 0x02, 0x00, 0x05}, -5);
  const auto headset = parseOpenBciPacket(bytes, OpenBciPacketProtocol::sermeliqueV1);
  EXPECT_EQ(headset.sampleNumber, 200);
  // The first four auxiliary bytes are a big-endian index, 00 00 01 02 = 258, and the last two are
  // the drop counter, 00 05 = 5.
  EXPECT_EQ(headset.deviceSampleIndex, 258u);
  EXPECT_EQ(headset.firmwareDropCount, 5u);
  EXPECT_EQ(headset.stopByte, 0xC1);
  EXPECT_EQ(headset.eegCounts[0], -5);
  // -5 + 7 * 1000 = 6995, so the last channel is read from its own three bytes.
  EXPECT_EQ(headset.eegCounts[7], 6995);
  EXPECT_EQ(headset.auxBytes, (OpenBciAuxBytes{0, 0, 1, 2, 0, 5}));
  EXPECT_FALSE(headset.eegRawMicrovolts.has_value());

  const auto generic = parseOpenBciPacket(bytes, OpenBciPacketProtocol::legacyOpaqueAux);
  EXPECT_FALSE(generic.deviceSampleIndex.has_value());
  EXPECT_FALSE(generic.firmwareDropCount.has_value());
  EXPECT_EQ(generic.auxBytes, headset.auxBytes);

  // With all bits set, both fields must come out as their unsigned maximum; a signed reading would
  // give -1.
  const auto maxIndex = parseOpenBciPacket(frame(0, 0xC1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                                           OpenBciPacketProtocol::sermeliqueV1);
  EXPECT_EQ(maxIndex.deviceSampleIndex, 4294967295u);
  EXPECT_EQ(maxIndex.firmwareDropCount, 65535u);
}

TEST(OpenBciPacketTest, RejectsMalformedFramesInOrder) {
  // Header and stop byte are both wrong here, and the header is the one reported. That fixes the
  // order of the checks: length, header, general stop byte, then the headset's own stop byte.
  Bytes badHeader = frame(1, 0x00);
  badHeader[0] = 0xA1;
  struct Case {
    Bytes bytes;
    OpenBciPacketProtocol protocol;
    const char* text;
  } cases[] = {
      {Bytes(32, 0xA0), OpenBciPacketProtocol::legacyOpaqueAux,
       "FormatException: OpenBCI packet length must be 33 bytes."},
      {concat({frame(1), Bytes{0}}), OpenBciPacketProtocol::legacyOpaqueAux,
       "FormatException: OpenBCI packet length must be 33 bytes."},
      {badHeader, OpenBciPacketProtocol::legacyOpaqueAux,
       "FormatException: Invalid OpenBCI packet header."},
      {frame(1, 0xD0), OpenBciPacketProtocol::legacyOpaqueAux,
       "FormatException: Invalid OpenBCI packet stop byte."},
      {frame(1, 0xD0), OpenBciPacketProtocol::sermeliqueV1,
       "FormatException: Invalid OpenBCI packet stop byte."},
      {frame(1, 0xC5), OpenBciPacketProtocol::sermeliqueV1,
       "FormatException: Sermelique protocol-v1 packets must use stop byte 0xC1."},
  };
  for (const auto& c : cases) {
    try {
      parseOpenBciPacket(c.bytes, c.protocol);
      ADD_FAILURE() << c.text;
    } catch (const FormatError& error) {
      EXPECT_EQ(error.text(), c.text);
    }
  }
  // 0xCF is the last stop byte the generic dialect takes; 0xD0 above is the first one past it.
  EXPECT_NO_THROW(parseOpenBciPacket(frame(1, 0xCF), OpenBciPacketProtocol::legacyOpaqueAux));
}

TEST(OpenBciPacketExtractorTest, JoinsFramesSplitAcrossNotifications) {
  OpenBciPacketExtractor extractor;
  const Bytes stream = concat({frame(1), frame(2), frame(3)});
  // The first 50 bytes hold one frame of 33 and leave 17 waiting. The other 49 join them to make
  // 66, exactly two frames.
  const auto first = extractor.feed(std::span(stream).first(50));
  EXPECT_EQ(sampleNumbers(first), std::vector<int>{1});
  EXPECT_EQ(extractor.bufferedByteCount(), 17u);
  const auto second = extractor.feed(std::span(stream).subspan(50));
  EXPECT_EQ(sampleNumbers(second), (std::vector<int>{2, 3}));
  EXPECT_EQ(extractor.bufferedByteCount(), 0u);
  EXPECT_EQ(extractor.stats(), OpenBciPacketExtractorStats{});
}

TEST(OpenBciPacketExtractorTest, CountsWhatItThrowsAway) {
  struct Case {
    const char* what;
    OpenBciPacketProtocol protocol;
    Bytes bytes;
    std::vector<int> samples;
    // Order of the counters: discarded bytes, invalid frames, resynchronisations, protocol
    // mismatches.
    OpenBciPacketExtractorStats stats;
    std::size_t buffered;
  } cases[] = {
      {"32 bytes of garbage wait",
       OpenBciPacketProtocol::legacyOpaqueAux,
       Bytes(32, 0x11),
       {},
       {},
       32},
      {"40 bytes without a header",
       OpenBciPacketProtocol::legacyOpaqueAux,
       Bytes(40, 0x11),
       {},
       {40, 0, 1, 0},
       0},
      {"garbage before a partial frame",
       OpenBciPacketProtocol::legacyOpaqueAux,
       concat({Bytes(10, 0x11), prefix(frame(1), 30)}),
       {},
       {10, 0, 1, 0},
       30},
      {"stop byte 0xC5, generic",
       OpenBciPacketProtocol::legacyOpaqueAux,
       frame(1, 0xC5),
       {1},
       {},
       0},
      {"stop byte 0xC5, headset",
       OpenBciPacketProtocol::sermeliqueV1,
       frame(1, 0xC5),
       {},
       {33, 1, 1, 1},
       0},
      {"garbage then a frame",
       OpenBciPacketProtocol::sermeliqueV1,
       concat({Bytes{1, 2, 3}, frame(9, 0xC1)}),
       {9},
       {3, 0, 1, 0},
       0},
  };
  // The frame with the foreign stop byte is dropped as a whole. Its fifth count, 4000 = 0x0FA0,
  // contains a header byte, so a search resuming just behind the real header would have kept 17
  // bytes; the expected values are 33 discarded and none buffered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenBciPacketExtractor extractor;
    extractor.configureProtocol(c.protocol);
    EXPECT_EQ(sampleNumbers(extractor.feed(c.bytes)), c.samples);
    EXPECT_EQ(extractor.stats(), c.stats);
    EXPECT_EQ(extractor.bufferedByteCount(), c.buffered);
  }
}

TEST(OpenBciPacketExtractorTest, EachNotificationSearchesForAHeaderOnItsOwn) {
  OpenBciPacketExtractor extractor;
  extractor.feed(Bytes(40, 0x11));
  EXPECT_EQ(extractor.stats(), (OpenBciPacketExtractorStats{40, 0, 1, 0}));
  // Fewer than 33 bytes are never examined, even right after a discarded run.
  extractor.feed(Bytes(10, 0x22));
  EXPECT_EQ(extractor.bufferedByteCount(), 10u);
  EXPECT_EQ(extractor.stats(), (OpenBciPacketExtractorStats{40, 0, 1, 0}));
  // With the frame behind them they are skipped by a search of their own.
  const auto samples = extractor.feed(concat({Bytes(5, 0x33), frame(4)}));
  EXPECT_EQ(sampleNumbers(samples), std::vector<int>{4});
  // 55 is the earlier 40 plus the 10 waiting bytes and the 5 in front of the frame, the last two
  // skipped together in one search.
  EXPECT_EQ(extractor.stats(), (OpenBciPacketExtractorStats{55, 0, 2, 0}));
  EXPECT_EQ(extractor.bufferedByteCount(), 0u);
  // A second header-less run counts a second resynchronisation.
  extractor.feed(Bytes(33, 0x11));
  EXPECT_EQ(extractor.stats(), (OpenBciPacketExtractorStats{88, 0, 3, 0}));
  EXPECT_EQ(extractor.bufferedByteCount(), 0u);
}

TEST(OpenBciPacketExtractorTest, FindsARealFrameInsideABadOne) {
  // A header whose stop-byte position holds 0x7E; a real frame starts at its 5th byte.
  Bytes bad = frame(1);
  bad.resize(4);
  // The 40 bytes are 4 of a cut-off frame, 33 of a complete one and 3 stray ones. After a bad stop
  // byte just the header byte may be dropped; discarding all 33 bytes would lose the real frame.
  const Bytes stream = concat({bad, frame(2), Bytes(3, 0x11)});
  Bytes shifted = stream;
  shifted[32] = 0x7E;  // the bad header's stop-byte position, inside the real frame's counts
  OpenBciPacketExtractor extractor;
  const auto samples = extractor.feed(shifted);
  EXPECT_EQ(sampleNumbers(samples), std::vector<int>{2});
  // One byte for the bad header, 3 skipped up to the real header; the tail of 3 waits.
  EXPECT_EQ(extractor.stats(), (OpenBciPacketExtractorStats{4, 1, 2, 0}));
  EXPECT_EQ(extractor.bufferedByteCount(), 3u);
}

TEST(OpenBciPacketExtractorTest, DialectSwitchResetAndHandOver) {
  const Bytes half = prefix(frame(1, 0xC1), 20);
  OpenBciPacketExtractor extractor;
  extractor.feed(Bytes(40, 0x11));
  extractor.feed(half);
  extractor.configureProtocol(OpenBciPacketProtocol::legacyOpaqueAux);  // same: kept
  EXPECT_EQ(extractor.bufferedByteCount(), 20u);
  extractor.configureProtocol(OpenBciPacketProtocol::sermeliqueV1);  // other: dropped
  EXPECT_EQ(extractor.bufferedByteCount(), 0u);
  // The 20 bytes lost in the switch are not counted as discarded, otherwise this would be 60.
  EXPECT_EQ(extractor.stats().discardedByteCount, 40);  // counters survive the switch

  extractor.feed(half);
  // Taking the buffer hands the bytes over and empties it, so a second call returns nothing.
  EXPECT_EQ(extractor.takeBufferedBytes(), half);
  EXPECT_TRUE(extractor.takeBufferedBytes().empty());

  // Lengths of zero or less are ignored. A positive one counts its bytes, one invalid frame and
  // one resynchronisation: 40 + 12 = 52.
  extractor.recordDiscardedFrameFragment(0);
  extractor.recordDiscardedFrameFragment(-3);
  EXPECT_EQ(extractor.stats(), (OpenBciPacketExtractorStats{40, 0, 1, 0}));
  extractor.recordDiscardedFrameFragment(12);
  EXPECT_EQ(extractor.stats(), (OpenBciPacketExtractorStats{52, 1, 2, 0}));

  extractor.feed(half);
  extractor.reset();
  EXPECT_EQ(extractor.stats(), OpenBciPacketExtractorStats{});
  EXPECT_EQ(extractor.bufferedByteCount(), 0u);
  // Reset clears the buffer and the counters but keeps the chosen dialect.
  EXPECT_EQ(extractor.protocol(), OpenBciPacketProtocol::sermeliqueV1);
}

// A stream of good frames, frames with bad or foreign stop bytes, and stray bytes (some of
// them headers), as a headset with a noisy link might deliver it.
Bytes noisyStream(std::mt19937& random, int pieces) {
  Bytes stream;
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  int number = 0;
  for (int i = 0; i < pieces; ++i) {
    const int k = kind(random);
    // Of ten equally likely kinds, 0 to 4 are frames valid in both dialects, 5 has a random stop
    // byte from 0xC0 to 0xCF, 6 and 7 have one below 0x80 that neither dialect accepts, and 8 and
    // 9 are 1 to 70 stray bytes.
    if (k <= 5) {
      const auto stop = static_cast<std::uint8_t>(k == 5 ? 0xC0 + byte(random) % 16 : 0xC1);
      const auto index = static_cast<std::uint8_t>(number);
      const Bytes f = frame(number++ & 0xFF, stop, {0, 0, 0, index, 0, 0}, byte(random) - 128);
      stream.insert(stream.end(), f.begin(), f.end());
    } else if (k <= 7) {
      Bytes f = frame(number++ & 0xFF, static_cast<std::uint8_t>(byte(random) & 0x7F));
      stream.insert(stream.end(), f.begin(), f.end());
    } else {
      const int length = 1 + byte(random) % 70;
      for (int b = 0; b < length; ++b) {
        // At least one stray byte in eight is a header on average, which provokes false frame
        // starts.
        stream.push_back(byte(random) % 8 == 0 ? 0xA0 : static_cast<std::uint8_t>(byte(random)));
      }
    }
  }
  return stream;
}

// Where the notifications are cut changes neither the samples nor the frames judged invalid;
// only when stray bytes are discarded, and how many searches that took, may differ.
TEST(OpenBciPacketExtractorTest, CuttingTheStreamAnywhereKeepsSamplesAndFrameVerdicts) {
  for (auto protocol :
       {OpenBciPacketProtocol::legacyOpaqueAux, OpenBciPacketProtocol::sermeliqueV1}) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 random(seed);
      const Bytes stream = noisyStream(random, 300);

      OpenBciPacketExtractor whole;
      whole.configureProtocol(protocol);
      const auto expected = whole.feed(stream);

      // The same cuts fed once with fresh results and once into one reused vector.
      OpenBciPacketExtractor cut;
      cut.configureProtocol(protocol);
      OpenBciPacketExtractor reusing;
      reusing.configureProtocol(protocol);
      std::vector<OpenBciSample> samples;
      std::vector<OpenBciSample> reusedSamples;
      std::vector<OpenBciSample> reused;
      // Even seeds cut pieces of up to 40 bytes, often less than a frame, and odd seeds up to 250,
      // often several frames. A length of 0 is possible, so empty notifications are covered too.
      std::uniform_int_distribution<std::size_t> chunk(0, seed % 2 == 0 ? 40 : 250);
      for (std::size_t at = 0; at < stream.size();) {
        const std::size_t length = std::min(chunk(random), stream.size() - at);
        const auto got = cut.feed(std::span(stream).subspan(at, length));
        samples.insert(samples.end(), got.begin(), got.end());
        reusing.feedInto(std::span(stream).subspan(at, length), reused);
        // Holds only if feedInto replaces the old contents of the vector; appending would leave
        // samples of earlier pieces in it.
        EXPECT_EQ(reused, got);
        reusedSamples.insert(reusedSamples.end(), reused.begin(), reused.end());
        at += length;
      }
      EXPECT_EQ(samples, expected);
      EXPECT_EQ(reusedSamples, expected);
      EXPECT_EQ(reusing.stats(), cut.stats());
      EXPECT_EQ(cut.stats().invalidFrameCount, whole.stats().invalidFrameCount);
      EXPECT_EQ(cut.stats().protocolMismatchFrameCount, whole.stats().protocolMismatchFrameCount);
      // A stray run cut into several pieces may need a search in each, so the pieces can count
      // more resynchronisations than the whole.
      EXPECT_GE(cut.stats().resyncCount, whole.stats().resyncCount);
      const auto stats = cut.stats();
      // Accounts for the entire stream: a byte ends up in a sample, among the discarded or still
      // in the buffer.
      EXPECT_EQ(static_cast<std::int64_t>(stream.size()),
                33 * static_cast<std::int64_t>(samples.size()) + stats.discardedByteCount +
                    static_cast<std::int64_t>(cut.bufferedByteCount()));
      // Guards against a stream so tame or so broken that the comparisons above would prove
      // nothing.
      EXPECT_GT(stats.resyncCount, 0);
      EXPECT_GT(samples.size(), 100u);
    }
  }
}

}  // namespace
}  // namespace sm
