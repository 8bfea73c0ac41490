/*
 * Drives one engine decoder per medium, each tagged with a token that rises with every
 * setPanoData. A swap raises swapping_, takes delivery_ and replaces d_, then closes the old
 * private part outside mutex_; the new decoder is then created, configured and started. Engine
 * callbacks arrive with a heap Slot holding the plug-in and token, and the handle methods drop
 * anything whose token no longer matches d_. Each decoder created raises pendingReleases_ until
 * its release callback lowers it, which lets the destructor wait before the object goes away.
 */
#include "panoplayer/video/video_plugin.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/decoder/hv_ff_decoder.h"
#include "media/player/hvmp_properties.h"
#include "mediameta/media_meta.h"

namespace VexaPanoPlayer {

namespace {

// Engine events are handled on the application's main thread when there is one.
void postToMainThread(void*, void (*fn)(void*), void* arg) {
    // Without a Qt application object, the function runs at once on the calling thread; otherwise
    // a queued call runs it later in the application object's thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn(arg);
        return;
    }
    QMetaObject::invokeMethod(app, [fn, arg] { fn(arg); }, Qt::QueuedConnection);
}

// The category number handed to hvFfDecoder_setOptionStringValue for an option type; unknown types
// share the codec options' category.
int32_t categoryOf(int32_t type) {
    switch (type) {
    case PlayerOptionType_CODEC: return 2;
    case PlayerOptionType_SCALER: return 3;
    case PlayerOptionType_PLAYER: return 4;
    case PlayerOptionType_FORMAT: return 1;
    default: return 2;
    }
}

// Upper bound, in milliseconds, that the destructor waits for released decoders before printing a
// notice and going on.
constexpr int kDestroyWaitMs = 15000;

}  // namespace

// The user value of one decoder: the plug-in and the token of the medium it plays.
struct VideoPlugin::Slot {
    VideoPlugin* plugin;
    uint64_t token;
};

// Guarded by closed, so a second call does nothing; the release is paired with hvFfDecoder_uninit,
// balancing the hvFfDecoder_init made before each create in setPanoData.
void VideoPluginPrivate::close() {
    if (closed) return;
    closed = true;
    if (decoder) {
        hvFfDecoder_release(decoder);
        hvFfDecoder_uninit();
        decoder = nullptr;
    }
}

VideoPlugin::VideoPlugin() {
    // Without a Qt application no poster is installed here.
    if (QCoreApplication::instance()) hvFfDecoder_setMainThreadPoster(postToMainThread, nullptr);
}

VideoPlugin::~VideoPlugin() {
    // Nothing is reported from here on: the listener may be going away with this plug-in.
    setPluginListener(nullptr);
    // Releases the current decoder; with d_ now empty, waitReleased below waits until
    // pendingReleases_ reaches zero.
    close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_, the same lock the release callbacks take.
        destroyed_ = true;
    }
    // Late callbacks of released decoders name this object: wait until none can come.
    if (!waitReleased(kDestroyWaitMs)) std::printf("VideoPlugin: decoders still shutting down at exit\n");
    hvFfDecoder_waitShutdowns(0);
}

std::string VideoPlugin::getDescription() { return kVideoPluginName; }

// Unknown engine layouts fall back to YUV420P, so the renderer is set up as for I420.
int32_t VideoPlugin::pixelFormatOf(int32_t engineFormat) {
    switch (engineFormat) {
    case HV_FRAME_FORMAT_I420: return PluginPixelFormat_YUV420P;
    case HV_FRAME_FORMAT_NV12: return PluginPixelFormat_NV12;
    case HV_FRAME_FORMAT_PACKED: return PluginPixelFormat_YUV422_PACKED;
    default: return PluginPixelFormat_YUV420P;
    }
}

// Any other choice yields null, so the engine is given no hardware decoder name.
const char* VideoPlugin::decoderNameOf(const std::string& codecName) {
    if (codecName == "vda") return "h264_vda";
    if (codecName == "cuda") return "h264_cuvid";
    if (codecName == "qsv") return "h264_qsv";
    return nullptr;
}

