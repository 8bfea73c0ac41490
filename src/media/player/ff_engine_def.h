#pragma once
// Records of the engine core: packet and frame queues, clocks, decoders, the
// per-URL stream state and the player itself.

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/player/ff_platform.h"

#define FFP_MAX_QUEUE_SIZE (15 * 1024 * 1024)
#define FFP_MIN_FRAMES 50000
#define FFP_DEF_HIGH_WATER_MARK_IN_BYTES (256 * 1024)
#define FFP_DEF_FIRST_HWM_MS 100
#define FFP_DEF_NEXT_HWM_MS 1000
#define FFP_DEF_LAST_HWM_MS 5000

#define FFP_VIDEO_PICTURE_QUEUE_SIZE_MIN 3
#define FFP_VIDEO_PICTURE_QUEUE_SIZE_MAX 16
#define FFP_VIDEO_PICTURE_QUEUE_SIZE_DEFAULT 3
#define FFP_SUBPICTURE_QUEUE_SIZE 16
#define FFP_SAMPLE_QUEUE_SIZE 9
#define FFP_FRAME_QUEUE_SIZE 16

#define FFP_AV_SYNC_THRESHOLD_MIN 0.04
#define FFP_AV_SYNC_THRESHOLD_MAX 0.1
#define FFP_AV_SYNC_FRAMEDUP_THRESHOLD 0.15
#define FFP_AV_NOSYNC_THRESHOLD 100.0
#define FFP_SAMPLE_CORRECTION_PERCENT_MAX 10
#define FFP_EXTERNAL_CLOCK_SPEED_MIN 0.900
#define FFP_EXTERNAL_CLOCK_SPEED_MAX 1.010
#define FFP_EXTERNAL_CLOCK_SPEED_STEP 0.001
#define FFP_AUDIO_DIFF_AVG_NB 20
#define FFP_REFRESH_RATE 0.01
#define FFP_AUDIO_MIN_BUFFER_SIZE 512
#define FFP_AUDIO_MAX_CALLBACKS_PER_SEC 30
#define FFP_MIX_MAXVOLUME 128
#define FFP_ACCURATE_SEEK_WINDOW_US 1200000LL

#define FFP_OPT_CATEGORY_FORMAT 1
#define FFP_OPT_CATEGORY_CODEC 2
#define FFP_OPT_CATEGORY_SWS 3
#define FFP_OPT_CATEGORY_PLAYER 4
#define FFP_OPT_CATEGORY_SWR 5

enum { AV_SYNC_AUDIO_MASTER = 0, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };
enum { SHOW_MODE_NONE = -1, SHOW_MODE_VIDEO = 0, SHOW_MODE_WAVES, SHOW_MODE_RDFT };

struct FFEngine;
struct FFPipeline;
struct FFPipenode;

struct FFPacketNode {
    AVPacket* pkt;
    int serial;
    int is_flush;
    FFPacketNode* next;
};

struct FFPacketQueue {
    FFPacketNode* first_pkt;
    FFPacketNode* last_pkt;
    // Written under mutex; read without it by the read, decoder and refresh threads.
    std::atomic<int> nb_packets;
    std::atomic<int> size;
    std::atomic<int64_t> duration;
    std::atomic<int> abort_request;
    std::atomic<int> serial;
    SDL_mutex* mutex;
    SDL_cond* cond;
    FFPacketNode* recycle_pkt;
    int recycle_count;
    int alloc_count;
    std::atomic<int> is_buffer_indicator;
};

// pts, pts_drift, last_updated, speed and paused are accessed only through the clock
// functions (ff_queues.h), which keep them consistent across threads.
struct FFClock {
    double pts;
    double pts_drift;
    double last_updated;
    double speed;
    std::atomic<int> serial;
    int paused;
    std::atomic<int>* queue_serial;
};

