#pragma once
// Slot for cube maps: accepts a medium and produces nothing yet.
#include "panoplayer/plugin.h"

namespace VexaPanoPlayer {

class CubePlugin : public Plugin {
public:
    void setPanoData(PanoramaData) override {}
    std::vector<PluginMetaData> getPluginMetaDatas() override { return {}; }
    std::string getDescription() override { return kCubePluginName; }
};

}  // namespace VexaPanoPlayer