// The pointer is read under mutex_ but used after the lock is released; it is null after close or
// before the first medium.
HvFfDecoder* VideoPlugin::currentDecoder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return d_ ? d_->decoder : nullptr;
}

// The caller holds mutex_; d_ is left empty until the caller installs a replacement.
std::shared_ptr<VideoPluginPrivate> VideoPlugin::takePrivateLocked() {
    std::shared_ptr<VideoPluginPrivate> d;
    d.swap(d_);
    return d;
}

void VideoPlugin::setPanoData(PanoramaData data) {
    Plugin::setPanoData(data);
    {
        // Blanks the picture and takes delivery_, so no callback of the old decoder delivers
        // anything while d_ is being replaced.
        beginSwap();
        std::shared_ptr<VideoPluginPrivate> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = takePrivateLocked();
            d_ = std::make_shared<VideoPluginPrivate>();
            // Tokens start at 1 and rise per medium, so a Slot's token names exactly one private
            // part and reports of an earlier one fail the token test.
            d_->token = ++nextToken_;
            d_->url = data.image.urls.empty() ? std::string() : data.image.urls.front();
        }
        // Released outside the lock: a decoder that never opened reports its release at once.
        if (old) old->close();
        endSwap();
    }
    // Called once per medium, balanced by the uninit in VideoPluginPrivate::close.
    hvFfDecoder_init();
    HvFfDecoder* decoder = hvFfDecoder_create();
    uint64_t token;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        d_->decoder = decoder;
        token = d_->token;
        // Counted only when a decoder exists; onHvReleased takes it off again, and pendingReleases
        // and waitReleased discount the one still held in d_.
        if (decoder) pendingReleases_++;
    }
    // No decoder: the engine will never report, so the failure is said here.
    if (!decoder) {
        if (PluginListener* l = getPluginListener()) l->onPluginStateChanged(PluginState_ERROR, "");
        return;
    }
    HvFfDecoderCallbacks callbacks{&VideoPlugin::onHvGetFrame, &VideoPlugin::onHvStateChanged,
                                   &VideoPlugin::onHvAbortFrames, &VideoPlugin::onHvReleased,
                                   &VideoPlugin::onHvFrameReady};
    // The Slot is owned by the engine's callbacks until onHvReleased deletes it.
    hvFfDecoder_setDecoderCallBack(decoder, new Slot{this, token}, &callbacks);

    // Software decoding is never the default; the last CODEC option with key kOptionHwDecoder
    // wins.
    std::string codecName = "vda";
    for (const PlayerOption& o : getOptions())
        if (o.type == PlayerOptionType_CODEC && o.key == kOptionHwDecoder) codecName = o.value;
    startDecoderByCodecName(codecName);
}

void VideoPlugin::startDecoderByCodecName(const std::string& codecName) {
    HvFfDecoder* decoder;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing to start after close or a failed create.
        if (!d_ || !d_->decoder) return;
        decoder = d_->decoder;
        url = d_->url;
        // Cleared so the first picture of the restarted decoder reports PREPARED again and the
        // renderer is set up for it.
        d_->preparedReported = false;
        d_->codecName = codecName;
    }
    if (PluginListener* l = getPluginListener()) l->onPluginStateChanged(PluginState_CODEC_CHANGED, codecName);
    hvFfDecoder_setHwDecoderName(decoder, decoderNameOf(codecName));
    if (hvFfDecoder_setDataSource(decoder, url.c_str()) < 0) {
        // Nothing to open (no URL): the engine will never report, so the failure is said here.
        if (PluginListener* l = getPluginListener()) l->onPluginStateChanged(PluginState_ERROR, "");
        return;
    }
    // The hardware decoder option was already applied through setHwDecoderName.
    for (const PlayerOption& o : getOptions()) {
        if (o.type == PlayerOptionType_CODEC && o.key == kOptionHwDecoder) continue;
        hvFfDecoder_setOptionStringValue(decoder, categoryOf(o.type), o.key.c_str(), o.value.c_str());
    }
    // The stored values carry settings made before this medium over to its decoder.
    hvFfDecoder_setPropertyFloat(decoder, FFP_PROP_FLOAT_VIDEO_OUTPUT_LATENCY, presentationLatency_);
    hvFfDecoder_setPropertyFloat(decoder, FFP_PROP_FLOAT_PLAYBACK_RATE, playbackRate_);
    hvFfDecoder_prepare(decoder);
    hvFfDecoder_start(decoder);
}

