/*
 * Turns FFmpeg's per-stream spherical and stereo-3D side data, plus projection tags, into a
 * MediaLayout: projection, crop, cube padding, orientation and eye packing.
 * mediaMetaLayoutFromStream collects those inputs, taking the stream's tag before the container's,
 * and passes them to mediaMetaLayoutFromSideData. That function resets the layout, fills it,
 * records where the description came from and validates it against the picture size. It returns 1
 * for a described panorama, 0 when nothing describes one, and -1 with a reason in note when the
 * layout is unsupported or invalid.
 */
#include "mediameta/layout_ffmpeg.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

namespace {

void say(char* note, int size, const std::string& text) {
    // The text is cut to size - 1 characters. A null note or a size of zero or less writes
    // nothing.
    if (note && size > 0) std::snprintf(note, static_cast<size_t>(size), "%s", text.c_str());
}

// Lower-case letters and digits only: "Equi-Angular Cube_Map" -> "equiangularcubemap".
std::string squeezed(const char* s) {
    std::string out;
    // Stops after 64 kept characters; a null string gives an empty result.
    for (; s && *s && out.size() < 64; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 'A' && c <= 'Z') out += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += char(c);
    }
    return out;
}

const char* tagOf(const AVDictionary* tags) {
    if (!tags) return nullptr;
    // The first non-empty value among these three keys wins, in this order.
    for (const char* key : {"projection", "ProjectionType", "projection_type"}) {
        const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0);
        if (e && e->value && e->value[0]) return e->value;
    }
    return nullptr;
}

// One eye's picture is 2:1, as an equirectangular picture of the whole sphere is.
bool eyeIsEquirect(int stereo, int width, int height) {
    // An unknown size counts as equirectangular. A 3840 x 3840 top-bottom movie has 3840 x 1920
    // eyes (ratio 2, accepted); 3840 x 1900 gives 2.021 and is refused.
    if (width <= 0 || height <= 0) return true;
    double w = width, h = height;
    if (stereo == MEDIA_STEREO_TOP_BOTTOM) h /= 2;
    if (stereo == MEDIA_STEREO_LEFT_RIGHT) w /= 2;
    return std::fabs(w / h - 2.0) <= 0.02;
}

}  // namespace

