#pragma once
// A photo's layout from its XMP: the GPano panorama properties and a stereo packing named by
// the photo's own tags (a GSpherical "StereoMode", as movies' V1 XML names it; GPano has none).
// Only the header is read: JPEG APP1 segments before the image data (the standard XMP packet
// and extended XMP chunks), PNG "iTXt" chunks with the keyword "XML:com.adobe.xmp".
//
// GPano mapping, in this system's conventions:
//   crop bounds   left = CroppedAreaLeftPixels / FullPanoWidthPixels, right = the rest of the
//                 width after the cropped area; top and bottom the same with the heights.
//   yaw           InitialViewHeadingDegrees - PoseHeadingDegrees (both are compass headings,
//                 PoseHeading that of the picture's centre), to (-180, 180]; the initial
//                 heading alone is taken relative to the centre.
//   pitch         InitialViewPitchDegrees; roll: PoseRollDegrees.
//   fov           InitialHorizontalFOVDegrees (or InitialViewFOVDegrees) is horizontal: turned
//                 into the vertical field of a 16:9 view.
#include <stddef.h>
#include <stdint.h>

#include "base/media_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

// From XMP text (need not be zero-terminated). Returns 1 described, 0 nothing said, -1 what is
// said is absurd or unusable (layout plain, `note` says why).
int mediaMetaLayoutFromXmp(const char* xml, size_t size, MediaLayout* layout, char* note, int noteSize);

// From the header of a picture held in memory (JPEG or PNG; anything else says nothing).
int mediaMetaLayoutFromPictureBytes(const uint8_t* data, size_t size, MediaLayout* layout, char* note,
                                    int noteSize);

// From the header of the picture open on `fd`, read with pread: the descriptor's offset is
// left as it is, and the image data is skipped, never read.
int mediaMetaLayoutFromPictureFd(int fd, MediaLayout* layout, char* note, int noteSize);

#ifdef __cplusplus
}
#endif
