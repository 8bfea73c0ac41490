#pragma once
// How a medium lays the sphere out in its pictures: the projection, how two eyes are packed,
// which part of the sphere the picture covers and the view it opens on. One record, filled
// from what the file itself says (spherical/stereo side data of a movie, GPano XMP of a
// photo); a medium that says nothing has the plain layout: one equirectangular picture of
// the whole sphere, opening on its centre.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MediaProjection {
    MEDIA_PROJECTION_EQUIRECT = 0,  // equirectangular (possibly a cropped tile of it)
    MEDIA_PROJECTION_CUBEMAP = 1,   // 3x2 cube faces: right, left, up / down, front, back
    MEDIA_PROJECTION_EAC = 2,       // equi-angular cube map, 3x2
} MediaProjection;

typedef enum MediaStereo {
    MEDIA_STEREO_MONO = 0,
    MEDIA_STEREO_TOP_BOTTOM = 1,  // left eye on top
    MEDIA_STEREO_LEFT_RIGHT = 2,  // left eye on the left (side by side)
} MediaStereo;

typedef enum MediaEye {
    MEDIA_EYE_LEFT = 0,
    MEDIA_EYE_RIGHT = 1,
    MEDIA_EYE_ANAGLYPH = 2,  // red from the left eye, green and blue from the right
} MediaEye;

typedef struct MediaLayout {
    int32_t described;   // 1 when the file said something of its layout
    int32_t projection;  // MediaProjection
    int32_t stereo;      // MediaStereo
    // Equirectangular tiles: the fraction of the full panorama's width (left, right) and
    // height (top, bottom) the picture leaves out on each side; all 0 for the whole sphere.
    // A VR180 picture has left = right = 0.25.
    double cropLeft, cropTop, cropRight, cropBottom;
    int32_t padding;  // cube maps: pixels of padding around each face (of one eye's picture)
    // The view the medium opens on, in degrees: yaw to the right of the picture's centre,
    // pitch up, roll clockwise; fov the vertical field of view (0: the view mode's own).
    double yaw, pitch, roll, fov;
    char origin[24];  // where it was read ("sv3d", "st3d", "GPano", ...); empty when not described
} MediaLayout;

// The plain layout: mono, whole-sphere equirectangular, no turn. Null-safe.
void mediaLayout_init(MediaLayout* layout);

// Checks the numbers against a picture of width x height (0 x 0: not known). Absurd values
// (bounds that leave nothing or are not numbers, padding that eats a face, angles out of
// range, unknown codes) reset the layout to the plain one and return -1 with the reason in
// `reason` (may be null); 0 when the layout is kept.
int mediaLayout_validate(MediaLayout* layout, int width, int height, char* reason, int reasonSize);

// True when drawing or exporting needs more than the plain equirectangular layout.
int mediaLayout_isPlain(const MediaLayout* layout);

// Where one eye's picture lies in the frame, as fractions of the frame with the origin at the
// top left: x, y, w, h. Mono gives the whole frame for either eye; MEDIA_EYE_ANAGLYPH gives
// the left eye's.
void mediaLayout_eyeRect(const MediaLayout* layout, int eye, float rect[4]);

const char* mediaLayout_projectionName(int projection);  // "equirectangular", "cube map", ...
const char* mediaLayout_stereoName(int stereo);          // "mono", "top-bottom", "left-right"
const char* mediaLayout_eyeName(int eye);                // "left", "right", "anaglyph"

// "key: value" lines for people (`halvion info`); returns the length written (cut to size)
// or -1 for a null argument.
int mediaLayout_describe(const MediaLayout* layout, char* out, int size);

// One line of "key=value" pairs separated by ';' for storage (play list), and back. Reading
// ignores unknown keys, starts from the plain layout and validates the result: 0 when the
// text gave a valid layout, -1 otherwise (the layout is then plain).
int mediaLayout_toText(const MediaLayout* layout, char* out, int size);
int mediaLayout_fromText(MediaLayout* layout, const char* text);

#ifdef __cplusplus
}
#endif
