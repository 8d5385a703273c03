/*
 * Compares the texts chosen for a link tuning result and for an adapter state with literal English
 * and Korean strings, so a change of wording has to be made here too.
 */
#include "bluetooth/ble_platform_texts.h"

#include <gtest/gtest.h>

namespace sm {
namespace {

const AppL10n& en = AppL10n::of(AppLanguage::en);
const AppL10n& ko = AppL10n::of(AppLanguage::ko);

TEST(BlePlatformTextsTest, LinkTuningLabelSaysWhatWasRequested) {
  struct Row {
    bool high, twoM;
    const char* english;
    const char* korean;
  };
  // The four combinations of the two flags. With high false and twoM true the text leaves the
  // priority out instead of calling it unsupported.
  const Row rows[] = {
      {true, true, "HIGH priority · 2M PHY requested", "HIGH priority · 2M PHY 요청됨"},
      {true, false, "HIGH priority requested · 2M unsupported", "HIGH priority 요청됨 · 2M 미지원"},
      {false, true, "2M PHY requested", "2M PHY 요청됨"},
      {false, false, "Platform default", "플랫폼 기본값"},
  };
  for (const auto& row : rows) {
    const BleLinkTuningResult result{row.high, row.twoM};
    EXPECT_EQ(bleLinkTuningLabel(result, en), row.english);
    EXPECT_EQ(bleLinkTuningLabel(result, ko), row.korean);
  }
  // The failure label is looked up by its own key; a result with both flags false gives the plain
  // "Platform default" instead.
  EXPECT_EQ(en(kBleLinkTuningFailedLabel), "Request failed · Platform default");
  EXPECT_EQ(ko(kBleLinkTuningFailedLabel), "요청 실패 · 플랫폼 기본값");
}

TEST(BlePlatformTextsTest, ScanBlockedNoticeFollowsTheAdapterState) {
  EXPECT_EQ(bleScanBlockedMessage(BleAvailability::unauthorized, en),
            "Allow Bluetooth permission, then scan again.");
  EXPECT_EQ(bleScanBlockedMessage(BleAvailability::unauthorized, ko),
            "Bluetooth 권한을 허용한 뒤 다시 검색해 주세요.");
  EXPECT_EQ(bleScanBlockedMessage(BleAvailability::unsupported, en),
            "Bluetooth LE is not available on this device.");
  EXPECT_EQ(bleScanBlockedMessage(BleAvailability::unsupported, ko),
            "이 기기에서는 Bluetooth LE를 사용할 수 없습니다.");
  // These three states share one notice, so an unknown or resetting adapter also asks the user to
  // turn Bluetooth on.
  for (auto state :
       {BleAvailability::poweredOff, BleAvailability::unknown, BleAvailability::resetting}) {
    EXPECT_EQ(bleScanBlockedMessage(state, en), "Turn on Bluetooth, then scan again.");
    EXPECT_EQ(bleScanBlockedMessage(state, ko), "Bluetooth를 켠 뒤 다시 검색해 주세요.");
  }
}

}  // namespace
}  // namespace sm