std::vector<PluginMetaData> VideoPlugin::getPluginMetaDatas() {
    PluginMetaData m;
    // Zeroed so that without a decoder every engine-reported field reads 0.
    HvMediaMetaInfo info{};
    std::lock_guard<std::mutex> lock(mutex_);
    // mutex_ is held across this engine call, so d_ cannot be swapped away meanwhile.
    if (d_ && d_->decoder) hvFfDecoder_getMediaMeta(d_->decoder, &info);
    m.kind = 0;
    m.width = info.width;
    m.height = info.height;
    if (d_) {
        // The pictures say what the renderer gets, whatever the container announced.
        if (d_->width > 0) m.width = d_->width;
        if (d_->height > 0) m.height = d_->height;
        m.pixelFormat = d_->pixelFormat;
        for (int i = 0; i < 3; ++i) m.linesize[i] = d_->firstLinesize[i];
    }
    m.videoBitrate = info.video_bitrate;
    m.fps = float(double(info.fps_num) / double(info.fps_den));
    m.duration = info.duration_ms;
    m.audioBitrate = info.audio_bitrate;
    m.audioSampleRate = info.sample_rate;
    // The camera, from the input the engine has opened: no second connection to the medium.
    CameraMediaInfo camera;
    std::memset(&camera, 0, sizeof camera);
    if (mediaMetaCameraInfoFromTags(info.comment, info.original_format, info.lens_param, info.device_sn, &camera)) {
        m.cameraId = camera.cameraId;
        m.modelCode = mediaMetaDeviceModelForCameraId(camera.cameraId);
    }
    m.calibration = camera.calibration;
    m.serialNumber = camera.serialNumber;
    m.rotation = info.rotation;
    // The layout the engine read from the opened stream (validated there); a lens model draws
    // a medium with camera information, whatever its layout says.
    const bool hasCamera = m.cameraId != 0 || !m.calibration.empty();
    // The layout text is parsed only for media without camera information; otherwise m.layout
    // keeps its default.
    if (info.layout[0] && !hasCamera) mediaLayout_fromText(&m.layout, info.layout);
    // Spherical means either the engine's spherical flag or a described layout; see isFlatMedium.
    m.flat = isFlatMedium(m.width, m.height, info.rotation, info.spherical != 0 || m.layout.described, hasCamera);
    return {m};
}

void VideoPlugin::start() { hvFfDecoder_start(currentDecoder()); }
void VideoPlugin::stop() { hvFfDecoder_stop(currentDecoder()); }

void VideoPlugin::pause() {
    HvFfDecoder* decoder = currentDecoder();
    if (decoder) hvFfDecoder_pause(decoder);
    // PAUSED is reported even when there is no decoder.
    if (PluginListener* l = getPluginListener()) l->onPluginStateChanged(PluginState_PAUSED, "");
}

void VideoPlugin::close() {
    beginSwap();
    std::shared_ptr<VideoPluginPrivate> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out with no replacement, so every control after this finds no decoder.
        old = takePrivateLocked();
    }
    if (old) old->close();
    // Late callbacks find no listener; the player sets itself again before the next medium.
    setPluginListener(nullptr);
    endSwap();
}

