// The median common reference of the displayed lanes. From the latest channel qualities it picks
// the analysed channels whose signal is usable (good or excessive noise); when at least three
// are picked, apply() subtracts their median from every analysed channel of a sample and leaves
// the others alone. The median is taken over the finite reference values; when none is finite
// it is NaN. Display only: recordings keep the headset's own reference. An immutable
// value; two selections are equal when both sets are equal as sets.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "core/json.h"
#include "features/eeg/analysis/eeg_signal_quality.h"

namespace sm {

class EegCommonReferenceSelection {
 public:
  // The selection a session starts from: no active and no reference channels.
  EegCommonReferenceSelection() = default;
  // Repeated indexes collapse; the order of first appearance is kept.
  EegCommonReferenceSelection(std::vector<int> activeChannels, std::vector<int> referenceChannels);

  static EegCommonReferenceSelection fromQuality(std::span<const int> activeChannelIndices,
                                                 std::span<const EegChannelQuality> quality);

  bool applies() const { return referenceChannels_.size() >= kMinimumReferenceChannels; }

  // The same values when the reference does not apply, else the re-referenced copy.
  template <std::size_t N>
  std::array<double, N> apply(const std::array<double, N>& values) const {
    std::array<double, N> out = values;
    applyInPlace(std::span<double>(out));
    return out;
  }
  std::vector<double> apply(std::span<const double> values) const;

  const std::vector<int>& activeChannels() const { return activeChannels_; }
  const std::vector<int>& referenceChannels() const { return referenceChannels_; }

  // {"applies", "activeChannels", "referenceChannels"}, channels as ascending 1-based numbers.
  Json toJson() const;

  bool operator==(const EegCommonReferenceSelection& other) const;

 private:
  static constexpr std::size_t kMinimumReferenceChannels = 3;

  void applyInPlace(std::span<double> values) const;

  std::vector<int> activeChannels_;     // 0-based, in the snapshot's order
  std::vector<int> referenceChannels_;  // a subset of activeChannels_
};

}  // namespace sm

template <>
struct std::hash<sm::EegCommonReferenceSelection> {
  std::size_t operator()(const sm::EegCommonReferenceSelection& selection) const noexcept;
};