extern "C" {

int mediaMetaProjectionFromName(const char* name) {
    // Case, spaces and punctuation are ignored, so "Equi-Rect" matches "equirect". Unknown names
    // give -1.
    const std::string s = squeezed(name);
    if (s == "eac" || s == "equiangularcubemap" || s == "equiangularcube" || s == "equianglecubemap")
        return MEDIA_PROJECTION_EAC;
    if (s == "cubemap" || s == "cube" || s == "c3x2" || s == "cubemap32") return MEDIA_PROJECTION_CUBEMAP;
    if (s == "equirectangular" || s == "equirect" || s == "equi") return MEDIA_PROJECTION_EQUIRECT;
    return -1;
}

int mediaMetaLayoutFromSideData(const AVSphericalMapping* spherical, const AVStereo3D* stereo,
                                const char* projectionTag, int width, int height, MediaLayout* layout, char* note,
                                int noteSize) {
    if (note && noteSize > 0) note[0] = 0;
    if (!layout) return -1;
    mediaLayout_init(layout);
    const int tagged = projectionTag ? mediaMetaProjectionFromName(projectionTag) : -1;
    bool described = false;
    std::string origin;
    if (spherical) {
        described = true;
        origin = "side data";
        switch (spherical->projection) {
        case AV_SPHERICAL_EQUIRECTANGULAR: layout->projection = MEDIA_PROJECTION_EQUIRECT; break;
        case AV_SPHERICAL_EQUIRECTANGULAR_TILE: {
            // 0.32 fixed point: the fraction of the full panorama left out on each side.
            const double one = 4294967296.0;
            layout->projection = MEDIA_PROJECTION_EQUIRECT;
            // bound_left 429496730 gives about 0.1 of the panorama width.
            layout->cropLeft = spherical->bound_left / one;
            layout->cropTop = spherical->bound_top / one;
            layout->cropRight = spherical->bound_right / one;
            layout->cropBottom = spherical->bound_bottom / one;
            break;
        }
        case AV_SPHERICAL_CUBEMAP:
            // FFmpeg cannot tell an equi-angular cube map from a plain one: a tag may.
            layout->projection = tagged == MEDIA_PROJECTION_EAC ? MEDIA_PROJECTION_EAC : MEDIA_PROJECTION_CUBEMAP;
            // Values above 1048576 are refused before the narrowing to int32_t.
            if (spherical->padding > 1u << 20) {
                say(note, noteSize, "padding of " + std::to_string(spherical->padding) + " pixels");
                mediaLayout_init(layout);
                return -1;
            }
            layout->padding = static_cast<int32_t>(spherical->padding);
            if (tagged == MEDIA_PROJECTION_EAC) origin = "side data and tag";
            break;
        default:
            say(note, noteSize, "unsupported spherical projection " + std::to_string(int(spherical->projection)));
            mediaLayout_init(layout);
            return -1;
        }
        // 16.16 fixed point degrees, with FFmpeg's signs: yaw to the right, pitch up.
        layout->yaw = spherical->yaw / 65536.0;
        // 65536 stands for one degree.
        layout->pitch = spherical->pitch / 65536.0;
        layout->roll = spherical->roll / 65536.0;
    } else if (tagged >= 0) {
        described = true;
        origin = "tag";
        // A tag alone gives only the projection; orientation and crop keep their reset values.
        layout->projection = tagged;
    }
    if (stereo) {
        switch (stereo->type) {
        case AV_STEREO3D_2D: layout->stereo = MEDIA_STEREO_MONO; break;
        // A right-eye-first packing (AV_STEREO3D_FLAG_INVERT) is taken as it stands: the eyes
        // are swapped, which still beats both eyes on one sphere.
        case AV_STEREO3D_TOPBOTTOM: layout->stereo = MEDIA_STEREO_TOP_BOTTOM; break;
        case AV_STEREO3D_SIDEBYSIDE: layout->stereo = MEDIA_STEREO_LEFT_RIGHT; break;
        default:
            say(note, noteSize, std::string("unsupported stereo packing ") + av_stereo3d_type_name(stereo->type));
            mediaLayout_init(layout);
            return -1;
        }
        // Stereo side data alone also marks flat 3D films: the movie counts as a panorama
        // only when one eye's picture is an equirectangular one.
        if (!described && layout->stereo != MEDIA_STEREO_MONO && eyeIsEquirect(layout->stereo, width, height)) {
            described = true;
            origin = "stereo side data";
        }
    }
    if (!described) {
        // Any stereo packing read above is dropped too, so a flat film returns 0 with an empty
        // layout.
        mediaLayout_init(layout);
        return 0;
    }
    layout->described = 1;
    // The origin text is cut to the field's size.
    std::snprintf(layout->origin, sizeof layout->origin, "%s", origin.c_str());
    char reason[128] = "";
    // Unlike the other failures, the filled layout is kept here with described set.
    if (mediaLayout_validate(layout, width, height, reason, sizeof reason) < 0) {
        say(note, noteSize, reason);
        return -1;
    }
    return 1;
}

int mediaMetaLayoutFromStream(const AVStream* stream, const AVDictionary* containerTags, MediaLayout* layout,
                              char* note, int noteSize) {
    if (note && noteSize > 0) note[0] = 0;
    if (!layout) return -1;
    mediaLayout_init(layout);
    // A missing stream returns -1 after the layout has been reset.
    if (!stream || !stream->codecpar) return -1;
    size_t size = 0;
    const uint8_t* sph = av_stream_get_side_data(stream, AV_PKT_DATA_SPHERICAL, &size);
    // Side data shorter than the struct is ignored, as if absent.
    const AVSphericalMapping* spherical =
        sph && size >= sizeof(AVSphericalMapping) ? reinterpret_cast<const AVSphericalMapping*>(sph) : nullptr;
    const uint8_t* st = av_stream_get_side_data(stream, AV_PKT_DATA_STEREO3D, &size);
    const AVStereo3D* stereo = st && size >= sizeof(AVStereo3D) ? reinterpret_cast<const AVStereo3D*>(st) : nullptr;
    const char* tag = tagOf(stream->metadata);
    if (!tag) tag = tagOf(containerTags);
    return mediaMetaLayoutFromSideData(spherical, stereo, tag, stream->codecpar->width, stream->codecpar->height,
                                       layout, note, noteSize);
}

}  // extern "C"
