// Player options (category 4): names, defaults, ranges, and how they land in the
// FFEngine fields when preparing.
#include "media/player/ff_engine_options.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Kind decides how ffp_options_apply converts a value: numbers go through strtod and clamping,
// strings are duplicated, and OPT_FOURCC goes to parse_fourcc.
enum OptKind { OPT_INT, OPT_DOUBLE, OPT_STRING, OPT_FOURCC };

// One row per option. def, min and max are doubles for int and double options alike; at most one
// member pointer is set, and rows with none are written by name in ffp_options_apply.
struct PlayerOption {
    const char* name;
    OptKind kind;
    double def;
    double min;
    double max;
    int FFEngine::*int_field;
    double FFEngine::*double_field;
    char* FFEngine::*string_field;
};

// Each builder sets only the matching member pointer; OPT_S rows carry no default or range, since
// reset frees the string and apply copies the value verbatim.
#define OPT_I(n, f, d, lo, hi) {n, OPT_INT, d, lo, hi, &FFEngine::f, nullptr, nullptr}
#define OPT_D(n, f, d, lo, hi) {n, OPT_DOUBLE, d, lo, hi, nullptr, &FFEngine::f, nullptr}
#define OPT_S(n, f) {n, OPT_STRING, 0, 0, 0, nullptr, nullptr, &FFEngine::f}

// Largest int, used as an open bound so that the (int) cast in apply stays in range after
// clamping.
const double kIntMax = 2147483647.0;

// Rows without a member pointer (overlay-format and the demux cache keys) are set apart from the
// loop in ffp_options_reset and by name in ffp_options_apply; loop accepts negative counts, and
// framedrop and max-fps go down to -1.
const PlayerOption kOptions[] = {
    OPT_I("an", audio_disable, 0, 0, 1),
    OPT_I("vn", video_disable, 0, 0, 1),
    OPT_I("nodisp", display_disable, 0, 0, 1),
    OPT_I("volume", startup_volume, 100, 0, 100),
    OPT_I("fast", fast, 0, 0, 1),
    OPT_I("loop", loop, 1, -kIntMax, kIntMax),
    OPT_I("infbuf", infinite_buffer, 0, 0, 1),
    OPT_I("framedrop", framedrop, 0, -1, 120),
    OPT_I("seek-at-start", seek_at_start, 0, 0, kIntMax),
    OPT_I("subtitle", subtitle, 0, 0, 1),
    OPT_D("rdftspeed", rdftspeed, 0, 0, kIntMax),
    OPT_I("max-fps", max_fps, 31, -1, 121),
    {"overlay-format", OPT_FOURCC, 0, 0, 0, nullptr, nullptr, nullptr},
    OPT_I("start-on-prepared", start_on_prepared, 1, 0, 1),
    OPT_I("video-pictq-size", pictq_size, FFP_VIDEO_PICTURE_QUEUE_SIZE_DEFAULT, FFP_VIDEO_PICTURE_QUEUE_SIZE_MIN,
          FFP_VIDEO_PICTURE_QUEUE_SIZE_MAX),
    {"max-buffer-size", OPT_INT, FFP_MAX_QUEUE_SIZE, 0, FFP_MAX_QUEUE_SIZE, nullptr, nullptr, nullptr},
    {"min-frames", OPT_INT, FFP_MIN_FRAMES, 2, FFP_MIN_FRAMES, nullptr, nullptr, nullptr},
    {"first-high-water-mark-ms", OPT_INT, FFP_DEF_FIRST_HWM_MS, 100, 5000, nullptr, nullptr, nullptr},
    {"next-high-water-mark-ms", OPT_INT, FFP_DEF_NEXT_HWM_MS, 100, 5000, nullptr, nullptr, nullptr},
    {"last-high-water-mark-ms", OPT_INT, FFP_DEF_LAST_HWM_MS, 100, 5000, nullptr, nullptr, nullptr},
    OPT_I("packet-buffering", packet_buffering, 1, 0, 1),
    OPT_I("sync-av-start", sync_av_start, 1, 0, 1),
    OPT_S("iformat", iformat_name),
    OPT_I("no-time-adjust", no_time_adjust, 0, 0, 1),
    OPT_D("preset-5-1-center-mix-level", preset_5_1_center_mix_level, 0.7071067811865476, -32, 32),
    OPT_I("enable-accurate-seek", enable_accurate_seek, 0, 0, 1),
    OPT_I("accurate-seek-timeout", accurate_seek_timeout, 5000, 0, 5000),
    OPT_I("skip-calc-frame-rate", skip_calc_frame_rate, 0, 0, 1),
    OPT_I("get-frame-mode", get_frame_mode, 0, 0, 1),
    OPT_I("videotoolbox", videotoolbox, 0, 0, 1),
    OPT_I("videotoolbox-max-frame-width", vtb_max_frame_width, 0, 0, kIntMax),
    OPT_I("videotoolbox-async", vtb_async, 0, 0, 1),
    OPT_I("videotoolbox-wait-async", vtb_wait_async, 1, 0, 1),
    OPT_I("videotoolbox-handle-resolution-change", vtb_handle_resolution_change, 0, 0, 1),
};

