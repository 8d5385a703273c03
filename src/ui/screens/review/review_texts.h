// The review screen's fixed texts, English and Korean side by side. Texts that take a value are
// composed by the functions in review_recording_facts.h.
#pragma once

#include "l10n/app_l10n.h"

namespace sm::review_texts {

// In each pair the English text comes first and the Korean second; both are plain strings, so
// swapping them still compiles and shows the wrong language. As inline constants they live for the
// whole program, which lets ReviewTimeline hold references to them in its band table.
inline constexpr LocalizedText kRecordings{"Recordings", "기록"};
inline constexpr LocalizedText kSelect{"Select", "선택"};
inline constexpr LocalizedText kRefresh{"Refresh", "새로고침"};
inline constexpr LocalizedText kOpenStorageFolder{"Open storage folder", "저장 폴더 열기"};
inline constexpr LocalizedText kOpenFolder{"Open folder", "폴더 열기"};
inline constexpr LocalizedText kSearchHint{"Participant, age, file name", "참가자, 나이, 파일명"};
inline constexpr LocalizedText kDate{"Date", "날짜"};
// Names the parts in the order title() joins them and with the same middle dot. title() may put
// the task in the place of the age, or fall back to the session id.
inline constexpr LocalizedText kParticipantAge{"Participant · Age", "참가자 · 나이"};
inline constexpr LocalizedText kDuration{"Duration", "측정 시간"};
inline constexpr LocalizedText kLoading{"Loading saved recordings…",
                                        "저장된 측정 기록을 불러오고 있습니다…"};
inline constexpr LocalizedText kError{"Error", "오류"};
// Ends in a space in both languages, so that text appended to it starts as a separate sentence.
// Trimming either string would run the two together.
inline constexpr LocalizedText kFolderUnreadable{"Could not read the recording folder. ",
                                                 "기록 폴더를 읽지 못했습니다. "};
inline constexpr LocalizedText kRetry{"Retry", "다시 시도"};
inline constexpr LocalizedText kNoRecordings{"No saved EEG recordings.",
                                             "저장된 EEG 기록이 없습니다."};
// Separate from kNoRecordings, because here recordings may well exist and only the filter hides
// them.
inline constexpr LocalizedText kNoMatch{"No recordings match the filter.",
                                        "조건에 맞는 기록이 없습니다."};
inline constexpr LocalizedText kDelete{"Delete", "삭제"};
inline constexpr LocalizedText kSelectAll{"Select all", "전체 선택"};
inline constexpr LocalizedText kCancel{"Cancel", "취소"};
inline constexpr LocalizedText kCannotBeUndone{"This cannot be undone.", "되돌릴 수 없습니다."};
inline constexpr LocalizedText kDeleteRecording{"Delete recording", "기록 삭제"};
// The closing space is part of the text here too, as in the other messages below that end with
// one; keep it in both languages.
inline constexpr LocalizedText kDeletedOne{"Deleted. ", "삭제했습니다. "};
inline constexpr LocalizedText kCouldNotDelete{"Could not delete. ", "삭제하지 못했습니다. "};
inline constexpr LocalizedText kCouldNotOpenFolder{"Could not open the storage folder. ",
                                                   "저장 폴더를 열지 못했습니다. "};
// displayName() returns this when neither a participant nor an age is known, even if title() could
// still offer a task or the session id.
inline constexpr LocalizedText kUnnamed{"Unnamed", "이름 없음"};
// The running recording's row and detail: it cannot be deleted or recovered while it is written.
inline constexpr LocalizedText kRecordingNow{"Recording", "측정 중"};
inline constexpr LocalizedText kLiveFileBusy{
    "This recording is being written right now. It can be deleted or recovered after it stops.",
    "지금 기록 중인 파일입니다. 측정을 멈춘 뒤 삭제하거나 복구할 수 있습니다."};

// The detail pane.
inline constexpr LocalizedText kSelectPrompt{"Select a recording from the list.",
                                             "왼쪽 목록에서 기록을 선택하세요."};
// This and the next two are the answers of stateLabel(), one for each catalogue status it handles.
inline constexpr LocalizedText kComplete{"Complete", "완료"};
inline constexpr LocalizedText kIncomplete{"Incomplete", "불완전"};
inline constexpr LocalizedText kCorrupt{"Corrupt", "손상"};
inline constexpr LocalizedText kRecoverVerified{"Recover verified samples", "검증 구간 복구"};
inline constexpr LocalizedText kRecovering{"Recovering…", "복구 중…"};
inline constexpr LocalizedText kExportCsv{"Export CSV", "CSV 내보내기"};
inline constexpr LocalizedText kExporting{"Exporting…", "내보내는 중…"};
inline constexpr LocalizedText kSampleLoss{"Sample loss", "샘플 손실"};
inline constexpr LocalizedText kMotionTime{"Motion time", "움직임 구간"};
inline constexpr LocalizedText kMarkers{"Markers", "마커"};
inline constexpr LocalizedText kFullTimeline{"Full timeline", "전체 타임라인"};
inline constexpr LocalizedText kRawHint{
    "Raw recording. Export to CSV to view the timeline.",
    "원본(raw) 기록입니다. CSV로 내보낸 뒤 타임라인을 볼 수 있습니다."};
inline constexpr LocalizedText kFileUnreadable{"Could not read the file. ",
                                               "파일을 읽지 못했습니다. "};
inline constexpr LocalizedText kReadingFile{"Reading file…", "파일을 읽는 중…"};
inline constexpr LocalizedText kNoSamples{"No saved samples.", "저장된 샘플이 없습니다."};
inline constexpr LocalizedText kDataIntegrity{"Data integrity", "데이터 무결성"};
inline constexpr LocalizedText kSamples{"Samples", "샘플"};
inline constexpr LocalizedText kEnded{"Ended", "종료"};
inline constexpr LocalizedText kBattery{"Battery", "배터리"};
// batteryText() uses this only when both the start and the end percentage are missing; a single
// missing side becomes a dash instead.
inline constexpr LocalizedText kNoValue{"No value", "값 없음"};
inline constexpr LocalizedText kChannelMapping{"Channel mapping", "채널 매핑"};
inline constexpr LocalizedText kNoChannelMapping{"No saved channel mapping",
                                                 "저장된 채널 매핑 정보 없음"};
inline constexpr LocalizedText kNotes{"Notes", "메모"};
// A fallback in terminationLabel(): a corrupt entry whose issue carries a message shows that
// message, untranslated, in place of this text.
inline constexpr LocalizedText kHeaderUnreadable{"Header or summary could not be read",
                                                 "머리글이나 요약을 읽지 못했습니다"};
// For partial entries canRecover() decides between this text and kInterruptedNothing; the
// manifest's state isn't looked at.
inline constexpr LocalizedText kInterruptedRecoverable{"Interrupted · Verified samples recoverable",
                                                       "중단됨 · 검증 구간 복구 가능"};
inline constexpr LocalizedText kInterruptedNothing{"Interrupted · Nothing to recover",
                                                   "중단됨 · 복구할 구간 없음"};
// Chosen when the manifest's state is "completedWithLoss". The sample counters play no part, so
// this text and missingSampleCount() are read from separate fields.
inline constexpr LocalizedText kEndedWithLoss{"Ended normally · Loss recorded",
                                              "정상 종료 · 손실 기록 있음"};
// Needs the exact state "completed"; the comparison is case-sensitive.
inline constexpr LocalizedText kEndedClean{"Ended normally · No recovery needed",
                                           "정상 종료 · 복구 필요 없음"};
// The cautious form for a finished recording whose state is missing or has another value: it says
// nothing about loss or recovery.
inline constexpr LocalizedText kEndedNormally{"Ended normally", "정상 종료"};
inline constexpr LocalizedText kRecoverTitle{"Recover incomplete recording", "불완전한 기록 복구"};
inline constexpr LocalizedText kRecover{"Recover", "복구"};
inline constexpr LocalizedText kRecovered{"Recovered. ", "복구했습니다. "};
inline constexpr LocalizedText kCouldNotRecover{"Could not recover the recording. ",
                                                "기록을 복구하지 못했습니다. "};
inline constexpr LocalizedText kCouldNotExport{"Could not create the CSV file. ",
                                               "CSV 파일을 만들지 못했습니다. "};

// The timeline strip's label column.
inline constexpr LocalizedText kEegActivity{"EEG activity", "EEG 활동"};
// Drawn in amber ink to go with the amber spans of the motion lane, so the label also serves as
// the colour key.
inline constexpr LocalizedText kMotion{"Motion", "움직임"};
// The timeline's label column has the fixed width kReviewTimelineLabelWidth, so longer wording in
// either language doesn't widen it.
inline constexpr LocalizedText kReception{"Reception", "수신"};

}  // namespace sm::review_texts
