#pragma once
// The still-picture and cube-map plug-ins, registered with a player by the application.
namespace VexaPanoPlayer {

class PanoPlayer;

// Makes `player` build a SpherePlugin for still pictures and a CubePlugin for cube maps.
void registerQtPlugins(PanoPlayer* player);

}  // namespace VexaPanoPlayer
