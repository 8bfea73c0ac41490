/*
 * Registers factories on the player that create a fresh CubePlugin for cube-map panoramas and a
 * fresh SpherePlugin for spherical ones; null player ignored.
 */
#include "panoplayer/qt/qt_plugins.h"

#include <memory>

#include "panoplayer/pano_player.h"
#include "panoplayer/qt/cube_plugin.h"
#include "panoplayer/qt/sphere_plugin.h"

namespace VexaPanoPlayer {

void registerQtPlugins(PanoPlayer* player) {
    if (!player) return;
    player->setPluginFactory(PanoImageType_CUBE, [] { return std::make_shared<CubePlugin>(); });
    player->setPluginFactory(PanoImageType_SPHERE, [] { return std::make_shared<SpherePlugin>(); });
}

}  // namespace VexaPanoPlayer
