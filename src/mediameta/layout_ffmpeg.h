#pragma once
// A movie's layout from what FFmpeg has parsed of its video stream: the spherical side data
// (AVSphericalMapping, from MP4 sv3d, the V1 uuid XML or Matroska Projection elements) and the
// stereo side data (AVStereo3D, from MP4 st3d, the V1 XML's StereoMode or Matroska StereoMode).
// The engine and `halvion info` both read a movie's layout through this one conversion.
//
// FFmpeg has no code for an equi-angular cube map. A stream or container tag "projection" (or
// "ProjectionType") naming one ("eac", "equi-angular cubemap", ...) makes the layout an
// equi-angular cube map; a tag naming a cube map or equirectangular picture counts as well
// when the side data says nothing. FFmpeg reads no projection but an equirectangular one from
// a V1 XML, and exposes no XML text, so an equi-angular cube map is known from a tag only.
//
// Where a movie's V1 XML and V2 boxes disagree, FFmpeg keeps what it parsed first: the sample
// entry's st3d/sv3d, which come before a V1 box placed at the end of the track. Stereo side
// data without spherical data (Matroska StereoMode, a lone st3d) marks a panorama only when
// one eye's picture is 2:1; flat 3D films stay flat.
#include "base/media_layout.h"

struct AVStream;
struct AVDictionary;
struct AVSphericalMapping;
struct AVStereo3D;

#ifdef __cplusplus
extern "C" {
#endif

// The conversion itself. `spherical`, `stereo` and `projectionTag` may each be null. The
// picture size (0 x 0 when not known) bounds the padding. Returns 1 when the layout is
// described, 0 when nothing was said (plain layout), -1 when what was said is absurd: the
// layout is then plain and `note` (may be null) gives the reason.
int mediaMetaLayoutFromSideData(const struct AVSphericalMapping* spherical, const struct AVStereo3D* stereo,
                                const char* projectionTag, int width, int height, MediaLayout* layout, char* note,
                                int noteSize);

// The same from an opened stream: its side data, its own tags, then the container's tags.
int mediaMetaLayoutFromStream(const struct AVStream* stream, const struct AVDictionary* containerTags,
                              MediaLayout* layout, char* note, int noteSize);

// The projection a tag value names: a MediaProjection, or -1 when it names none of them.
int mediaMetaProjectionFromName(const char* name);

#ifdef __cplusplus
}
#endif