// Keys kept only as 0/1 flags: a key's index here is its slot in ffp->mediacodec_flags, so the
// order must match that array.
const char* kStoredOnly[] = {"mediacodec",      "mediacodec-all-videos", "mediacodec-avc",
                             "mediacodec-hevc", "mediacodec-mpeg2",      "mediacodec-mpeg4",
                             "mediacodec-handle-resolution-change",      "mediacodec-auto-rotate",
                             "mediacodec-sync", "opensles",              "soundtouch"};

// "fcc-i420" and the like, or a raw four-character code.
uint32_t parse_fourcc(const char* v) {
    // Null or empty asks for I420.
    if (!v || !*v) return SDL_FCC_I420;
    // The fcc- prefix is optional and case-insensitive, so FCC-RV32 and rv32 give the same code.
    if (!strncasecmp(v, "fcc-", 4)) v += 4;
    // Unfilled positions stay spaces, so a short value such as ab becomes the code of a, b, space,
    // space.
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && v[i]; i++) c[i] = v[i];
    if (!strcasecmp(v, "i420")) return SDL_FCC_I420;
    if (!strcasecmp(v, "yv12")) return SDL_FCC_YV12;
    if (!strcasecmp(v, "rv16")) return SDL_FCC_RV16;
    if (!strcasecmp(v, "rv24")) return SDL_FCC_RV24;
    if (!strcasecmp(v, "rv32")) return SDL_FCC_RV32;
    if (!strcasecmp(v, "_es2")) return SDL_FCC__ES2;
    // The packed 4:2:2 hardware layout of another platform: pictures here are planar 4:2:0.
    if (!strcasecmp(v, "_vda")) return SDL_FCC_I420;
    if (!strcasecmp(v, "i4al")) return SDL_FCC_I4AL;
    // Any other text becomes its first four characters after the prefix, as a raw code; longer
    // text is cut to four.
    return SDL_FOURCC(c[0], c[1], c[2], c[3]);
}

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Writes the table default into every member-pointer field and frees string fields to null, then
// sets what the loop cannot reach: overlay format, demux cache control and the stored-only flags.
void ffp_options_reset(FFEngine* ffp) {
    for (const PlayerOption& o : kOptions) {
        if (o.int_field) ffp->*o.int_field = (int)o.def;
        if (o.double_field) ffp->*o.double_field = o.def;
        if (o.string_field) av_freep(&(ffp->*o.string_field));
    }
    // The overlay default is RV32, whereas an empty overlay-format value given later parses to
    // I420.
    ffp->overlay_format = SDL_FCC_RV32;
    ffp->dcc.max_buffer_size = FFP_MAX_QUEUE_SIZE;
    ffp->dcc.min_frames = FFP_MIN_FRAMES;
    ffp->dcc.high_water_mark_in_bytes = FFP_DEF_HIGH_WATER_MARK_IN_BYTES;
    ffp->dcc.first_high_water_mark_in_ms = FFP_DEF_FIRST_HWM_MS;
    ffp->dcc.next_high_water_mark_in_ms = FFP_DEF_NEXT_HWM_MS;
    ffp->dcc.last_high_water_mark_in_ms = FFP_DEF_LAST_HWM_MS;
    ffp->dcc.current_high_water_mark_in_ms = FFP_DEF_FIRST_HWM_MS;
    std::memset(ffp->mediacodec_flags, 0, sizeof(ffp->mediacodec_flags));
}

