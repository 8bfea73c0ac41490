// What a medium says of its layout, read once: each row is a movie or photo marked by an
// independent writer (FFmpeg's MP4/Matroska muxers from side data, exiftool's GPano XMP, our
// own box library for a V1 uuid box), and both `halvion info` and the player's plug-in (the
// video plug-in for movies, the image loader for photos) must report the same layout.
#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include "../mediameta/test_util.h"
#include "mediameta/xmp_layout.h"
#include "mpeg/metadata_utils.h"
#include "panoplayer/qt/image_loader.h"
#include "panoplayer/video/video_plugin.h"

using namespace VexaPanoPlayer;
using namespace mmtest;

namespace {

// The `halvion` executable under the test build directory; only the main test runs it, with
// `info`.
const std::string kHalvion = std::string(HALVION_TEST_BINARY_DIR) + "/src/app/halvion";

// What FFmpeg's muxer is given as stream side data and tags.
struct Marks {
    // Without it no spherical side data is attached, and projection, bounds, padding and angles
    // are not used.
    bool spherical = false;
    AVSphericalProjection projection = AV_SPHERICAL_EQUIRECTANGULAR;
    double bounds[4] = {0, 0, 0, 0};  // left, top, right, bottom fractions
    // Copied unchanged into the side data's padding field.
    uint32_t padding = 0;
    // Degrees; remux stores them as 16.16 fixed point, so a yaw of 30 becomes 1966080.
    double yaw = 0, pitch = 0, roll = 0;
    bool stereo = false;
    AVStereo3DType stereoType = AV_STEREO3D_2D;
    std::map<std::string, std::string> tags;  // container tags
    std::string v1Xml;                        // a V1 uuid box added afterwards
};

// Copies every stream of `in` to `out` without re-encoding, attaching the marks as side data on
// video streams only and the tags as container metadata. Each step runs only while `ok` holds, and
// the cleanup at the end runs on every path, including after a failed open.
bool remux(const std::string& in, const std::string& out, const Marks& m) {
    AVFormatContext* ic = nullptr;
    AVFormatContext* oc = nullptr;
    AVDictionary* opts = nullptr;
    AVPacket* pkt = av_packet_alloc();
    bool ok = avformat_open_input(&ic, in.c_str(), nullptr, nullptr) >= 0 &&
              avformat_find_stream_info(ic, nullptr) >= 0 &&
              avformat_alloc_output_context2(&oc, nullptr, nullptr, out.c_str()) >= 0 && pkt;
    // `ok` is tested before `ic` is used, so a failed open never reaches `ic->nb_streams`.
    for (unsigned i = 0; ok && i < ic->nb_streams; ++i) {
        AVStream* os = avformat_new_stream(oc, nullptr);
        ok = os && avcodec_parameters_copy(os->codecpar, ic->streams[i]->codecpar) >= 0;
        if (!ok) break;
        // A zero tag lets the output muxer pick its own tag for the codec instead of carrying over
        // the input container's.
        os->codecpar->codec_tag = 0;
        os->time_base = ic->streams[i]->time_base;
        // Audio and other streams are copied with no marks.
        if (os->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (m.spherical) {
            size_t size = 0;
            AVSphericalMapping* s = av_spherical_alloc(&size);
            s->projection = m.projection;
            // Bounds are 0.32 fixed point: the fraction times 2^32, so 0.25 becomes 1073741824.
            const double one = 4294967296.0;
            s->bound_left = uint32_t(m.bounds[0] * one);
            s->bound_top = uint32_t(m.bounds[1] * one);
            s->bound_right = uint32_t(m.bounds[2] * one);
            s->bound_bottom = uint32_t(m.bounds[3] * one);
            s->padding = m.padding;
            s->yaw = int32_t(m.yaw * 65536);
            s->pitch = int32_t(m.pitch * 65536);
            s->roll = int32_t(m.roll * 65536);
            // On success the stream takes over the allocated mapping.
            ok = av_stream_add_side_data(os, AV_PKT_DATA_SPHERICAL, reinterpret_cast<uint8_t*>(s), size) >= 0;
        }
        if (ok && m.stereo) {
            AVStereo3D* s = av_stereo3d_alloc();
            s->type = m.stereoType;
            ok = av_stream_add_side_data(os, AV_PKT_DATA_STEREO3D, reinterpret_cast<uint8_t*>(s), sizeof *s) >= 0;
        }
    }
    if (ok) {
        // With use_metadata_tags the MP4 muxer keeps arbitrary keys such as "projection"; the flag
        // is only set when there are tags.
        for (const auto& t : m.tags) av_dict_set(&oc->metadata, t.first.c_str(), t.second.c_str(), 0);
        if (!m.tags.empty()) av_dict_set(&opts, "movflags", "use_metadata_tags", 0);
        oc->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;  // the MP4 muxer writes sv3d/st3d then
        // The output file must be open before the header is written.
        ok = avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, &opts) >= 0;
    }
    while (ok && av_read_frame(ic, pkt) >= 0) {
        const int i = pkt->stream_index;
        // The muxer may choose a different time base in write_header, so timestamps are converted
        // per packet.
        av_packet_rescale_ts(pkt, ic->streams[i]->time_base, oc->streams[i]->time_base);
        // The input byte position means nothing in the new file.
        pkt->pos = -1;
        ok = av_interleaved_write_frame(oc, pkt) >= 0;
        av_packet_unref(pkt);
    }
    if (ok) ok = av_write_trailer(oc) >= 0;
    av_dict_free(&opts);
    av_packet_free(&pkt);
    // pb is closed only if avio_open got that far.
    if (oc && oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    avformat_close_input(&ic);
    return ok;
}

// A V1 uuid box with `xml` in the video track, written by our own box library.
bool addV1(const std::string& in, const std::string& out, const std::string& xml) {
    // Both files stay open until return, since save is given `src` as well as `dst`.
    QFile src(QString::fromStdString(in)), dst(QString::fromStdString(out));
    if (!src.open(QIODevice::ReadOnly) || !dst.open(QIODevice::WriteOnly)) return false;
    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(src));
    if (!root || !root->m_pMoovBox || root->m_pMoovBox->type() != constants::Container) return false;
    // Stays false when no track has a "vide" handler, so such a file fails.
    bool added = false;
    for (Box* b : static_cast<Container*>(root->m_pMoovBox)->m_vContents) {
        if (!b->is("trak") || b->type() != constants::Container) continue;
        auto* trak = static_cast<Container*>(b);
        if (track_handler_type(trak, src) != "vide") continue;
        Box* uuid = spherical_uuid(xml);
        // Any uuid box that cannot be built or added returns false before anything is saved.
        if (!uuid || !trak->add(uuid)) return false;
        added = true;
    }
    // Called after every uuid box has been added and before save.
    root->resize();
    return added && root->save(src, dst) && dst.flush();
}

// Places `extra` after the standard contents and before the footer, for example a StereoMode
// element.
std::string v1Xml(const char* extra) {
    return std::string(SPHERICAL_XML_HEADER) + SPHERICAL_XML_CONTENTS + extra + SPHERICAL_XML_FOOTER;
}

// What `fn` writes to the descriptor `fd` (1: the image loader's lines, 2: the engine's log).
std::string captured(int fd, const std::function<void()>& fn) {
    // Flushes stdio before the swap so earlier buffered output stays out of the file, and again
    // after `fn` so everything it printed reaches the file before the descriptor is restored.
    std::fflush(nullptr);
    char name[] = "/tmp/halvion-layout-out-XXXXXX";
    const int tmp = mkstemp(name);
    // A duplicate of the original descriptor, used to put it back after `fn`.
    const int saved = dup(fd);
    dup2(tmp, fd);
    fn();
    std::fflush(nullptr);
    dup2(saved, fd);
    ::close(saved);
    ::close(tmp);
    // Read back through `cat`; the file is then removed.
    const std::string text = runOut("cat " + std::string(name));
    std::remove(name);
    return text;
}

// Waits for the video plug-in to reach PREPARED or ERROR; the mutex and condition variable let
// playerPick block until one of the two arrives.
struct Prepared : PluginListener {
    VideoPlugin* plugin = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false, failed = false;
    PluginMetaData meta;
    void onPluginStateChanged(PluginState state, std::string) override {
        std::lock_guard<std::mutex> lock(m);
        // Only the first PREPARED copies the metadata; after an error `done` is already set, so a
        // later PREPARED changes nothing.
        if (state == PluginState_PREPARED && !done) {
            meta = plugin->getPluginMetaDatas().front();
            done = true;
        }
        // Setting `done` on error wakes the waiter too, which then sees `failed`.
        if (state == PluginState_ERROR) failed = done = true;
        cv.notify_all();
    }
    void onPluginGetFrames(PluginFrame*, int) override {}
    void onPluginProgressChanged(long, long, long) override {}
};

// The layout the video plug-in hands to the player, and whether it shows the movie flat.
bool playerPick(const std::string& path, MediaLayout* layout, bool* flat) {
    VideoPlugin p;
    Prepared l;
    l.plugin = &p;
    p.setOptions({PlayerOption(kOptionHwDecoder, "soft", PlayerOptionType_CODEC)});
    // Set before setPanoData so no state change is missed.
    p.setPluginListener(&l);
    PanoramaData d;
    d.image.type = PanoImageType_VIDEO;
    d.image.urls = {path};
    p.setPanoData(d);
    bool ok;
    {
        std::unique_lock<std::mutex> lock(l.m);
        // wait_for returns false after 30 seconds without `done`; the layout and flat flag are
        // read under the lock even then, and stay at the defaults of an untouched PluginMetaData.
        ok = l.cv.wait_for(lock, std::chrono::seconds(30), [&] { return l.done; }) && !l.failed;
        *layout = l.meta.layout;
        *flat = l.meta.flat;
    }
    p.close();
    return ok;
}

// The layout the image loader reads with a photo.
bool loaderPick(const std::string& path, MediaLayout* layout) {
    ImageLoader loader;
    ImageInfo info;
    // The layout is copied out whatever getBytes returns, and imageInfo_free runs in both cases.
    const bool ok = loader.getBytes(path.c_str(), &info);
    *layout = info.layout;
    imageInfo_free(&info);
    return ok;
}

// The defaults are a plain layout: equirectangular, mono, no crop, no padding, zero angles and not
// described; each row changes only what differs.
struct Expect {
    int projection = MEDIA_PROJECTION_EQUIRECT, stereo = MEDIA_STEREO_MONO;
    double crop[4] = {0, 0, 0, 0};
    int padding = 0;
    double yaw = 0, pitch = 0, roll = 0, fov = 0;
    bool described = false;
};

// Crop is compared within 1e-6, angles within 1e-3, fov within 1e-2; `who` names which reader
// failed.
void expectLayout(const MediaLayout& got, const Expect& e, const std::string& who) {
    EXPECT_EQ(got.described != 0, e.described) << who;
    EXPECT_EQ(got.projection, e.projection) << who;
    EXPECT_EQ(got.stereo, e.stereo) << who;
    // Same order as Marks.bounds: left, top, right, bottom.
    const double crop[4] = {got.cropLeft, got.cropTop, got.cropRight, got.cropBottom};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(crop[i], e.crop[i], 1e-6) << who << " bound " << i;
    EXPECT_EQ(got.padding, e.padding) << who;
    EXPECT_NEAR(got.yaw, e.yaw, 1e-3) << who;
    EXPECT_NEAR(got.pitch, e.pitch, 1e-3) << who;
    EXPECT_NEAR(got.roll, e.roll, 1e-3) << who;
    EXPECT_NEAR(got.fov, e.fov, 1e-2) << who;
}

struct Row {
    std::string name;
    std::string file;                         // extension decides movie or photo
    std::string source;                       // ffmpeg lavfi source size "WxH"
    std::function<bool(const std::string&, const std::string&)> mark;  // (plain, marked)
    // Each must appear somewhere in the output as a substring; an empty list skips running
    // `halvion info` for the row.
    std::vector<std::string> infoLines;       // lines `halvion info` prints
    Expect expect;
    bool flat = false;                        // movies: shown flat
    std::string refused;                      // the reason logged, empty when kept
    bool lens = false;                        // camera information: the lens model draws it
};

// Captures the Marks by value, so the function outlives the caller's local. With V1 XML the remux
// goes to `out + ".tmp.mp4"` and addV1 writes the final file from it.
std::function<bool(const std::string&, const std::string&)> muxed(Marks m) {
    return [m](const std::string& in, const std::string& out) {
        if (m.v1Xml.empty()) return remux(in, out, m);
        return remux(in, out + ".tmp.mp4", m) && addV1(out + ".tmp.mp4", out, m.v1Xml);
    };
}

// Copies the plain photo and then runs the exiftool helper with `args` on the copy.
std::function<bool(const std::string&, const std::string&)> gpano(const std::string& args) {
    return [args](const std::string& in, const std::string& out) {
        return run("cp " + shellQuote(in) + " " + shellQuote(out)) == 0 && exiftool(args, out);
    };
}

std::vector<Row> rows() {
    std::vector<Row> r;
    // Copies the plain file unchanged, for rows with no marks.
    const auto none = [](const std::string& in, const std::string& out) {
        return run("cp " + shellQuote(in) + " " + shellQuote(out)) == 0;
    };
    {
        // Aggregate initialization fills name, file, source, mark and info lines in that order;
        // the rest keep their defaults. 160x120 is 4:3, not 2:1, so the movie is shown flat.
        Row x{"no metadata, not 2:1", "mp4", "160x120", none, {"layout projection: equirectangular\n", "layout source: none\n"}};
        x.flat = true;
        r.push_back(x);
    }
    // 128x64 is 2:1 with no metadata: not flat, yet not described.
    r.push_back({"2:1 without metadata", "mp4", "128x64", none, {"layout stereo: mono\n", "layout source: none\n"}});
    {
        Marks m;
        m.spherical = true;
        Row x{"mono equirectangular", "mp4", "128x64", muxed(m),
              {"layout projection: equirectangular\n", "layout stereo: mono\n", "layout source: side data\n"}};
        x.expect.described = true;
        r.push_back(x);
    }
    {
        Marks m;
        m.spherical = m.stereo = true;
        m.stereoType = AV_STEREO3D_TOPBOTTOM;
        // 128x128 split top-bottom gives each eye 128x64, a 2:1 picture.
        Row x{"top-bottom", "mp4", "128x128", muxed(m), {"layout stereo: top-bottom\n"}};
        x.expect.described = true;
        x.expect.stereo = MEDIA_STEREO_TOP_BOTTOM;
        r.push_back(x);
    }
    {
        Marks m;
        m.spherical = m.stereo = true;
        m.stereoType = AV_STEREO3D_SIDEBYSIDE;
        // 256x64 split left-right gives each eye 128x64.
        Row x{"left-right", "mp4", "256x64", muxed(m), {"layout stereo: left-right\n"}};
        x.expect.described = true;
        x.expect.stereo = MEDIA_STEREO_LEFT_RIGHT;
        r.push_back(x);
    }
    {
        // Stereo side data alone, from Matroska's StereoMode element: one eye is 2:1.
        Row x{"Matroska top-bottom, no projection", "mkv", "128x128",
              [](const std::string& in, const std::string& out) {
                  return run("ffmpeg -nostdin -loglevel error -y -i " + shellQuote(in) +
                             " -c copy -metadata:s:v stereo_mode=top_bottom " + shellQuote(out)) == 0;
              },
              {}};
        // No info lines, so `halvion info` is not run and its source line is not compared for this
        // row.
        x.expect.described = true;
        x.expect.stereo = MEDIA_STEREO_TOP_BOTTOM;
        r.push_back(x);
    }
    {
        // A flat 3D film: stereo side data, but one eye is not an equirectangular picture.
        Marks m;
        m.stereo = true;
        m.stereoType = AV_STEREO3D_SIDEBYSIDE;
        // Each eye is 160x90, which is 16:9 rather than 2:1, so despite the stereo side data the
        // layout stays plain and the movie is shown flat.
        Row x{"flat side-by-side film", "mp4", "320x90", muxed(m), {"layout stereo: mono\n", "layout source: none\n"}};
        x.flat = true;
        r.push_back(x);
    }
    {
        Marks m;
        m.spherical = m.stereo = true;
        m.projection = AV_SPHERICAL_EQUIRECTANGULAR_TILE;
        // Left and right bounds of 0.25 each leave half the width, 180 of 360 degrees, which is
        // what `halvion info` prints.
        m.bounds[0] = m.bounds[2] = 0.25;
        m.stereoType = AV_STEREO3D_SIDEBYSIDE;
        Row x{"VR180 tile", "mp4", "256x128", muxed(m),
              {"layout stereo: left-right\n",
               "layout covers: 180x180 degrees (bounds left 0.25, top 0, right 0.25, bottom 0)\n"}};
        x.expect.described = true;
        x.expect.stereo = MEDIA_STEREO_LEFT_RIGHT;
        x.expect.crop[0] = x.expect.crop[2] = 0.25;
        r.push_back(x);
    }
    {
        Marks m;
        m.spherical = true;
        m.projection = AV_SPHERICAL_CUBEMAP;
        m.padding = 4;
        // Kept at 4 on this source, while the "absurd padding" row below refuses 40 on the same
        // 192x128 size.
        Row x{"cube map with padding", "mp4", "192x128", muxed(m), {"layout projection: cube map\n", "layout padding: 4\n"}};
        x.expect.described = true;
        x.expect.projection = MEDIA_PROJECTION_CUBEMAP;
        x.expect.padding = 4;
        r.push_back(x);
    }
    {
        // FFmpeg has no code for it: a container tag names the equi-angular cube map.
        Marks m;
        m.spherical = true;
        m.projection = AV_SPHERICAL_CUBEMAP;
        // Written through use_metadata_tags; the side data still says cube map, and the tag turns
        // it into the equi-angular kind, so both are named as the source.
        m.tags["projection"] = "equi-angular cubemap";
        Row x{"equi-angular cube map by tag", "mp4", "192x128", muxed(m),
              {"layout projection: equi-angular cube map\n", "layout source: side data and tag\n"}};
        x.expect.described = true;
        x.expect.projection = MEDIA_PROJECTION_EAC;
        r.push_back(x);
    }
    {
        Marks m;
        m.spherical = true;
        // Through 16.16 fixed point these come back exactly, well inside the 1e-3 tolerance.
        m.yaw = 30;
        m.pitch = -10;
        m.roll = 5;
        Row x{"initial view", "mp4", "128x64", muxed(m), {"layout initial view: yaw 30, pitch -10, roll 5\n"}};
        x.expect.described = true;
        x.expect.yaw = 30;
        x.expect.pitch = -10;
        x.expect.roll = 5;
        r.push_back(x);
    }
    {
        // V1 XML only (our box library writes it; no V2 boxes): FFmpeg reads its StereoMode.
        Marks m;
        // No side data is set, so the file carries only the V1 box that addV1 adds after the
        // remux.
        m.v1Xml = v1Xml("<GSpherical:StereoMode>top-bottom</GSpherical:StereoMode>");
        Row x{"V1 XML only, top-bottom", "mp4", "128x128", muxed(m), {"layout stereo: top-bottom\n"}};
        x.expect.described = true;
        x.expect.stereo = MEDIA_STEREO_TOP_BOTTOM;
        r.push_back(x);
    }
    {
        // V1 says top-bottom, the st3d box says left-right: FFmpeg keeps the st3d box, which
        // the sample entry carries (the V1 box comes later in the track).
        Marks m;
        m.spherical = m.stereo = true;
        m.stereoType = AV_STEREO3D_SIDEBYSIDE;
        m.v1Xml = v1Xml("<GSpherical:StereoMode>top-bottom</GSpherical:StereoMode>");
        Row x{"contradicting V1 and st3d", "mp4", "256x64", muxed(m), {"layout stereo: left-right\n"}};
        x.expect.described = true;
        x.expect.stereo = MEDIA_STEREO_LEFT_RIGHT;
        r.push_back(x);
    }
    {
        // A camera's recording keeps its lens model: the player leaves the layout plain, and
        // `halvion info` says that it is ignored.
        Marks m;
        m.spherical = m.stereo = true;
        m.stereoType = AV_STEREO3D_TOPBOTTOM;
        // With these two tags the expected layout stays at the plain defaults although side data
        // is present, and `lens` skips the source comparison.
        m.tags["comment"] = "QJ42";
        m.tags["original_format"] = "2_1420_1500_1500_0_0_0_1420_4500_1500_180_0_0_6000_3000_0_0_195_10";
        Row x{"camera information with a layout", "mp4", "128x128", muxed(m),
              {"layout stereo: top-bottom\n", "layout ignored: the camera's lens model draws this medium\n"}};
        x.lens = true;
        r.push_back(x);
    }
    {
        // Tile bounds that leave nothing make FFmpeg refuse the whole file, so absurd numbers
        // that reach us from a movie are angles and padding (bounds: the photo rows).
        Marks m;
        m.spherical = true;
        // Out of range, so the layout is refused and the expectation stays plain.
        m.pitch = 120;
        Row x{"absurd pitch", "mp4", "128x64", muxed(m),
              {"layout refused: an orientation out of range\n", "layout source: none\n"}};
        // Must appear in exactly one log line that also names the file.
        x.refused = "an orientation out of range";
        r.push_back(x);
    }
    {
        Marks m;
        m.spherical = true;
        m.projection = AV_SPHERICAL_CUBEMAP;
        m.padding = 40;
        Row x{"absurd padding", "mp4", "192x128", muxed(m),
              {"layout refused: padding that leaves nothing of a face\n", "layout projection: equirectangular\n"}};
        x.refused = "padding that leaves nothing of a face";
        r.push_back(x);
    }
    // Photos: GPano by exiftool.
    r.push_back({"photo without XMP", "jpg", "128x64", none, {"layout source: none\n"}});
    {
        // Full panorama 400x200 with a 200x100 crop at (100, 20): left 100/400 = 0.25, right
        // (400-100-200)/400 = 0.25, top 20/200 = 0.1, bottom (200-20-100)/200 = 0.4, covering
        // 180x90 degrees. Yaw is the initial heading 120 minus the pose heading 90, which gives
        // 30.
        Row x{"photo sphere, cropped, with initial view", "jpg", "200x100",
              gpano("-XMP-GPano:ProjectionType=equirectangular -XMP-GPano:FullPanoWidthPixels=400 "
                    "-XMP-GPano:FullPanoHeightPixels=200 -XMP-GPano:CroppedAreaImageWidthPixels=200 "
                    "-XMP-GPano:CroppedAreaImageHeightPixels=100 -XMP-GPano:CroppedAreaLeftPixels=100 "
                    "-XMP-GPano:CroppedAreaTopPixels=20 -XMP-GPano:PoseHeadingDegrees=90 "
                    "-XMP-GPano:InitialViewHeadingDegrees=120 -XMP-GPano:InitialViewPitchDegrees=15 "
                    "-XMP-GPano:InitialHorizontalFOVDegrees=90"),
              {"layout covers: 180x90 degrees (bounds left 0.25, top 0.1, right 0.25, bottom 0.4)\n",
               "layout initial view: yaw 30, pitch 15, roll 0\n", "layout source: GPano\n"}};
        x.expect.described = true;
        x.expect.crop[0] = 0.25;
        x.expect.crop[1] = 0.1;
        x.expect.crop[2] = 0.25;
        x.expect.crop[3] = 0.4;
        x.expect.yaw = 30;
        x.expect.pitch = 15;
        // The 90-degree horizontal fov, stored as the vertical one: 2·atan(9/16) ≈ 58.72 degrees.
        x.expect.fov = 2 * std::atan(9.0 / 16.0) * 180 / M_PI;  // 90 degrees across a 16:9 view
        r.push_back(x);
    }
    {
        Row x{"stereo photo (PNG)", "png", "128x128",
              gpano("-XMP-GPano:ProjectionType=equirectangular -XMP-GSpherical:StereoMode=top-bottom"),
              {"layout stereo: top-bottom\n"}};
        x.expect.described = true;
        x.expect.stereo = MEDIA_STEREO_TOP_BOTTOM;
        r.push_back(x);
    }
    {
        // A crop 300 wide starting at 200 ends at 500, beyond the full width of 400.
        Row x{"photo with a cropped area outside the panorama", "jpg", "128x64",
              gpano("-XMP-GPano:ProjectionType=equirectangular -XMP-GPano:FullPanoWidthPixels=400 "
                    "-XMP-GPano:FullPanoHeightPixels=200 -XMP-GPano:CroppedAreaImageWidthPixels=300 "
                    "-XMP-GPano:CroppedAreaLeftPixels=200"),
              {"layout refused: cropped area outside the full panorama\n", "layout source: none\n"}};
        x.refused = "cropped area outside the full panorama";
        r.push_back(x);
    }
    return r;
}

// For each row, builds a plain source once per size and kind, marks a copy, checks what `halvion
// info` prints, then checks the layout from the plug-in or loader, and finally checks whether a
// refusal was logged.
TEST(LayoutCases, InfoAndPlayerAgree) {
    ScratchDir dir;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The kind comes from the extension; every movie row starts from a plain .mp4, even the
        // Matroska one, whose marker writes the .mkv.
        const bool photo = row.file == "jpg" || row.file == "png";
        // Named by size and kind, so rows with the same source reuse one file from the scratch
        // directory.
        const std::string plain = dir / ("plain-" + row.source + (photo ? "." + row.file : ".mp4"));
        if (!exists(plain)) {
            // A photo is a single frame; a movie is one second of MPEG-4 at quality 5.
            const std::string codec = photo ? "-frames:v 1" : "-t 1 -c:v mpeg4 -q:v 5";
            ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + row.source +
                          ":rate=10 " + codec + " " + shellQuote(plain)),
                      0);
        }
        std::string marked = dir / ("case." + row.file);
        // Removed first, so a marker that fails cannot leave an earlier row's file behind.
        std::remove(marked.c_str());
        ASSERT_TRUE(row.mark(plain, marked));

        std::string out;
        if (!row.infoLines.empty()) {
            // stderr is merged into the captured output, so lines printed on either stream are
            // searched.
            EXPECT_EQ(run(shellQuote(kHalvion) + " info " + shellQuote(marked) + " 2>&1", &out), 0) << out;
            for (const std::string& l : row.infoLines) EXPECT_NE(out.find(l), std::string::npos) << l << "in:\n" << out;
        }

        MediaLayout got;
        bool picked = false, flat = false;
        // Photos log on descriptor 1 and movies on 2; the refusal checks below search this
        // captured text.
        const std::string printed = captured(photo ? 1 : 2, [&] {
            picked = photo ? loaderPick(marked, &got) : playerPick(marked, &got, &flat);
        });
        ASSERT_TRUE(picked) << printed;
        if (!photo) EXPECT_EQ(flat, row.flat);
        expectLayout(got, row.expect, photo ? "image loader" : "video plug-in");
        // Both name the same source.
        if (!row.infoLines.empty() && !row.lens)
            EXPECT_NE(out.find(std::string("layout source: ") + (got.described ? got.origin : "none") + "\n"),
                      std::string::npos)
                << got.origin << " in:\n" << out;
        // A kept layout must not be refused anywhere in the log.
        if (row.refused.empty()) {
            EXPECT_EQ(printed.find("layout refused"), std::string::npos) << printed;
        } else {
            // One line naming the file and the reason.
            const std::string said = ": layout refused (" + row.refused + ")";
            // The reason is preceded by ": layout refused (", so the file name is expected earlier
            // on the same line.
            const size_t at = printed.find(said);
            ASSERT_NE(at, std::string::npos) << printed;
            // On the first line rfind returns npos; start + 1 wraps to 0 and at - start - 1 wraps
            // to at, so the whole prefix up to the reason is searched.
            const size_t start = printed.rfind('\n', at);
            EXPECT_NE(printed.substr(start + 1, at - start - 1).find(marked), std::string::npos) << printed;
            // No second refusal may follow the first.
            EXPECT_EQ(printed.find("layout refused", at + said.size()), std::string::npos) << printed;
        }
    }
}

