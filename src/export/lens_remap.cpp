/*
 * Builds, once per job, tables that map each output pixel to fixed-point bilinear taps into the
 * source picture, then applies them to 8-bit planes. lensRemap_create checks the kind, sizes and
 * stereo packing and parses the calibration. It then fills a Geometry with the seam, swap and
 * coverage rules and calls buildNodes, which computes exact lens positions every kNodeStep output
 * pixels. Next, buildTable runs twice, at scale 1 for luma and scale 2 for chroma, turning each
 * pixel into a tap from the interpolated node grid; two-lens seam pixels get a second tap in a
 * separate per-row-indexed array. The nodes must exist before either table is built, and every
 * build thread reads the same Geometry and polls its abort flag. At apply time, row bands go to
 * remapTable_apply, which picks an AVX2 or scalar path for single-channel planes.
 */
#include "export/lens_remap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/media_layout.h"
#include "export/stitch_config.h"
#include "render/core/pano_model.h"
#include "render/model/fisheye.h"
#include "render/utils/sphere_point.h"

namespace {

// Lens positions are computed exactly on a grid of nodes this many output pixels apart and
// interpolated in between (the lens mapping is smooth wherever a lens is used).
constexpr int kNodeStep = 4;
// Keeps every tap's x0 and y0, stored as uint16_t, below REMAP_FILL (0xFFFF), so a real source
// column can never be mistaken for the fill marker.
constexpr int kMaxSize = 65534;

struct SourcePoint {
    float x, y;  // continuous source pixel coordinates (0 = left/top edge)
};

// Where each node of the output grid samples the source, for one lens.
struct NodeGrid {
    int cols = 0, rows = 0;  // nodes
    std::vector<SourcePoint> pts;