struct FFFrame {
    AVFrame* frame;
    AVSubtitle sub;
    int serial;
    double pts;
    double duration;
    int64_t pos;
    SDL_VoutOverlay* bmp;
    int allocated;
    int width;
    int height;
    int format;
    AVRational sar;
    int uploaded;
};

struct FFFrameQueue {
    FFFrame queue[FFP_FRAME_QUEUE_SIZE];
    int rindex;
    int windex;
    int size;
    int max_size;
    int keep_last;
    int rindex_shown;
    SDL_mutex* mutex;
    SDL_cond* cond;
    FFPacketQueue* pktq;
};

struct FFDecoder {
    AVPacket* pkt;
    int pkt_is_flush;
    FFPacketQueue* queue;
    AVCodecContext* avctx;
    std::atomic<int> pkt_serial;   // read by the audio callback and the read thread
    std::atomic<int> finished;
    int packet_pending;
    int bfsc_ret;
    SDL_cond* empty_queue_cond;
    int64_t start_pts;
    AVRational start_pts_tb;
    int64_t next_pts;
    AVRational next_pts_tb;
    SDL_Thread* decoder_tid;
    SDL_Thread _decoder_tid;
    SDL_SpeedSampler decode_sampler;
    std::atomic<int> first_frame_decoded;
    int64_t first_frame_decoded_time;
    std::atomic<int64_t> start_time_ms;
};

struct FFAudioParams {
    int freq;
    AVChannelLayout ch_layout;
    AVSampleFormat fmt;
    int frame_size;
    int bytes_per_sec;
};

struct FFDemuxCacheControl {
    int max_buffer_size;
    int min_frames;
    int high_water_mark_in_bytes;
    int first_high_water_mark_in_ms;
    int next_high_water_mark_in_ms;
    int last_high_water_mark_in_ms;
    int current_high_water_mark_in_ms;
};

// Written by the engine threads, read by property queries from any thread.
struct FFStatistic {
    std::atomic<int64_t> vdec_type;
    std::atomic<float> vfps;
    std::atomic<float> vdps;
    std::atomic<float> avdelay;
    std::atomic<float> avdiff;
    std::atomic<int64_t> bit_rate;
    std::atomic<int64_t> video_cache_duration;
    std::atomic<int64_t> audio_cache_duration;
    std::atomic<int64_t> video_cache_bytes;
    std::atomic<int64_t> audio_cache_bytes;
    std::atomic<int64_t> video_cache_packets;
    std::atomic<int64_t> audio_cache_packets;
    std::atomic<int64_t> latest_seek_load_duration;
    std::atomic<int64_t> decoded_frames;
    std::atomic<int64_t> dropped_frames;   // early drops in the decoder
    std::atomic<int64_t> late_dropped;     // drops in the refresh loop
    std::atomic<int64_t> shown_frames;
    SDL_SpeedSampler vfps_sampler;
    std::atomic<double> displayed_pts;      // presentation time of the picture being handed to the output
    std::atomic<int> displayed_serial;
};

// Flags, serials and stream pointers that several engine threads read are atomic; the
// rest belongs to one thread or is guarded by the named mutex.
struct FFStreamState {
    SDL_Thread* read_tid;
    SDL_Thread _read_tid;
    SDL_Thread* video_refresh_tid;
    SDL_Thread _video_refresh_tid;
    const AVInputFormat* iformat;
    std::atomic<int> abort_request;
    std::atomic<int> force_refresh;
    std::atomic<int> paused;
    std::atomic<int> last_paused;
    std::atomic<int> queue_attachments_req;
    std::atomic<int> seek_req;
    int seek_flags;
    int64_t seek_pos;
    int64_t seek_rel;
    int read_pause_return;
    AVFormatContext* ic;
    std::atomic<int> realtime;

    FFClock audclk;
    FFClock vidclk;
    FFClock extclk;

    FFFrameQueue pictq;
    FFFrameQueue subpq;
    FFFrameQueue sampq;

