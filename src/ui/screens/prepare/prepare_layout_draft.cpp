/*
 * Holds the editable layout as a list of channel and site pairs, beside a separate memory of the
 * channel a site last used. Edits go through freeSite and applyPick, which update both and drop
 * the preset name; replaceWith swaps the list and sets the name. Lookups scan the list, which is
 * short.
 */
#include "ui/screens/prepare/prepare_layout_draft.h"

#include <algorithm>

namespace sm {

namespace {
EegChannelAssignmentList inChannelOrder(const EegChannelConfiguration& configuration) {
  // Kept in a named local so that the reference taken from it stays valid while the entries are
  // copied out.
  const EegChannelConfiguration unlocked = configuration.toPresetSnapshot();
  const auto& assignments = unlocked.assignments();
  return {assignments.begin(), assignments.end()};
}
}  // namespace

PrepareLayoutDraft::PrepareLayoutDraft(const EegChannelConfiguration& start)
    : entries_(inChannelOrder(start)) {
  remember(entries_);
}

std::optional<EegPhysicalChannel> PrepareLayoutDraft::channelOf(EegElectrodePosition site) const {
  for (const auto& [channel, position] : entries_)
    if (position == site) return channel;
  return std::nullopt;
}

std::optional<EegElectrodePosition> PrepareLayoutDraft::siteOf(EegPhysicalChannel channel) const {
  for (const auto& [held, position] : entries_)
    if (held == channel) return position;
  return std::nullopt;
}

std::optional<EegPhysicalChannel> PrepareLayoutDraft::rememberedPort(
    EegElectrodePosition site) const {
  auto it = rememberedPorts_.find(site);
  if (it == rememberedPorts_.end()) return std::nullopt;
  return it->second;
}

bool PrepareLayoutDraft::freeSite(EegElectrodePosition site) {
  auto channel = channelOf(site);
  if (!channel) return false;
  // The channel was copied out above, so it can still be remembered once its entry is gone.
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == *channel; });
  rememberedPorts_[site] = *channel;
  presetName_.reset();
  return true;
}

std::optional<EegPhysicalChannel> PrepareLayoutDraft::preselectedFor(
    EegElectrodePosition site) const {
  if (auto current = channelOf(site)) return current;
  const auto remembered = rememberedPort(site);
  // If the site remembers 3 and 3 is free, 3 is offered. If 3 is taken, the lowest free channel is
  // offered, and with all eight taken the answer is 3 again.
  if (remembered && !siteOf(*remembered)) return remembered;
  for (int number = 1; number <= 8; ++number) {
    const auto channel = static_cast<EegPhysicalChannel>(number);
    if (!siteOf(channel)) return channel;
  }
  return remembered;
}

void PrepareLayoutDraft::applyPick(EegElectrodePosition site, EegPhysicalChannel chosen) {
  const auto current = channelOf(site);
  if (current == chosen) return;
  // Erased before the search below, since erasing would invalidate the iterator it finds. With 1:A
  // and 2:B, picking 2 for A removes 1:A, lets B remember 2 and turns 2:B into 2:A.
  if (current) std::erase_if(entries_, [&](const auto& entry) { return entry.first == *current; });
  if (auto displaced = siteOf(chosen)) rememberedPorts_[*displaced] = chosen;
  auto held = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry.first == chosen; });
  if (held != entries_.end())
    held->second = site;
  else
    entries_.emplace_back(chosen, site);
  rememberedPorts_[site] = chosen;
  presetName_.reset();
}

void PrepareLayoutDraft::replaceWith(const EegChannelConfiguration& configuration,
                                     std::optional<std::string> presetName) {
  entries_ = inChannelOrder(configuration);
  remember(entries_);
  presetName_ = std::move(presetName);
}

std::optional<EegChannelConfiguration> PrepareLayoutDraft::configuration() const {
  if (entries_.empty()) return std::nullopt;
  return EegChannelConfiguration(entries_);
}

void PrepareLayoutDraft::remember(const EegChannelAssignmentList& entries) {
  // Overwrites but never clears, so sites absent from a new layout keep their older channel.
  for (const auto& [channel, site] : entries) rememberedPorts_[site] = channel;
}

}  // namespace sm