    // Divides by kNodeStep to get grid coordinates and clamps them onto the grid, then
    // interpolates inside one cell; for example u = 10 gives gx = 2.5, so x0 = 2 and fx = 0.5. The
    // outW and outH arguments play no part in the result.
    SourcePoint at(float u, float v, int outW, int outH) const {
        // u, v: continuous output coordinates of a full-size (luma) plane.
        const float gx = std::clamp(u / kNodeStep, 0.0f, static_cast<float>(cols - 1));
        const float gy = std::clamp(v / kNodeStep, 0.0f, static_cast<float>(rows - 1));
        (void)outW;
        (void)outH;
        // Capping x0 at cols - 2 keeps x1 a distinct node at the last column, so a point on the
        // far edge is reached with fx = 1 rather than by stepping past the grid.
        const int x0 = std::min(static_cast<int>(gx), cols - 2 < 0 ? 0 : cols - 2);
        const int y0 = std::min(static_cast<int>(gy), rows - 2 < 0 ? 0 : rows - 2);
        const int x1 = std::min(x0 + 1, cols - 1), y1 = std::min(y0 + 1, rows - 1);
        const float fx = gx - x0, fy = gy - y0;
        const SourcePoint& a = pts[y0 * cols + x0];
        const SourcePoint& b = pts[y0 * cols + x1];
        const SourcePoint& c = pts[y1 * cols + x0];
        const SourcePoint& d = pts[y1 * cols + x1];
        // Each cell is two triangles (a, b, c) and (b, d, c), interpolated linearly, as a GPU
        // rasterises the same mesh: both paths give the same picture.
        SourcePoint r;
        // Picks the triangle by which side of the cell's diagonal the point lies on: fx = 0.75, fy
        // = 0.5 sum to 1.25, giving d + 0.25 * (c - d) + 0.5 * (b - d).
        if (fx + fy <= 1) {
            r.x = a.x + fx * (b.x - a.x) + fy * (c.x - a.x);
            r.y = a.y + fx * (b.y - a.y) + fy * (c.y - a.y);
        } else {
            r.x = d.x + (1 - fx) * (c.x - d.x) + (1 - fy) * (b.x - d.x);
            r.y = d.y + (1 - fx) * (c.y - d.y) + (1 - fy) * (b.y - d.y);
        }
        return r;
    }
};

// Build state shared by every build thread. All fields are read-only during the build except
// lens[].pts, whose rows are each written by exactly one thread.
struct Geometry {
    int kind;
    int srcW, srcH, outW, outH;
    const CalibrationInfo* cal;
    NodeGrid lens[2];
    bool swap = false;      // twin: lens A takes the middle of the picture
    float maskHalf = 0;     // twin: v_maskdegree / 2
    float lensHalfDeg = 0;  // single: half the field of view
    const std::atomic<bool>* abort = nullptr;  // set: the build ends after the rows under way
    int flatStereo = MEDIA_STEREO_MONO;        // flat: how the source packs its eyes
};

// A relaxed load is enough, since the flag is only polled between rows and orders no other data.
bool stopped(const Geometry& g) { return g.abort && g.abort->load(std::memory_order_relaxed); }

// Lens position of output point (u, v) (continuous, full-size output coordinates) computed
// exactly with the render models' lens formulas on their 160 x 80 sphere grid.
SourcePoint lensPoint(const Geometry& g, PanoModel* model, int lensIndex, float u, float v) {
    // Scales output coordinates onto the 160 x 80 grid: with outW = 3840, u = 960 gives col = 40,
    // and v = outH gives row = 80.
    const float col = u * 160.0f / g.outW;
    const float row = v * 80.0f / g.outH;
    SpherePoint p{};
    double X = 0, Y = 0;
    const LensCalibration* lens = &g.cal->lens[lensIndex];
    if (g.kind == STITCH_SOURCE_TWIN) {
        GetimgXY(model, col, row, &p, lens, &X, &Y);
        // Displacement of form 6, in calibration pixels.
        X += static_cast<double>(lens->hd) * g.srcW / g.cal->originwidth;
        Y += static_cast<double>(lens->ve) * g.srcH / g.cal->originheight;
    } else {
        GetimgSphereXY(model, col, row, lens, &p, &X, &Y);
    }
    // A non-finite lens result is replaced by the top-left corner, so makeTap's clamps and integer
    // conversions only ever see finite numbers.
    if (!std::isfinite(X) || !std::isfinite(Y)) X = Y = 0;
    return {static_cast<float>(X), static_cast<float>(Y)};
}

bool buildNodes(Geometry& g) {
    // Flat sources scale the picture directly, so both node grids stay empty and success is
    // reported.
    if (g.kind == STITCH_SOURCE_FLAT) return true;
    std::unique_ptr<PanoModel> model(new (std::nothrow) PanoModel());
    if (!model) return false;
    // The model is zeroed and then given only the description fields the lens formulas read here;
    // each worker thread copies it.
    std::memset(model.get(), 0, sizeof(PanoModel));
    model->desc.degree = g.cal->degree;
    model->desc.originwidth = g.cal->originwidth;
    model->desc.originheight = g.cal->originheight;
    model->desc.frameWidth = g.srcW;
    model->desc.frameHeight = g.srcH;
    const int lenses = g.kind == STITCH_SOURCE_TWIN ? 2 : 1;
    // One node more than ceil(outW / kNodeStep), so the last node sits at or past the right edge
    // and every pixel centre falls inside a cell: outW = 3840 gives 961 columns, the last at u =
    // 3840.
    const int cols = (g.outW + kNodeStep - 1) / kNodeStep + 1;
    const int rows = (g.outH + kNodeStep - 1) / kNodeStep + 1;
    for (int l = 0; l < lenses; ++l) {
        NodeGrid& n = g.lens[l];
        n.cols = cols;
        n.rows = rows;
        n.pts.resize(static_cast<size_t>(cols) * rows);
    }
    // Rows split over the cores: this is the one costly part of a job's set-up.
    const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    auto work = [&](int t) {
        // Each thread gets its own copy of the model because lensPoint passes a non-const model to
        // the lens formulas.
        std::unique_ptr<PanoModel> local(new PanoModel(*model));
        // Rows are interleaved: thread t takes rows t, t + threads, and so on. Their writes never
        // overlap, so no locking is needed, and the abort flag is checked before each row.
        for (int r = t; r < rows && !stopped(g); r += threads)
            for (int l = 0; l < lenses; ++l)
                for (int c = 0; c < cols; ++c)
                    g.lens[l].pts[static_cast<size_t>(r) * cols + c] =
                        lensPoint(g, local.get(), l, static_cast<float>(c * kNodeStep),
                                  static_cast<float>(r * kNodeStep));
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    // The caller's thread does share 0 instead of idling while the pool runs.
    work(0);
    for (auto& th : pool) th.join();
    // Any abort seen reports failure, even if every row happened to finish.
    return !stopped(g);
}

// Seam half-width in degrees of longitude at output height yd (180 at the top, 0 at the
// bottom): constant over the lower half, widening over the upper half to the whole turn.
float seamMask(float halfDeg, float yd) {
    // A non-positive half-width means a hard cut with no cross-fade. Worked value: halfDeg = 10 at
    // yd = 135 gives e = -45, sqrt(6075) ≈ 77.9 and sqrt(4375) ≈ 66.1, so about 13.6 degrees. At
    // yd = 90 the formula gives exactly halfDeg, so the two regions join without a step.
    if (halfDeg <= 0) return 0;
    if (yd <= 90) return halfDeg;
    if (yd < halfDeg || yd > 180 - halfDeg) return 90;
    const float R = 90, e = 90 - yd;
    const float a = R * R - e * e, b = (R - halfDeg) * (R - halfDeg) - e * e;
    if (a <= 0 || b < 0) return 90;
    return (std::sqrt(a) - std::sqrt(b)) / std::sqrt(a) * 90.0f;
}

// Weight of lens A (0..1) at output longitude deg (0..360 across the picture) on a row whose
// seam half-width is `mask`: lens B between the seams at 90 and 270 degrees, lens A outside,
// linear cross-fades of 2 * mask.
float twinWeightA(const Geometry& g, float deg, float mask) {
    // Example with mask = 10: deg = 265 lies in (260, 280], so wa = 5 / 20 = 0.25; deg = 85 lies
    // in (80, 100], so wa = 1 - 5 / 20 = 0.75.
    float wa;
    if (mask <= 0) {
        wa = (deg > 90 && deg <= 270) ? 0.0f : 1.0f;
    } else {
        const float s0 = 90, s1 = 270;
        if (s1 + mask > 360 && deg < 2 * mask) deg += 360;
        if (s0 - mask < 0 && deg > 360 - 2 * mask) deg -= 360;
        if (deg > s0 + mask && deg <= s1 - mask)
            wa = 0;
        else if (deg > s1 - mask && deg <= s1 + mask)
            wa = (deg - (s1 - mask)) / (2 * mask);
        else if (deg > s0 - mask && deg <= s0 + mask)
            wa = 1 - (deg - (s0 - mask)) / (2 * mask);
        else
            wa = 1;
    }
    // With swap set, lens A takes the middle band and B the outside, so the same weight curve is
    // used with its ends exchanged.
    return g.swap ? 1 - wa : wa;
}

RemapTap makeTap(float sx, float sy, int srcW, int srcH, int w) {
    // Texel centres sit at +0.5; clamp to the edge like a clamped texture.
    float x = std::clamp(sx - 0.5f, 0.0f, static_cast<float>(srcW - 1));
    float y = std::clamp(sy - 0.5f, 0.0f, static_cast<float>(srcH - 1));
    int x0 = std::min(static_cast<int>(x), srcW - 2);
    int y0 = std::min(static_cast<int>(y), srcH - 2);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    RemapTap t;
    t.x0 = static_cast<uint16_t>(x0);
    t.y0 = static_cast<uint16_t>(y0);
    t.fx = static_cast<uint8_t>(std::min(static_cast<int>((x - x0) * 256.0f + 0.5f), 255));
    t.fy = static_cast<uint8_t>(std::min(static_cast<int>((y - y0) * 256.0f + 0.5f), 255));
    t.w = static_cast<uint16_t>(w);
    return t;
}

void buildRow(const Geometry& g, int scale, RemapTable& t, int r, std::vector<RemapTap>& second);

// A fill tap carries w = 256 so the appliers never consume a second tap for it.
RemapTap fillTap() {
    RemapTap t{};
    t.x0 = REMAP_FILL;
    t.w = 256;
    return t;
}

// scale: 1 for the full-size table, 2 for 4:2:0 chroma. Rows are built on all cores; each
// row's second taps are gathered on their own and joined in row order.
bool buildTable(const Geometry& g, int scale, RemapTable& t) {
    // Dividing by scale gives the chroma plane's size. A source plane narrower or shorter than 2
    // cannot hold a 2x2 footprint, so the build is refused.
    t.w = g.outW / scale;
    t.h = g.outH / scale;
    t.srcW = g.srcW / scale;
    t.srcH = g.srcH / scale;
    if (t.srcW < 2 || t.srcH < 2 || t.w < 1 || t.h < 1) return false;
    t.taps.resize(static_cast<size_t>(t.w) * t.h);
    // One extra entry so rowSecond[h] marks the end of the last row's second taps.
    t.rowSecond.resize(static_cast<size_t>(t.h) + 1);
    t.second.clear();
    // Each row gathers its second taps in its own vector, so threads never append to a shared one.
    std::vector<std::vector<RemapTap>> rowSeconds(static_cast<size_t>(t.h));
    const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    auto work = [&](int part) {
        for (int r = part; r < t.h && !stopped(g); r += threads) buildRow(g, scale, t, r, rowSeconds[r]);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(work, i);
    work(0);
    for (auto& th : pool) th.join();
    if (stopped(g)) return false;
    size_t total = 0;
    for (const auto& v : rowSeconds) total += v.size();
    t.second.reserve(total);
    for (int r = 0; r < t.h; ++r) {
        // Offsets of each row's run: rows with 3, 0 and 5 blended pixels give rowSecond = 0, 3, 3,
        // 8.
        t.rowSecond[r] = static_cast<uint32_t>(t.second.size());
        t.second.insert(t.second.end(), rowSeconds[r].begin(), rowSeconds[r].end());
    }
    t.rowSecond[t.h] = static_cast<uint32_t>(t.second.size());
    return true;
}

void buildRow(const Geometry& g, int scale, RemapTable& t, int r, std::vector<RemapTap>& second) {
    // Node positions are in full-size source pixels; multiplying by inv brings them into a chroma
    // plane's pixels.
    const float inv = 1.0f / scale;
    {
        const float v = (r + 0.5f) * scale;  // centre of the pixel in full-size coordinates
        // Output height in degrees, 180 at the top row and 0 at the bottom; a chroma row r = 3
        // samples full-size v = 7.
        const float yd = 180.0f - 180.0f * v / g.outH;
        const float mask = g.kind == STITCH_SOURCE_TWIN ? seamMask(g.maskHalf, yd) : 0.0f;  // one per row
        for (int c = 0; c < t.w; ++c) {
            const float u = (c + 0.5f) * scale;
            RemapTap& tap = t.taps[static_cast<size_t>(r) * t.w + c];
            // Example, left-right 3840 x 1920 source into outH = 2048: half = 1024, rows with v >=
            // 1024 are eye 1, and ew = eh = 1920 with ex = 1920. makeTap clamps inside one eye's
            // 1920-wide rectangle before the offset is added, so a footprint never crosses into
            // the other eye.
            if (g.kind == STITCH_SOURCE_FLAT && g.flatStereo != MEDIA_STEREO_MONO) {
                // Output top-bottom, left eye on top; each eye sampled within its own rectangle.
                const int half = g.outH / 2;
                const int eye = v >= half ? 1 : 0;
                const bool tb = g.flatStereo == MEDIA_STEREO_TOP_BOTTOM;
                const int ew = tb ? g.srcW : g.srcW / 2, eh = tb ? g.srcH / 2 : g.srcH;
                const int ex = tb ? 0 : eye * ew, ey = tb ? eye * eh : 0;
                tap = makeTap(u * ew / g.outW * inv, (v - eye * half) * eh / half * inv, ew / scale, eh / scale, 256);
                tap.x0 = static_cast<uint16_t>(tap.x0 + ex / scale);
                tap.y0 = static_cast<uint16_t>(tap.y0 + ey / scale);
                continue;
            }
            if (g.kind == STITCH_SOURCE_FLAT) {
                tap = makeTap(u * g.srcW / g.outW * inv, v * g.srcH / g.outH * inv, t.srcW, t.srcH, 256);
                continue;
            }
            if (g.kind == STITCH_SOURCE_SINGLE) {
                // Degrees from the zenith: degree = 200 gives lensHalfDeg = 100, so with outH =
                // 1920 every row from v ≈ 1067 down is filled.
                if (180.0f * v / g.outH >= g.lensHalfDeg) {
                    tap = fillTap();
                } else {
                    const SourcePoint p = g.lens[0].at(u, v, g.outW, g.outH);
                    tap = makeTap(p.x * inv, p.y * inv, t.srcW, t.srcH, 256);
                }
                continue;
            }
            const float wa = twinWeightA(g, 360.0f * u / g.outW, mask);
            // Rounding to 1/256 means a pixel is blended only when both lenses keep a non-zero
            // integer weight; w and 256 - w always sum to 256.
            const int w = std::clamp(static_cast<int>(std::lround(wa * 256.0f)), 0, 256);
            if (w == 256) {
                const SourcePoint pa = g.lens[0].at(u, v, g.outW, g.outH);
                tap = makeTap(pa.x * inv, pa.y * inv, t.srcW, t.srcH, 256);
            } else if (w == 0) {
                const SourcePoint pb = g.lens[1].at(u, v, g.outW, g.outH);
                tap = makeTap(pb.x * inv, pb.y * inv, t.srcW, t.srcH, 256);
            } else {
                const SourcePoint pa = g.lens[0].at(u, v, g.outW, g.outH);
                const SourcePoint pb = g.lens[1].at(u, v, g.outW, g.outH);
                tap = makeTap(pa.x * inv, pa.y * inv, t.srcW, t.srcH, w);
                // Second taps are pushed in pixel order, which is the order the appliers consume
                // them.
                second.push_back(makeTap(pb.x * inv, pb.y * inv, t.srcW, t.srcH, 256 - w));
            }
        }
    }
}

// Samples at channel stride ch and returns the value scaled by 65536, at most 255 << 16.
inline int sample(const RemapTap& t, const uint8_t* src, int stride, int ch) {
    const uint8_t* p = src + static_cast<size_t>(t.y0) * stride + static_cast<size_t>(t.x0) * ch;
    const int fx = t.fx, fy = t.fy;
    const int top = p[0] * (256 - fx) + p[ch] * fx;
    const int bot = p[stride] * (256 - fx) + p[stride + ch] * fx;
    return top * (256 - fy) + bot * fy;  // value << 16
}

}  // namespace

// Any code outside the listed ones falls to "unknown error".
const char* lensRemap_errorString(int code) {
    switch (code) {
    case REMAP_OK: return "ok";
    case REMAP_ERR_SIZE: return "picture sizes must be even, non-zero and at most 65534";
    case REMAP_ERR_CALIBRATION: return "the calibration string does not describe this kind of lens";
    case REMAP_ERR_KIND: return "unknown source kind";
    case REMAP_ERR_MEMORY: return "out of memory";
    case REMAP_ERR_STOPPED: return "stopped";
    default: return "unknown error";
    }
}

LensRemap* lensRemap_create(int kind, const char* calibration, int srcW, int srcH, int outW, int outH,
                            int* error, std::string* reason, const std::atomic<bool>* abort, int flatStereo) {
    // Null error and reason pointers are bound to locals, so every failure path can assign without
    // checking.
    int dummy;
    int& err = error ? *error : dummy;
    err = REMAP_OK;
    std::string noReason;
    std::string& why = reason ? *reason : noReason;
    why.clear();
    // The destructor runs on every return and fills in the generic message only when a failure has
    // set no reason of its own.
    struct Explain {
        int& err;
        std::string& why;
        ~Explain() {
            if (err != REMAP_OK && why.empty()) why = lensRemap_errorString(err);
        }
    } explain{err, why};
    if (kind != STITCH_SOURCE_TWIN && kind != STITCH_SOURCE_SINGLE && kind != STITCH_SOURCE_FLAT) {
        err = REMAP_ERR_KIND;
        return nullptr;
    }
    // A source of at least 4 keeps each chroma plane at least 2 wide and high. OR-ing the sizes
    // sets bit 0 if any size is odd; 3840 | 1920 | 4096 | 2048 is even.
    if (srcW < 4 || srcH < 4 || outW < 2 || outH < 2 || srcW > kMaxSize || srcH > kMaxSize || outW > kMaxSize ||
        outH > kMaxSize || (srcW | srcH | outW | outH) & 1) {
        err = REMAP_ERR_SIZE;
        return nullptr;
    }
    // Stereo packing only means something for flat sources, so other kinds are forced to mono
    // before the range check.
    if (kind != STITCH_SOURCE_FLAT) flatStereo = MEDIA_STEREO_MONO;
    if (flatStereo < MEDIA_STEREO_MONO || flatStereo > MEDIA_STEREO_LEFT_RIGHT) {
        err = REMAP_ERR_KIND;
        return nullptr;
    }
    // Each eye's rectangle must hold a 2x2 footprint in the 4:2:0 chroma planes too.
    if (flatStereo != MEDIA_STEREO_MONO && (srcW < 8 || srcH < 8 || outH < 4)) {
        err = REMAP_ERR_SIZE;
        return nullptr;
    }
    std::unique_ptr<LensRemap> remap(new (std::nothrow) LensRemap());
    if (!remap) {
        err = REMAP_ERR_MEMORY;
        return nullptr;
    }
    remap->kind = kind;
    CalibrationInfo& cal = remap->calibration;
    if (kind != STITCH_SOURCE_FLAT) {
        char text[200] = "";
        // Two lenses are expected for twin sources and one for single; the parser's explanation
        // becomes the user's reason.
        if (calibration_parseExplained(calibration, kind == STITCH_SOURCE_TWIN ? 2 : 1, &cal, text, sizeof text) !=
            CALIBRATION_OK) {
            err = REMAP_ERR_CALIBRATION;
            why = std::string("unusable lens calibration: ") + text;
            return nullptr;
        }
    }

    // The abort flag and stereo packing are set below rather than in this initialiser.
    Geometry g{kind, srcW, srcH, outW, outH, &cal, {}, false, 0, 0};
    if (kind == STITCH_SOURCE_TWIN) {
        // The lenses keep the yaws the player gives them, so the picture's middle is the
        // direction the player first shows and the picture is the player's flat view. The
        // lens that faces the middle (yaw near 0) takes it.
        auto facing = [](float yaw) {
            // Worked values: yaw 0 gives 270 and yaw 180 gives 450 - 360 = 90, so lens 0 at yaw 0
            // against lens 1 at yaw 180 sets swap.
            float f = 180 + yaw + 90;
            if (f > 360) f -= 360;
            return f;
        };
        g.swap = facing(cal.lens[0].yaw) > facing(cal.lens[1].yaw);
        // maskdegree 200 gives a half-width of 10. A mask under 180 gives a negative value, which
        // seamMask treats as a hard cut, and 0 means no mask.
        g.maskHalf = cal.maskdegree != 0 ? (cal.maskdegree - 180) / 2 : 0;
        if (g.maskHalf > 90) g.maskHalf = 90;
    }
    if (kind == STITCH_SOURCE_SINGLE) g.lensHalfDeg = cal.degree / 2;
    g.abort = abort;
    g.flatStereo = flatStereo;
    remap->flatStereo = flatStereo;
    try {
        // The nodes must be built before the tables, which read them. A failure without an abort
        // is reported as a size error.
        if (!buildNodes(g) || !buildTable(g, 1, remap->luma) || !buildTable(g, 2, remap->chroma)) {
            err = stopped(g) ? REMAP_ERR_STOPPED : REMAP_ERR_SIZE;
            return nullptr;
        }
        remap->srcW = srcW;
        remap->srcH = srcH;
        remap->outW = outW;
        remap->outH = outH;
        remap->swap = g.swap;
        remap->maskHalf = g.maskHalf;
        remap->lensHalfDeg = g.lensHalfDeg;
        remap->nodeStep = kNodeStep;
        remap->nodeCols = g.lens[0].cols;
        remap->nodeRows = g.lens[0].rows;
        // Both lenses are copied as interleaved x, y floats; lens 1 stays empty for single
        // sources, and both do for flat ones.
        for (int l = 0; l < 2; ++l) {
            remap->nodes[l].reserve(g.lens[l].pts.size() * 2);
            for (const SourcePoint& p : g.lens[l].pts) {
                remap->nodes[l].push_back(p.x);
                remap->nodes[l].push_back(p.y);
            }
        }
    } catch (const std::bad_alloc&) {
        err = REMAP_ERR_MEMORY;
        return nullptr;
    }
    // Ownership passes to the caller, who frees the result with lensRemap_delete.
    return remap.release();
}

void lensRemap_delete(LensRemap* remap) { delete remap; }

// One output pixel of an 8-bit plane; `second` advances past a blended pixel's other tap.
static inline uint8_t applyOne(const RemapTap* tap, const RemapTap*& second, const uint8_t* src, int stride,
                               uint8_t fill) {
    // A fill pixel returns before touching `second`, which stays aligned with the blended pixels
    // only.
    if (tap->x0 == REMAP_FILL) return fill;
    const uint8_t* p = src + static_cast<size_t>(tap->y0) * stride + tap->x0;
    const uint32_t fx = tap->fx, fy = tap->fy;
    const uint32_t top = p[0] * (256 - fx) + p[1] * fx;
    const uint32_t bot = p[stride] * (256 - fx) + p[stride + 1] * fx;
    const uint32_t va = top * (256 - fy) + bot * fy;  // value << 16
    // Adding 32768 rounds to nearest before dropping the 16 fraction bits.
    if (tap->w == 256) return static_cast<uint8_t>((va + 32768) >> 16);
    const RemapTap& b = *second++;
    const uint8_t* q = src + static_cast<size_t>(b.y0) * stride + b.x0;
    const uint32_t gx = b.fx, gy = b.fy;
    const uint32_t vb = (q[0] * (256 - gx) + q[1] * gx) * (256 - gy) + (q[stride] * (256 - gx) + q[stride + 1] * gx) * gy;
    // (va * w + vb * (256 - w)) stays below 2^32: both values are below 255 << 16.
    return static_cast<uint8_t>(((va >> 8) * tap->w + (vb >> 8) * b.w + (1u << 15)) >> 16);
}

// One 8-bit plane: the common case, kept free of per-channel loops and 64-bit arithmetic.
static void applyPlane(const RemapTable* t, const uint8_t* src, int stride, uint8_t* dst, int dstStride,
                       uint8_t fill, int rowBegin, int rowEnd) {
    // Each row restarts its second-tap pointer from rowSecond[r], so any band of rows can be
    // applied on its own.
    for (int r = rowBegin; r < rowEnd; ++r) {
        const RemapTap* tap = &t->taps[static_cast<size_t>(r) * t->w];
        const RemapTap* second = t->second.data() + t->rowSecond[r];
        uint8_t* out = dst + static_cast<size_t>(r) * dstStride;
        for (int c = 0; c < t->w; ++c, ++tap) out[c] = applyOne(tap, second, src, stride, fill);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight single-tap pixels at a time with AVX2 gathers; groups holding a blended or unseen
// pixel, or one whose footprint would read past the plane's last byte, go the scalar way.
// Same arithmetic as applyOne, so the result is identical.
__attribute__((target("avx2"))) static void applyPlaneAvx2(const RemapTable* t, const uint8_t* src, int stride,
                                                           uint8_t* dst, int dstStride, uint8_t fill, int rowBegin,
                                                           int rowEnd) {
    // Each tap is 8 bytes: x0 and y0 in the low dword, fx, fy and w in the high one.
    const __m256i lo16 = _mm256_set1_epi32(0xFFFF), lo8 = _mm256_set1_epi32(0xFF);
    const __m256i single = _mm256_set1_epi32(256), fillX = _mm256_set1_epi32(REMAP_FILL);
    const __m256i vstride = _mm256_set1_epi32(stride);
    const __m256i lastRow = _mm256_set1_epi32(t->srcH - 2), edge = _mm256_set1_epi32(stride - 4);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int* base = reinterpret_cast<const int*>(src);
    const int* below = reinterpret_cast<const int*>(src + stride);
    for (int r = rowBegin; r < rowEnd; ++r) {
        const RemapTap* tap = &t->taps[static_cast<size_t>(r) * t->w];
        const RemapTap* second = t->second.data() + t->rowSecond[r];
        uint8_t* out = dst + static_cast<size_t>(r) * dstStride;
        int c = 0;
        for (; c + 8 <= t->w; c += 8) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap + c));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap + c + 4));
            // Shuffle 0x88 gathers the low dwords and 0xDD the high dwords of eight taps, and
            // permute 0xD8 puts them back in pixel order.
            const __m256i lo = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0x88)), 0xD8);
            const __m256i hi = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0xDD)), 0xD8);
            const __m256i x0 = _mm256_and_si256(lo, lo16), y0 = _mm256_srli_epi32(lo, 16);
            const __m256i w = _mm256_srli_epi32(hi, 16);
            // A lane goes to the scalar path when w is not 256, when x0 is the fill marker, or
            // when it sits on the last footprint row (y0 >= srcH - 2) with x0 > stride - 4, where
            // a 4-byte gather from the row below could end past the plane.
            const __m256i bad = _mm256_or_si256(
                _mm256_or_si256(_mm256_xor_si256(_mm256_cmpeq_epi32(w, single), _mm256_set1_epi32(-1)),
                                _mm256_cmpeq_epi32(x0, fillX)),
                _mm256_and_si256(_mm256_cmpgt_epi32(y0, _mm256_sub_epi32(lastRow, _mm256_set1_epi32(1))),
                                 _mm256_cmpgt_epi32(x0, edge)));
            if (!_mm256_testz_si256(bad, bad)) {
                // All eight pixels of a mixed group take the scalar route in order, which keeps
                // `second` advancing exactly once per blended pixel. A vector group holds no
                // blended pixel, so it never needs to move `second`.
                for (int k = 0; k < 8; ++k) out[c + k] = applyOne(tap + c + k, second, src, stride, fill);
                continue;
            }
            const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y0, vstride), x0);
            // Each 4-byte gather brings both footprint columns, bytes 0 and 1, from the top row;
            // the second gather does the same one row down.
            const __m256i g0 = _mm256_i32gather_epi32(base, off, 1);
            const __m256i g1 = _mm256_i32gather_epi32(below, off, 1);
            const __m256i fx = _mm256_and_si256(hi, lo8), fy = _mm256_and_si256(_mm256_srli_epi32(hi, 8), lo8);
            const __m256i p00 = _mm256_and_si256(g0, lo8), p01 = _mm256_and_si256(_mm256_srli_epi32(g0, 8), lo8);
            const __m256i p10 = _mm256_and_si256(g1, lo8), p11 = _mm256_and_si256(_mm256_srli_epi32(g1, 8), lo8);
            // p00 * 256 + (p01 - p00) * fx equals p00 * (256 - fx) + p01 * fx, the same sum
            // applyOne forms.
            const __m256i top =
                _mm256_add_epi32(_mm256_slli_epi32(p00, 8), _mm256_mullo_epi32(_mm256_sub_epi32(p01, p00), fx));
            const __m256i bot =
                _mm256_add_epi32(_mm256_slli_epi32(p10, 8), _mm256_mullo_epi32(_mm256_sub_epi32(p11, p10), fx));
            const __m256i val =
                _mm256_add_epi32(_mm256_slli_epi32(top, 8), _mm256_mullo_epi32(_mm256_sub_epi32(bot, top), fy));
            // After rounding, the result sits in byte 0 of each lane; `pick` collects those four
            // bytes per half, and the unpack joins both halves into eight output bytes.
            const __m256i bytes = _mm256_shuffle_epi8(_mm256_srli_epi32(_mm256_add_epi32(val, round), 16), pick);
            const __m128i packed =
                _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), packed);
        }
        for (; c < t->w; ++c) out[c] = applyOne(tap + c, second, src, stride, fill);
    }
}
#endif