void VideoPlugin::beginSwap() {
    // Raised before the null frame, so a picture arriving after that frame releases a blocked
    // consumer is dropped by handleFrame instead of blocking again.
    swapping_++;
    bool playing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        playing = d_ && d_->decoder;
    }
    if (playing) {
        if (PluginListener* l = getPluginListener()) l->onPluginGetFrames(nullptr, 1);
    }
    // Waits for any delivery in progress to finish; being recursive, delivery_ can also be taken
    // by a swap started from a delivery on the same thread.
    delivery_.lock();
}

void VideoPlugin::endSwap() {
    delivery_.unlock();
    swapping_--;
}

std::vector<SoundTrack> VideoPlugin::soundTracks() {
    std::vector<SoundTrack> list;
    HvFfDecoder* decoder = currentDecoder();
    HvAudioTrack tracks[32];
    // At most 32 tracks are read; a negative count yields an empty list.
    const int n = hvFfDecoder_getAudioTracks(decoder, tracks, 32);
    for (int i = 0; i < n && i < 32; i++) {
        SoundTrack t;
        t.id = tracks[i].stream;
        t.playing = tracks[i].playing != 0;
        t.channels = tracks[i].channels;
        t.sampleRate = tracks[i].sample_rate;
        t.codec = tracks[i].codec_name;
        t.language = tracks[i].language;
        t.title = tracks[i].title;
        list.push_back(t);
    }
    return list;
}

// The engine answers 0 on success.
bool VideoPlugin::selectSoundTrack(int id) { return hvFfDecoder_selectAudioTrack(currentDecoder(), id) == 0; }

void VideoPlugin::seekTo(long ms) {
    HvFfDecoder* decoder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!d_ || !d_->decoder) return;
        decoder = d_->decoder;
        // The first picture after the seek reports where it landed (while paused it may be
        // the only one for a long time).
        d_->frameCounter = 0;
    }
    // The blank frame goes out before the engine is told to seek; resetting frameCounter above
    // makes the next picture's progress check fire.
    if (PluginListener* l = getPluginListener()) l->onPluginGetFrames(nullptr, 1);
    hvFfDecoder_seekTo(decoder, ms);
}

void VideoPlugin::setVolume(float volume) {
    // The engine's gain is 1.0 at full level; more would amplify and clip.
    float gain = volume / 100.f;
    // Written as a negated test so that NaN also becomes 0; example: 50 gives 0.5, 150 is clamped
    // to 1.0, -3 becomes 0.
    if (!(gain >= 0.f)) gain = 0.f;
    if (gain > 1.f) gain = 1.f;
    hvFfDecoder_setVolume(currentDecoder(), gain);
}

float VideoPlugin::getVolume() {
    HvFfDecoder* decoder = currentDecoder();
    return decoder ? hvFfDecoder_getVolume(decoder) * 100.f : 0.f;
}

void VideoPlugin::setPresentationLatency(double seconds) {
    presentationLatency_ = float(seconds);
    hvFfDecoder_setPropertyFloat(currentDecoder(), FFP_PROP_FLOAT_VIDEO_OUTPUT_LATENCY, float(seconds));
}

void VideoPlugin::setPlaybackRate(float rate) {
    playbackRate_ = rate;
    hvFfDecoder_setPropertyFloat(currentDecoder(), FFP_PROP_FLOAT_PLAYBACK_RATE, rate);
}

bool VideoPlugin::isPlaying() {
    HvFfDecoder* decoder = currentDecoder();
    return decoder && hvFfDecoder_isPlaying(decoder);
}

int64_t VideoPlugin::getPosition() {
    HvFfDecoder* decoder = currentDecoder();
    return decoder ? hvFfDecoder_getCurrentPosition(decoder) : 0;
}

int64_t VideoPlugin::getDuration() {
    HvFfDecoder* decoder = currentDecoder();
    return decoder ? hvFfDecoder_getDuration(decoder) : 0;
}

int64_t VideoPlugin::shownFrames() { return hvFfDecoder_getShownFrames(currentDecoder()); }
int64_t VideoPlugin::droppedFrames() { return hvFfDecoder_getDroppedFrames(currentDecoder()); }