// Hostile XMP never crashes and never yields a layout that is not valid.
TEST(LayoutCases, HostileXmp) {
    // Empty, truncated, bracket-only, NaN, overflowing, unsupported-projection and zero-size
    // inputs; each must return 0 or less and leave a plain layout.
    const std::vector<std::string> texts = {
        "",
        "<",
        "<x:xmpmeta xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'><GPano:ProjectionType>",
        std::string(200, '<') + "a",
        "<rdf:Description GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"nan\" "
        "GPano:FullPanoHeightPixels=\"1\"/>",
        "<rdf:Description GPano:ProjectionType=\"equirectangular\" GPano:InitialViewPitchDegrees=\"1e999\"/>",
        "<rdf:Description GPano:ProjectionType='cylindrical'/>",
        "<rdf:Description GPano:ProjectionType='equirectangular' GPano:FullPanoWidthPixels='0' "
        "GPano:FullPanoHeightPixels='0'/>",
    };
    std::string deep;
    // 100000 nested elements, 300000 bytes, to reach the depth limit.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (const std::string& t : std::vector<std::string>(texts.begin(), texts.end())) {
        MediaLayout l;
        char note[128];
        const int rc = mediaMetaLayoutFromXmp(t.data(), t.size(), &l, note, sizeof note);
        EXPECT_LE(rc, 0) << t.substr(0, 80);
        EXPECT_TRUE(mediaLayout_isPlain(&l));
    }
    MediaLayout l;
    char note[128];
    // The depth limit gives -1 with its own note, unlike the other bad inputs, which are only
    // required to return 0 or less.
    EXPECT_EQ(mediaMetaLayoutFromXmp(deep.data(), deep.size(), &l, note, sizeof note), -1);
    EXPECT_STREQ(note, "XMP nested too deep");
    // Element form, an entity in a value, a prefix other than "GPano" bound to the namespace.
    const std::string ok =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description xmlns:P='http://ns.google.com/photos/1.0/panorama/'>"
        "<P:ProjectionType>equirect&#97;ngular</P:ProjectionType><P:InitialViewHeadingDegrees> 270 "
        "</P:InitialViewHeadingDegrees></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The character reference &#97; decodes to "a", so the projection reads "equirectangular", and
    // the heading is parsed despite surrounding spaces.
    EXPECT_EQ(mediaMetaLayoutFromXmp(ok.data(), ok.size(), &l, note, sizeof note), 1) << note;
    // A heading of 270 is wrapped to 270 - 360 = -90.
    EXPECT_NEAR(l.yaw, -90, 1e-9);
}

}  // namespace