static void applyPlaneBest(const RemapTable* t, const uint8_t* src, int stride, uint8_t* dst, int dstStride,
                           uint8_t fill, int rowBegin, int rowEnd) {
#if defined(__x86_64__) && defined(__GNUC__)
    // The CPU is queried once, on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        applyPlaneAvx2(t, src, stride, dst, dstStride, fill, rowBegin, rowEnd);
        return;
    }
#endif
    applyPlane(t, src, stride, dst, dstStride, fill, rowBegin, rowEnd);
}

void remapTable_apply(const RemapTable* t, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                      int channels, const uint8_t* fill, int rowBegin, int rowEnd) {
    // An invalid argument returns without writing anything. `fill` must hold one value per
    // channel, as it is read even when no pixel is unseen.
    if (!t || !src || !dst || channels < 1 || channels > 4) return;
    rowBegin = std::max(rowBegin, 0);
    // Rows are clamped to the table; an empty or inverted range writes nothing.
    rowEnd = std::min(rowEnd, t->h);
    if (channels == 1) {
        applyPlaneBest(t, src, srcStride, dst, dstStride, fill[0], rowBegin, rowEnd);
        return;
    }
    for (int r = rowBegin; r < rowEnd; ++r) {
        const RemapTap* tap = &t->taps[static_cast<size_t>(r) * t->w];
        const RemapTap* second = t->second.data() + t->rowSecond[r];
        uint8_t* out = dst + static_cast<size_t>(r) * dstStride;
        for (int c = 0; c < t->w; ++c, ++tap, out += channels) {
            if (tap->x0 == REMAP_FILL) {
                for (int k = 0; k < channels; ++k) out[k] = fill[k];
                continue;
            }
            if (tap->w == 256) {
                for (int k = 0; k < channels; ++k)
                    out[k] = static_cast<uint8_t>((sample(*tap, src + k, srcStride, channels) + 32768) >> 16);
            } else {
                const RemapTap& b = *second++;
                for (int k = 0; k < channels; ++k) {
                    const uint32_t va = static_cast<uint32_t>(sample(*tap, src + k, srcStride, channels));
                    const uint32_t vb = static_cast<uint32_t>(sample(b, src + k, srcStride, channels));
                    out[k] = static_cast<uint8_t>(((va >> 8) * tap->w + (vb >> 8) * b.w + (1u << 15)) >> 16);
                }
            }
        }
    }
}