int VideoPlugin::pendingReleases() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The current decoder is counted but not released: with it and two released ones still
    // shutting down, the count is 3 and 2 is returned.
    return pendingReleases_ - ((d_ && d_->decoder) ? 1 : 0);
}

bool VideoPlugin::waitReleased(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Woken by onHvReleased; the predicate is rechecked on every wake-up.
    return released_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return pendingReleases_ - ((d_ && d_->decoder) ? 1 : 0) == 0; });
}

// ---------------------------------------------------------------- engine callbacks

void VideoPlugin::onHvGetFrame(void* user, HvVideoFrame* frame) {
    // The token fixed when the decoder was created travels with each callback for the handle
    // methods' check.
    Slot* s = static_cast<Slot*>(user);
    s->plugin->handleFrame(s->token, frame);
}

void VideoPlugin::onHvStateChanged(void* user, int code, int arg1, int) {
    Slot* s = static_cast<Slot*>(user);
    s->plugin->handleState(s->token, code, arg1);
}

void VideoPlugin::onHvAbortFrames(void* user) {
    Slot* s = static_cast<Slot*>(user);
    s->plugin->handleAbort(s->token);
}

void VideoPlugin::onHvReleased(void* user) {
    Slot* s = static_cast<Slot*>(user);
    VideoPlugin* p = s->plugin;
    // The plug-in pointer is read first; this is the last use of the Slot.
    delete s;
    // Notifying under mutex_ keeps waitReleased from returning, and the plug-in from being
    // destroyed, until this callback is done with it.
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->pendingReleases_--;
    p->released_.notify_all();
}

int VideoPlugin::onHvFrameReady(void* user) {
    Slot* s = static_cast<Slot*>(user);
    return s->plugin->handleReady(s->token) ? 1 : 0;
}

bool VideoPlugin::handleReady(uint64_t token) {
    // Under delivery_ like a picture: the listener asked is the one a picture would reach.
    if (swapping_) return true;
    std::lock_guard<std::recursive_mutex> delivery(delivery_);
    PluginListener* listener = getPluginListener();
    if (swapping_ || !listener) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!d_ || d_->closed || d_->token != token) return true;
    }
    // Asked with delivery_ held, like a picture delivery.
    return listener->onPluginReadyForFrame();
}

void VideoPlugin::handleFrame(uint64_t token, HvVideoFrame* hv) {
    // Checked before and after taking delivery_, since a swap may start while this thread waits
    // for it.
    if (swapping_) return;  // the medium is being replaced or closed
    std::lock_guard<std::recursive_mutex> delivery(delivery_);
    if (swapping_) return;
    PluginListener* listener = getPluginListener();
    if (!listener || !hv) return;
    PluginFrame frame;
    bool prepared = false;
    bool progress = false;
    HvFfDecoder* decoder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!d_ || d_->closed || d_->token != token) return;  // a replaced decoder's picture
        decoder = d_->decoder;
        frame.width = hv->width;
        frame.height = hv->height;
        // Planes beyond three are ignored; unused planes keep the frame's defaults.
        for (int i = 0; i < 3 && i < hv->planes; ++i) {
            frame.data[i] = hv->pixels[i];
            frame.linesize[i] = hv->pitches[i];
        }
        frame.format = pixelFormatOf(hv->format);
        frame.fullRange = hv->full_range;
        frame.colorSpace = hv->color_space;
        // The renderer is set up for the first picture, and again whenever the layout changes
        // (a stream switching variants): the player re-reads the metadata on "prepared".
        const bool changed = hv->width != d_->width || hv->height != d_->height || hv->format != d_->frameFormat ||
                             frame.linesize[0] != d_->firstLinesize[0] || frame.linesize[1] != d_->firstLinesize[1] ||
                             frame.linesize[2] != d_->firstLinesize[2];
        // prepared is set on the first picture and on any change of size, engine layout or row
        // pitches; its sizes then feed getPluginMetaDatas.
        if (!d_->preparedReported || changed) {
            for (int i = 0; i < 3; ++i) d_->firstLinesize[i] = frame.linesize[i];
            d_->width = hv->width;
            d_->height = hv->height;
            d_->frameFormat = hv->format;
            d_->pixelFormat = frame.format;
            d_->preparedReported = true;
            prepared = true;
        }
        // Counter 0 reports progress, is reset and bumped to 1; 1 to 9 report nothing; 10 reports
        // again, so every tenth picture reports.
        progress = d_->frameCounter % 10 == 0;
        if (progress) d_->frameCounter = 0;
        d_->frameCounter++;
    }
    // A reference to the engine's picture: the player may keep drawing it after the engine
    // has moved on.
    if (void* ref = hvVideoFrame_ref(hv)) frame.owner = std::shared_ptr<const void>(ref, hvVideoFrame_unref);
    // PREPARED precedes the frame so the player reads the new metadata before drawing it.
    if (prepared) listener->onPluginStateChanged(PluginState_PREPARED, "video plugin prepared!");
    listener->onPluginGetFrames(&frame, 1);
    if (progress) {
        // Engine calls made outside mutex_ but still under delivery_.
        const long position = long(hvFfDecoder_getCurrentPosition(decoder));
        const long duration = long(hvFfDecoder_getDuration(decoder));
        listener->onPluginProgressChanged(position, 0, duration);
    }
}

