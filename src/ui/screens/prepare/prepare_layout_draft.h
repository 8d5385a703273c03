// The channel layout being edited on the prepare screen: which site each physical channel
// carries (insertion-ordered, every site at most once, empty allowed while editing), the channel
// each site last used (so a freed site offers its channel again), and the preset the layout came
// from, which any edit forgets.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "features/eeg/configuration/eeg_channel_configuration.h"

namespace sm {

class PrepareLayoutDraft {
 public:
  // The layout of a configuration in channel order, every entry remembered as its site's port.
  explicit PrepareLayoutDraft(const EegChannelConfiguration& start);

  const EegChannelAssignmentList& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  int assignedCount() const { return static_cast<int>(entries_.size()); }
  const std::optional<std::string>& presetName() const { return presetName_; }
  std::optional<EegPhysicalChannel> channelOf(EegElectrodePosition site) const;
  std::optional<EegElectrodePosition> siteOf(EegPhysicalChannel channel) const;
  std::optional<EegPhysicalChannel> rememberedPort(EegElectrodePosition site) const;

  // A map tap on an assigned site frees it (true); a free site needs a pick (false).
  bool freeSite(EegElectrodePosition site);
  // The channel the picker offers first: the site's own, else its remembered one while free,
  // else the first free channel, else the remembered one even when taken, else none.
  std::optional<EegPhysicalChannel> preselectedFor(EegElectrodePosition site) const;
  // Wires the site to the chosen channel: the site leaves its old channel, a site that held the
  // chosen channel becomes free (and remembers it). Choosing the current channel changes nothing.
  void applyPick(EegElectrodePosition site, EegPhysicalChannel chosen);
  // Replaces the whole layout (a preset or the default), remembering its ports.
  void replaceWith(const EegChannelConfiguration& configuration,
                   std::optional<std::string> presetName);
  // None while the layout is empty.
  std::optional<EegChannelConfiguration> configuration() const;

 private:
  void remember(const EegChannelAssignmentList& entries);
  EegChannelAssignmentList entries_;
  std::map<EegElectrodePosition, EegPhysicalChannel> rememberedPorts_;
  std::optional<std::string> presetName_;
};

}  // namespace sm
