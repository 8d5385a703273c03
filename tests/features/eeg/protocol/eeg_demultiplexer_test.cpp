// The two byte demultiplexers of the data characteristic: the answer-line reader of the command
// channel and the start-error cutter of the intake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/eeg/protocol/eeg_answer_line_demultiplexer.h"
#include "features/eeg/protocol/eeg_start_error_demultiplexer.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"

namespace sm {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint8_t number, std::uint8_t stop = 0xC1) {
  // The number fills the whole body, not just its own byte. The tests use 1 to 3, which keeps the
  // line-end bytes 10 and 13 out of the frames.
  Bytes bytes(kOpenBciPacketLength, number);
  bytes.front() = kOpenBciPacketHeader;
  bytes.back() = stop;
  return bytes;
}
Bytes text(std::string_view line) {
  return Bytes(line.begin(), line.end());
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(EegAnswerLineDemultiplexerTest, AnAnswerCutAnywhereAmongFramesIsFoundOnceWithFramesKept) {
  const Bytes stream = join({frame(1), text("noise\r\n"), frame(2), text("ACK,S,100,0\r\n")});
  // The cut is the size of each piece, not a single split point: 1 feeds the 86 bytes one at a
  // time, 86 feeds them all at once, and the sizes between split the frames and the answer at
  // different places.
  for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
    EegAnswerLineDemultiplexer reader;
    reader.begin({"ACK,S"}, true);
    std::optional<std::string> answer;
    Bytes frames;
    std::int64_t settled = 0;
    std::int64_t streamBytes = 0;
    int notifications = 0;
    for (std::size_t at = 0; at < stream.size(); at += cut) {
      const Bytes piece(
          stream.begin() + static_cast<std::ptrdiff_t>(at),
          stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + cut)));
      auto output = reader.feed(piece, 0);
      ++notifications;
      if (output.answer) answer = output.answer;
      frames.insert(frames.end(), output.frames.begin(), output.frames.end());
      // A notification may be settled by a later feed than its own, or only by finish(), so the
      // count is summed over all of them.
      settled += static_cast<std::int64_t>(output.settled.size());
      for (const auto& n : output.settled) streamBytes += n.streamBytes;
    }
    const auto rest = reader.finish();
    settled += static_cast<std::int64_t>(rest.settled.size());
    ASSERT_EQ(answer, "ACK,S,100,0") << "cut " << cut;
    EXPECT_EQ(frames, join({frame(1), frame(2)})) << "cut " << cut;
    // Each notification is settled exactly once, however the stream was cut; none is lost or
    // counted twice.
    EXPECT_EQ(settled, notifications) << "cut " << cut;
    // Frames and the stray text are stream data (its line end too, unless the cut left the
    // line end alone, which then reads as an empty line); the answer line is not.
    EXPECT_GE(streamBytes, 2 * 33 + 5) << "cut " << cut;
    // 73 is two frames plus "noise" with its line end, 71 the same without it. The answer's 11
    // characters would go past the upper limit if they were counted.
    EXPECT_LE(streamBytes, 2 * 33 + 7) << "cut " << cut;
  }
}

TEST(EegAnswerLineDemultiplexerTest, UnprintableLinesAndLongSilenceEndTheWaitAsTheyShould) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool answered;
    bool overflow;
  };
  // The prefix has 7 bytes, so 7 + 510 is 517 and overflows, while 7 + 505 is exactly 512 and does
  // not. After the unprintable line the reader goes on to the next one in the same feed. With the
  // prefix in mid-line, the answer starts at the prefix and the "xx" is left out.
  const Case cases[] = {
      {"unprintable answer is skipped", text("SM_EEG,\x01\nSM_EEG,3\n"), true, false},
      {"prefix mid-line", text("xxSM_EEG,3\r\n"), true, false},
      {"no line end within 512 bytes", join({text("SM_EEG,"), Bytes(510, '9')}), false, true},
      {"512 bytes exactly", join({text("SM_EEG,"), Bytes(505, '9')}), false, false},
      {"foreign line", text("ACK,M,FF\r\n"), false, false},
  };
  for (const auto& c : cases) {
    EegAnswerLineDemultiplexer reader;
    reader.begin({"SM_EEG,"}, false);
    const auto output = reader.feed(c.bytes, 0);
    EXPECT_EQ(output.answer.has_value(), c.answered) << c.name;
    EXPECT_EQ(output.overflow, c.overflow) << c.name;
    if (output.answer) {
      EXPECT_EQ(*output.answer, "SM_EEG,3") << c.name;
    }
  }
}

TEST(EegStartErrorDemultiplexerTest, TheErrorLineIsCutOutAndEverythingElsePasses) {
  struct Case {
    const char* name;
    std::vector<Bytes> notifications;
    std::optional<std::string> code;
    Bytes passed;
  };
  // A finished error line gives its code and is removed with its line end; in the short-run case
  // the three frame bytes ahead of it are not passed on either. After a complete frame the same
  // kind of line counts as data: it passes and gives no code. An unfinished line is neither passed
  // nor reported.
  const Case cases[] = {
      {"error split in three",
       {text("ERR,"), text("B,LOW_B"), text("ATTERY\r\n")},
       "LOW_BATTERY",
       {}},
      {"frames pass whole", {join({frame(1), frame(2)})}, std::nullopt, join({frame(1), frame(2)})},
      {"a frame ending in a line",
       {join({frame(3), text("ERR,B,x\n")})},
       std::nullopt,
       join({frame(3), text("ERR,B,x\n")})},
      {"error after a short frame run", {join({Bytes{0xA0, 1, 2}, text("ERR,B,E1\n")})}, "E1", {}},
      {"held bytes wait", {text("ERR,B,PART")}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // One cutter serves all notifications of a case, because an error line can be spread over
    // several of them.
    EegStartErrorDemultiplexer cutter;
    std::optional<std::string> code;
    Bytes passed;
    for (const auto& bytes : c.notifications) {
      auto output = cutter.feed(bytes);
      if (output.errorCode) code = output.errorCode;
      passed.insert(passed.end(), output.passed.begin(), output.passed.end());
    }
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(passed, c.passed) << c.name;
  }
  EegStartErrorDemultiplexer cutter;
  cutter.feed(text("ERR,B,PART"));
  EXPECT_EQ(cutter.release(text("!")), text("ERR,B,PART!")) << "held bytes come first";
  // Release empties the hold, so the same bytes cannot be handed out a second time.
  EXPECT_EQ(cutter.heldByteCount(), 0u);
}

}  // namespace
}  // namespace sm