bool VideoPlugin::isFlatMedium(int width, int height, int rotation, bool spherical, bool camera) {
    // Spherical or camera media and unknown sizes are never flat.
    if (spherical || camera || width <= 0 || height <= 0) return false;
    // An equirectangular picture is 2:1 as stored; a turned one is no panorama either.
    const bool quarter = rotation % 180 != 0;
    // Example: 3840x1920 at rotation 0 gives ratio 2.0, not flat; 1920x1080 gives 1.78, flat;
    // 3840x1920 at 90 or -90 is flat.
    return quarter || std::abs(double(width) / double(height) - 2.0) > 0.02;
}

std::string VideoPlugin::errorMessage(int engineError) {
    // Example: -5 gives "error=-5"; 0 gives an empty string.
    return engineError ? "error=" + std::to_string(engineError) : std::string();
}

void VideoPlugin::handleState(uint64_t token, int code, int arg1) {
    // No swapping_ check: an event waits for a swap to finish, and the token test then drops a
    // replaced decoder's report.
    std::lock_guard<std::recursive_mutex> delivery(delivery_);
    PluginListener* listener = getPluginListener();
    if (!listener) return;
    HvFfDecoder* decoder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!d_ || d_->closed || d_->token != token) return;  // a replaced decoder's event
        decoder = d_->decoder;
    }
    switch (code) {
    case HV_MSG_ERROR: listener->onPluginStateChanged(PluginState_ERROR, errorMessage(arg1)); break;
    case HV_MSG_COMPLETED: listener->onPluginStateChanged(PluginState_FINISHED, ""); break;
    case HV_MSG_SEEK_COMPLETE: listener->onPluginStateChanged(PluginState_SEEK_COMPLETE, ""); break;
    case HV_MSG_STATE_CHANGED:
        // Only transitions into playing are reported; others pass silently.
        if (hvFfDecoder_isPlaying(decoder)) listener->onPluginStateChanged(PluginState_PLAYING, "");
        break;
    default: break;
    }
}

void VideoPlugin::handleAbort(uint64_t token) {
    // The engine closes this decoder's stream and waits for its output thread, which may be
    // blocked handing a picture over: a null frame releases it. Only the current medium's.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes neither delivery_ nor swapping_ into account, only the token.
        if (!d_ || d_->token != token) return;
    }
    if (PluginListener* l = getPluginListener()) l->onPluginGetFrames(nullptr, 1);
}

}  // namespace VexaPanoPlayer
