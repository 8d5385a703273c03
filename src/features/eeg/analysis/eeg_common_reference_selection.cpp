#include "features/eeg/analysis/eeg_common_reference_selection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {
namespace {

bool sameSet(const std::vector<int>& a, const std::vector<int>& b) {
  return std::set<int>(a.begin(), a.end()) == std::set<int>(b.begin(), b.end());
}

Json channelNumbers(const std::vector<int>& indexes) {
  std::set<int> sorted(indexes.begin(), indexes.end());
  Json list = Json::array();
  for (int index : sorted) list.push_back(index + 1);
  return list;
}

std::size_t setHash(const std::vector<int>& indexes) {
  std::size_t hash = 0;
  for (int index : std::set<int>(indexes.begin(), indexes.end())) {
    hash += std::hash<int>{}(index)*0x9E3779B97F4A7C15ull + 0x7F4A7C15u;
  }
  return hash;
}

// A short list's median (see medianOf) without sorting it, for every displayed sample: each
// value's place in the stable sorted order is counted (the values before it not above it, the
// values after it below it), so the value taken is the one a stable sort puts there, to the bit
// (a zero's sign included), and no branch waits on a comparison. With the count known when it
// is compiled (a headset's eight channels) the loops unroll into straight comparisons.
template <std::size_t Count>
double countedMedianOf(const double* values, std::size_t count) {
  if constexpr (Count != 0) count = Count;
  const std::size_t middle = count / 2;
  double lower = 0;
  double upper = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double value = values[i];
    std::size_t place = 0;
    for (std::size_t j = 0; j < i; ++j) place += values[j] <= value ? 1 : 0;
    for (std::size_t j = i + 1; j < count; ++j) place += values[j] < value ? 1 : 0;
    upper = place == middle ? value : upper;
    lower = place + 1 == middle ? value : lower;
  }
  return count % 2 == 1 ? upper : (lower + upper) / 2.0;
}

double shortMedianOf(std::span<const double> values) {
  constexpr auto kHeadsetValues = static_cast<std::size_t>(kEegChannelCount);
  if (values.size() == kHeadsetValues) return countedMedianOf<kHeadsetValues>(values.data(), 0);
  return countedMedianOf<0>(values.data(), values.size());
}

// Lists up to this long take shortMedianOf; std::sort sorts them by insertion, which is stable.
constexpr std::size_t kShortMedianValues = 16;

// The middle value for an odd count, the mean of the two middle values for an even count, NaN
// for none. May reorder the values.
double medianOf(std::span<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (values.size() <= kShortMedianValues) return shortMedianOf(values);
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::vector<int> withoutRepeats(std::vector<int> indexes) {
  std::set<int> seen;
  std::vector<int> out;
  for (int index : indexes) {
    if (seen.insert(index).second) out.push_back(index);
  }
  return out;
}

}  // namespace

EegCommonReferenceSelection::EegCommonReferenceSelection(std::vector<int> activeChannels,
                                                         std::vector<int> referenceChannels)
    : activeChannels_(withoutRepeats(std::move(activeChannels))),
      referenceChannels_(withoutRepeats(std::move(referenceChannels))) {}

EegCommonReferenceSelection EegCommonReferenceSelection::fromQuality(
    std::span<const int> activeChannelIndices, std::span<const EegChannelQuality> quality) {
  std::vector<int> active(activeChannelIndices.begin(), activeChannelIndices.end());
  std::vector<int> reference;
  for (int index : active) {
    if (index < 0 || static_cast<std::size_t>(index) >= quality.size()) continue;
    const auto status = quality[static_cast<std::size_t>(index)].status;
    if (status == EegSignalQualityStatus::good ||
        status == EegSignalQualityStatus::excessiveNoise) {
      reference.push_back(index);
    }
  }
  return EegCommonReferenceSelection(std::move(active), std::move(reference));
}

std::vector<double> EegCommonReferenceSelection::apply(std::span<const double> values) const {
  std::vector<double> out(values.begin(), values.end());
  applyInPlace(out);
  return out;
}

void EegCommonReferenceSelection::applyInPlace(std::span<double> values) const {
  if (!applies()) return;
  // Runs for every displayed sample: the reference values go to a buffer on the stack (a
  // headset has eight channels; a longer list takes the heap).
  constexpr std::size_t kStackValues = 16;
  std::array<double, kStackValues> stackBuffer{};
  std::vector<double> heapBuffer;
  std::span<double> buffer(stackBuffer);
  if (referenceChannels_.size() > kStackValues) {
    heapBuffer.resize(referenceChannels_.size());
    buffer = heapBuffer;
  }
  std::size_t collected = 0;
  for (int index : referenceChannels_) {
    if (index >= 0 && static_cast<std::size_t>(index) < values.size()) {
      buffer[collected++] = values[static_cast<std::size_t>(index)];
    }
  }
  if (collected < kMinimumReferenceChannels) return;
  // A NaN has no place in a sorted order, so a non-finite value would make the median depend on
  // how the sort happened to run: the median is taken over the finite values, and with none of
  // them there is no reference value at all.
  const auto finiteEnd =
      std::remove_if(buffer.begin(), buffer.begin() + static_cast<long>(collected),
                     [](double v) { return !std::isfinite(v); });
  const double median =
      medianOf(buffer.first(static_cast<std::size_t>(finiteEnd - buffer.begin())));
  // The reference is taken from the original values before any channel is changed; the active
  // channels hold no repeats, so each is changed once.
  for (int index : activeChannels_) {
    if (index >= 0 && static_cast<std::size_t>(index) < values.size()) {
      values[static_cast<std::size_t>(index)] -= median;
    }
  }
}

Json EegCommonReferenceSelection::toJson() const {
  Json json = Json::object();
  json["applies"] = applies();
  json["activeChannels"] = channelNumbers(activeChannels_);
  json["referenceChannels"] = channelNumbers(referenceChannels_);
  return json;
}

bool EegCommonReferenceSelection::operator==(const EegCommonReferenceSelection& other) const {
  return sameSet(activeChannels_, other.activeChannels_) &&
         sameSet(referenceChannels_, other.referenceChannels_);
}

}  // namespace sm

std::size_t std::hash<sm::EegCommonReferenceSelection>::operator()(
    const sm::EegCommonReferenceSelection& selection) const noexcept {
  const std::size_t active = sm::setHash(selection.activeChannels());
  const std::size_t reference = sm::setHash(selection.referenceChannels());
  return active * 31 + reference;
}
