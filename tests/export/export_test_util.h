#pragma once
// Fixtures for the export tests, made with ffmpeg from lavfi sources, and external referees.
#include <string>

namespace ext {

// Runs a shell command; exit status, and standard output in *out when given.
int run(const std::string& cmd, std::string* out = nullptr);
bool exists(const std::string& path);
std::string quote(const std::string& s);

// A folder of this build tree that lives for the whole test run: fixtures are made once.
std::string fixtureDir();
// Fixtures (640 x 320 unless said otherwise):
//  "equi.png"      smooth equirectangular picture (blurred testsrc2)
//  "twin.png"      the same as twin fisheye (v360 dfisheye, 200 degrees)
//  "single.png"    the same as one fisheye looking up (v360 fisheye, 200 degrees, 320 x 320)
//  "twin.mp4"      2 s twin fisheye at 25 fps with AAC sound
//  "long.mp4"      12 s twin fisheye at 25 fps with sound, for stopping mid-way
//  "flat.mp4"      1 s equirectangular clip, BT.601 full range 4:2:2 (needs converting)
//  "pcm.mov"       1 s equirectangular clip with 16-bit PCM sound (which MP4 cannot carry)
//  "eyes_lr.png"   1280 x 320: two equirectangular eyes side by side, the right one turned
//                  90 degrees (so the eyes differ)
//  "stereo_tb.mp4" those eyes top-bottom (v360 out_stereo=tb), 640 x 640, 2 pictures
//  "vr180_lr.mp4"  those eyes as VR180 side by side (v360 hequirect, out_stereo=sbs),
//                  640 x 320 (v360 sizes are per eye), 2 pictures
std::string fixture(const std::string& name);

// Calibrations that describe the v360 fixtures: lens A is the left circle (looking back),
// lens B the right one (looking forward); the single lens looks up.
extern const char kTwinCalibration[];
extern const char kSingleCalibration[];

// One ffprobe entry of the first stream of a kind ("v" or "a"), e.g. "nb_read_frames".
std::string probe(const std::string& path, const std::string& kind, const std::string& entry, bool count = false);
// A fresh folder removed with the object.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

}  // namespace ext