    FFDecoder auddec;
    FFDecoder viddec;
    FFDecoder subdec;

    int audio_stream;
    int av_sync_type;
    double audio_clock;
    int audio_clock_serial;
    double audio_diff_cum;
    double audio_diff_avg_coef;
    double audio_diff_threshold;
    int audio_diff_avg_count;
    std::atomic<AVStream*> audio_st;
    FFPacketQueue audioq;
    int audio_hw_buf_size;
    uint8_t* audio_buf;
    uint8_t* audio_buf1;
    short* audio_new_buf;
    unsigned int audio_buf_size;
    unsigned int audio_buf1_size;
    unsigned int audio_new_buf_size;
    int audio_buf_index;
    int audio_write_buf_size;
    int audio_volume;
    int muted;
    FFAudioParams audio_src;
    FFAudioParams audio_tgt;
    SwrContext* swr_ctx;

    std::atomic<int> show_mode;

    int subtitle_stream;
    AVStream* subtitle_st;
    FFPacketQueue subtitleq;

    std::atomic<double> frame_timer;
    double frame_last_returned_time;
    double frame_last_filter_delay;
    int video_stream;
    std::atomic<AVStream*> video_st;
    FFPacketQueue videoq;
    double max_frame_duration;
    std::atomic<int> eof;

    char* filename;
    std::atomic<int> step;
    int last_video_stream;
    int last_audio_stream;
    int last_subtitle_stream;

    SDL_cond* continue_read_thread;
    SDL_mutex* wait_mutex;
    SDL_mutex* play_mutex;

    std::atomic<int> pause_req;
    std::atomic<int> buffering_on;
    std::atomic<int> completed;
    std::atomic<int> read_error;
    int64_t seek_buffering;
    int is_video_high_fps;
    int video_high_rate;

    std::atomic<int> audio_accurate_seek_req;
    std::atomic<int> video_accurate_seek_req;
    SDL_mutex* accurate_seek_mutex;
    SDL_cond* video_accurate_seek_cond;
    SDL_cond* audio_accurate_seek_cond;
    int64_t accurate_seek_start_time;
    int64_t accurate_seek_vframe_pts;
    int64_t accurate_seek_aframe_pts;
    int drop_aframe_count;
    int drop_vframe_count;
    int accurate_seek_notified;   // the done message of the current accurate seek was sent

    int latest_video_seek_load_serial;   // atomic via __atomic builtins
    int64_t latest_seek_load_start_at;

    int frame_drops_early;
    int continuous_frame_drops_early;
    int frame_drops_late;
    // A due picture waits for the consumer to draw the last one: the pictures that fall due
    // meanwhile are passed over unhanded, whatever "framedrop" says.
    int consumer_held;
    // The consumer's pace, judged by the output thread over windows of pictures: how many
    // were decided on and how many of them passed over. When it takes at most every other
    // picture, the decoder skips non-reference pictures (consumer_skip) instead of decoding
    // pictures that would be passed over; it decodes them again once none is passed over.
    int consumer_window;
    int consumer_passed;
    std::atomic<int> consumer_skip;
    AVDiscard base_skip_frame;  // the video decoder's skip_frame as opened

    std::atomic<int> first_video_frame_rendered;
    std::atomic<int> first_audio_frame_rendered;
    int audio_rendering_sent;

    int64_t last_buffering_check_ms;

