#pragma once
#include <cstdint>
#include <string>

#include "base/media_layout.h"
#include "mpeg/container/mpeg4_container.h"
#include "mpeg/sa3d_box.h"

class QIODevice;

// Spherical Video V1: RDF/XML in a "uuid" box of each video track.
extern const char SPHERICAL_XML_HEADER[];
extern const char SPHERICAL_XML_CONTENTS[];
extern const char SPHERICAL_XML_FOOTER[];
extern const uint8_t SPHERICAL_UUID_ID[16];

// Written into the V2 "svhd" box.
extern const char SPHERICAL_V2_METADATA_SOURCE[];

// Results of inject_metadata.
enum InjectResultCode {
    INJECT_OK = 0,
    INJECT_ERROR_LOAD = -1,         // not a loadable MP4/MOV (or the input cannot be read)
    INJECT_ERROR_WRITE = -3,        // the output could not be written or put in place
    INJECT_ERROR_UNSUPPORTED = -4,  // fragmented MP4
    INJECT_ERROR_LAYOUT = -5,       // in place on a device: the moov is not the last box
    INJECT_ERROR_EXISTS = -6,       // ATOMIC_FILE_KEEP_EXISTING and the output name was taken
    INJECT_ERROR_PROJECTION = -7,   // a layout these boxes cannot describe (not equirectangular)
};

// What an injection did, for the caller's messages.
struct InjectReport {
    int videoTracks = 0;   // tracks with a "vide" handler
    int v1Added = 0;       // tracks that gained the V1 uuid box
    int v2Added = 0;       // sample entries that gained st3d + sv3d
    int v1Present = 0;     // tracks that already carried the V1 box
    int v2Present = 0;     // sample entries that already carried V2 boxes
    int v2Skipped = 0;     // sample entries whose layout could not take V2 boxes
    int replaced = 0;      // boxes of an earlier marking that were replaced
    // An in-place run killed between its two steps, found by the next one: the marked moov
    // it had appended was put in use (INJECT_RESUMED_FINISHED), or the partly appended one
    // was cut off (INJECT_RESUMED_UNDONE) before this run went on.
    int resumed = 0;
};
enum { INJECT_RESUMED_FINISHED = 1, INJECT_RESUMED_UNDONE = 2 };

std::string generate_spherical_xml();
// The V1 document for `layout` (null: the plain one above) of a video frame of width x height:
// the plain document with the stereo mode, the cropped area in pixels of one eye's picture
// (when the layout is a tile of the sphere and the size is known) and the initial view added.
std::string spherical_xml_for_layout(const MediaLayout* layout, int width, int height);
// New leaf "uuid" box holding the V1 identifier and `xml`; the caller owns it.
Box* spherical_uuid(const std::string& xml);
// V2 boxes for one video sample entry (monoscopic, full equirectangular frame).
Box* spherical_st3d(uint8_t stereoMode);
Box* spherical_sv3d(const char* metadataSource);
// The same for an equirectangular layout (null: plain): the pose from its initial view and
// the bounds of its tile. Null for a layout that is not equirectangular.
Box* spherical_sv3d_layout(const char* metadataSource, const MediaLayout* layout);
// A fraction of the panorama as 0.32 fixed point, as "equi" bounds hold it.
uint32_t spherical_bound(double fraction);
// Degrees as 16.16 fixed point, as "prhd" holds them.
int32_t spherical_degrees(double degrees);

// Adds the V1 box to every video track (and V2 boxes to each of its sample
// entries) unless it is already there. Always returns 0.
int mpeg4_add_spherical(Mpeg4Container* root, QIODevice& in, const std::string& xml, InjectReport* report = nullptr);
// The same describing `layout` (null: plain). With `replace`, spherical boxes a track already
// carries (the V1 uuid box, st3d and sv3d) are replaced by the new ones rather than kept;
// they count as added then. -1 (nothing changed) when the layout is not equirectangular.
int mpeg4_add_spherical_layout(Mpeg4Container* root, QIODevice& in, const MediaLayout* layout, bool replace,
                               InjectReport* report = nullptr);

// Writes `outPath` as `inPath` marked as spherical video. The output is built in
// a temporary file next to it and renamed into place only when complete, so
// `outPath` may equal `inPath`. Returns an InjectResultCode.
int inject_metadata(const char* inPath, const char* outPath, const char* ignoredPath);
// outFlags: ATOMIC_FILE_REPLACE (0) or ATOMIC_FILE_KEEP_EXISTING (base/atomic_file.h), for
// the output as a whole.
// `layout` and `replace` as for mpeg4_add_spherical_layout.
int inject_metadata_report(const char* inPath, const char* outPath, InjectReport* report, int outFlags = 0,
                           const MediaLayout* layout = nullptr, bool replace = false);
// True when a video track of `moov` carries the V1 spherical box.
bool moov_has_spherical_v1(Box* moov, QIODevice& in);

// Marks `file` (open for reading and writing) in place when its "moov" is the last box: the
// new moov is appended after the old one, synced, and the old one then becomes a "free" box
// with one 4-byte write. The media data is neither copied nor moved, and a crash at any point
// leaves a playable file. INJECT_ERROR_LAYOUT (nothing written) when the moov is not last.
// A file left between the two steps (the old moov first, a marked copy right after it) is
// finished; one left during the append (a partial moov after the old one) is cut back first.
int inject_metadata_in_place_device(QIODevice& file, InjectReport* report, const MediaLayout* layout = nullptr,
                                    bool replace = false);
// The same for a path; a movie whose moov is not last is rewritten through a temporary file.
int inject_metadata_in_place(const char* path, InjectReport* report, const MediaLayout* layout = nullptr,
                             bool replace = false);

// Width and height of the first video track's first sample entry of the movie at `path`.
bool movie_video_size(const char* path, int* width, int* height);

// Four-character handler type of a track ("vide", "soun", ...), empty if none.
std::string track_handler_type(Container* trak, QIODevice& in);
// Turns a video sample entry loaded as a leaf into a container with its child
// boxes, in place in `stsd`. Returns the container, or null when its payload
// is not a visual sample entry followed by boxes.
Container* visual_sample_entry_open(Container* stsd, size_t index, QIODevice& in);