namespace {

template <class F>
void splitRows(int threads, F&& f) {
    // Thread counts are held to 1..16. Each call receives its part and the part count, and part 0
    // runs on the caller's thread.
    threads = std::clamp(threads, 1, 16);
    if (threads == 1) {
        f(0, 1);
        return;
    }
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(f, i, threads);
    f(0, threads);
    for (auto& th : pool) th.join();
}

}  // namespace

void lensRemap_applyYuv420(const LensRemap* remap, const uint8_t* const src[3], const int srcStride[3],
                           uint8_t* const dst[3], const int dstStride[3], int threads) {
    if (!remap || !src || !dst) return;
    // Limited-range black: Y 16, U and V 128.
    static const uint8_t kFill[3] = {16, 128, 128};
    splitRows(threads, [&](int part, int parts) {
        // Chroma rows in the same bands as their luma rows, so each thread walks its own slice.
        const int ch = remap->chroma.h;
        // Example: chroma height 960 in 4 parts gives part 1 chroma rows 240..480 and luma rows
        // 480..960; the last part's luma band ends at luma.h.
        const int c0 = ch * part / parts, c1 = ch * (part + 1) / parts;
        remapTable_apply(&remap->luma, src[0], srcStride[0], dst[0], dstStride[0], 1, &kFill[0], c0 * 2,
                         part + 1 == parts ? remap->luma.h : c1 * 2);
        remapTable_apply(&remap->chroma, src[1], srcStride[1], dst[1], dstStride[1], 1, &kFill[1], c0, c1);
        remapTable_apply(&remap->chroma, src[2], srcStride[2], dst[2], dstStride[2], 1, &kFill[2], c0, c1);
    });
}

void lensRemap_applyBgr(const LensRemap* remap, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                        int threads) {
    if (!remap || !src || !dst) return;
    // Rows are split evenly: h = 1920 over 3 parts gives bands 0..640, 640..1280 and 1280..1920.
    static const uint8_t kFill[3] = {0, 0, 0};
    splitRows(threads, [&](int part, int parts) {
        const int h = remap->luma.h;
        remapTable_apply(&remap->luma, src, srcStride, dst, dstStride, 3, kFill, h * part / parts,
                         h * (part + 1) / parts);
    });
}