    // Not in the classic layout: the stream state carries what its threads need, so that it
    // can be closed after being taken out of the player.
    FFEngine* ffp;
    FFPipenode* node_vdec;
    FFPacketQueue* buffer_indicator_queue;
    int64_t io_deadline_us;        // interrupt callback: blocking I/O ends after this time
    int io_timed_out;
    int layout_noted;  // the refusal of the video stream's layout has been logged
    int64_t audio_callback_time;   // us
    std::atomic<int64_t> accurate_seek_target_us;
    int seek_gen;                  // bumped by every seek request (newest wins)
    long seek_msec;                // target of the pending seek as requested, ms
    int lag_skip_level;
    int audio_ready;               // audio_tgt is filled in: the callback may decode
    int last_picture_width;        // size of the last queued picture (size-change messages)
    int last_picture_height;            // 0 none, 1 skip non-reference frames, 2 key frames only
    struct HvIoSource* io_source;   // our I/O layers under ic (media/io), closed after it
    // Stream selections asked for by other threads, carried out by the read thread in order
    // (under play_mutex); a full list drops the oldest.
    struct {
        int stream;
        int selected;
    } select_reqs[8];
    std::atomic<int> nb_select_reqs;
};


struct FFFrameAtTime {
    char* path;
    int64_t start_ms;
    int64_t end_ms;
    int count;
    int definition;
    int done;
    int64_t next_due_ms;
    int captured;
};

struct FFEngine {
    const AVClass* av_class;

    AVDictionary* format_opts;
    AVDictionary* codec_opts;
    AVDictionary* sws_dict;
    AVDictionary* player_opts;
    AVDictionary* swr_opts;
    AVDictionary* swr_preset_opts;

    FFStreamState* is;
    char* input_filename;

    // applied player options
    int audio_disable;
    int video_disable;
    int subtitle_disable;
    int display_disable;
    int startup_volume;
    int fast;
    int loop;
    int infinite_buffer;
    int framedrop;
    int seek_at_start;
    int subtitle;
    double rdftspeed;
    int max_fps;
    uint32_t overlay_format;
    int pictq_size;
    int start_on_prepared;
    int packet_buffering;
    int sync_av_start;
    char* iformat_name;
    int no_time_adjust;
    double preset_5_1_center_mix_level;
    int enable_accurate_seek;
    int accurate_seek_timeout;
    int skip_calc_frame_rate;
    int get_frame_mode;
    int videotoolbox;
    int vtb_max_frame_width;
    int vtb_async;
    int vtb_wait_async;
    int vtb_handle_resolution_change;
    int64_t rw_timeout_us;      // network time-out (format option "rw_timeout"); 0 = none
    int mediacodec_flags[11];

    // internal defaults
    int seek_by_bytes;
    int64_t start_time;
    int64_t duration;
    int decoder_reorder_pts;
    int autoexit;
    int show_mode;
    int genpts;
    int lowres;
    int auto_rotate;
    char* audio_codec_name;
    char* video_codec_name;
    char* subtitle_codec_name;
    const char* wanted_stream_spec[AVMEDIA_TYPE_NB];

    // Set by the caller's thread, taken over by the audio callback.
    std::atomic<float> pf_playback_rate;
    std::atomic<int> pf_playback_rate_changed;
    std::atomic<float> pf_playback_volume;
    std::atomic<int> pf_playback_volume_changed;
    // How long a picture handed to the video output takes to reach the screen (seconds), as
    // the consumer measures it; pictures are handed over that much ahead of the master clock.
    std::atomic<float> vout_latency;

    SDL_Aout* aout;
    SDL_Vout* vout;
    FFPipeline* pipeline;
    int hw_decoder_open;

    FFDemuxCacheControl dcc;
    FFStatistic stat;

    FFMessageQueue msg_queue;

    int prepared;
    int error;
    std::atomic<int> auto_resume;   // set by pause/start callers, consumed by the read thread
    int64_t playable_duration_ms;

    char* video_codec_info;
    char* audio_codec_info;
    char* subtitle_codec_info;

    void* inject_opaque;
    void* hvio_inject_opaque;
    struct HvIoPlayer* hvio;   // application context, I/O manager and I/O statistics (media/io)

    SDL_mutex* frame_at_time_mutex;
    FFFrameAtTime fat;
    SwsContext* fat_sws;

    AVDictionary* meta;   // flat metadata ("video", "audio", "timedtext" indices etc.)
    SDL_mutex* meta_mutex;
};