// Every call starts from defaults, so options absent from opts go back to their defaults rather
// than keeping an earlier value; it returns 0 even when values are rejected.
int ffp_options_apply(FFEngine* ffp, AVDictionary* opts) {
    ffp_options_reset(ffp);
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, walking the dictionary in
    // order.
    while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const PlayerOption* opt = nullptr;
        for (const PlayerOption& o : kOptions)
            if (!strcmp(o.name, e->key)) opt = &o;
        if (!opt) {
            // Unknown keys are looked up in the stored-only list; a match stores 1 for any value
            // atoi reads as non-zero (e.g. 2) and 0 otherwise, including non-numeric text.
            for (size_t i = 0; i < sizeof(kStoredOnly) / sizeof(kStoredOnly[0]); i++)
                if (!strcmp(kStoredOnly[i], e->key)) ffp->mediacodec_flags[i] = atoi(e->value) ? 1 : 0;
            continue;  // keys of the layers above (e.g. "limit_packets") have no effect here
        }
        if (opt->kind == OPT_FOURCC) {
            ffp->overlay_format = parse_fourcc(e->value);
            continue;
        }
        if (opt->kind == OPT_STRING) {
            // The earlier copy is freed first so a repeated key does not leak; the field owns the
            // av_strdup copy until the next reset or apply.
            av_freep(&(ffp->*opt->string_field));
            ffp->*opt->string_field = av_strdup(e->value);
            continue;
        }
        char* end = nullptr;
        double v = strtod(e->value, &end);
        // No number read: the field keeps its default and a warning is logged. Trailing text is
        // ignored, so 30fps reads as 30.
        if (end == e->value) {
            av_log(nullptr, AV_LOG_WARNING, "player option %s: bad value '%s'\n", e->key, e->value);
            continue;
        }
        // Example: volume 150 clamps to 100; for int options the cast then truncates toward zero,
        // so 2.9 stores 2.
        v = clampd(v, opt->min, opt->max);
        if (opt->int_field)
            ffp->*opt->int_field = (int)v;
        else if (opt->double_field)
            ffp->*opt->double_field = v;
        else if (!strcmp(opt->name, "max-buffer-size"))
            ffp->dcc.max_buffer_size = (int)v;
        else if (!strcmp(opt->name, "min-frames"))
            ffp->dcc.min_frames = (int)v;
        else if (!strcmp(opt->name, "first-high-water-mark-ms"))
            ffp->dcc.first_high_water_mark_in_ms = (int)v;
        else if (!strcmp(opt->name, "next-high-water-mark-ms"))
            ffp->dcc.next_high_water_mark_in_ms = (int)v;
        else if (!strcmp(opt->name, "last-high-water-mark-ms"))
            ffp->dcc.last_high_water_mark_in_ms = (int)v;
    }
    // Repeated after the loop so a user first-high-water-mark-ms also becomes the starting current
    // mark.
    ffp->dcc.current_high_water_mark_in_ms = ffp->dcc.first_high_water_mark_in_ms;
    return 0;
}

uint32_t ffp_options_parse_fourcc(const char* value) { return parse_fourcc(value); }
