#pragma once
// The engine core: options, opening a URL, the read thread, decoders, clocks and
// output. Functions ending in _l expect the caller (the player handle) to hold its lock.

#include "media/player/ff_engine_def.h"
#include "media/player/hvmp_properties.h"

#define FFP_VERSION_STRING "k0.6.2-112-gbe3d86e8"

void ffp_global_init(void);
void ffp_global_uninit(void);
void ffp_global_set_log_report(int use_report);
void ffp_global_set_log_level(int log_level);
void ffp_global_set_inject_callback(void* cb);

FFEngine* ffp_create(void);
void ffp_destroy(FFEngine* ffp);
void ffp_destroy_p(FFEngine** pffp);

void ffp_set_option(FFEngine* ffp, int opt_category, const char* name, const char* value);
void ffp_set_option_int(FFEngine* ffp, int opt_category, const char* name, int64_t value);
void ffp_set_overlay_format(FFEngine* ffp, int chroma_fourcc);

int ffp_prepare_async_l(FFEngine* ffp, const char* file_name);
int ffp_start_from_l(FFEngine* ffp, long msec);
int ffp_start_l(FFEngine* ffp);
int ffp_pause_l(FFEngine* ffp);
int ffp_is_paused_l(FFEngine* ffp);
int ffp_stop_l(FFEngine* ffp);
// Stops, then closes the stream state (joins its threads).
int ffp_wait_stop_l(FFEngine* ffp);
// Takes the stream state out of the player so that it can be closed without the
// handle's lock; ffp_close_detached joins its threads and frees it.
FFStreamState* ffp_detach_stream_l(FFEngine* ffp);
void ffp_close_detached(FFEngine* ffp, FFStreamState* is);

int ffp_seek_to_l(FFEngine* ffp, long msec);
long ffp_get_current_position_l(FFEngine* ffp);
long ffp_get_duration_l(FFEngine* ffp);
long ffp_get_playable_duration_l(FFEngine* ffp);
void ffp_set_loop(FFEngine* ffp, int loop);
int ffp_get_loop(FFEngine* ffp);
int ffp_set_stream_selected(FFEngine* ffp, int stream, int selected);

float ffp_get_property_float(FFEngine* ffp, int id, float default_value);
void ffp_set_property_float(FFEngine* ffp, int id, float value);
int64_t ffp_get_property_int64(FFEngine* ffp, int id, int64_t default_value);
void ffp_set_property_int64(FFEngine* ffp, int id, int64_t value);

void ffp_set_playback_rate(FFEngine* ffp, float rate);
void ffp_set_playback_volume(FFEngine* ffp, float volume);
int ffp_get_video_rotate_degrees(FFEngine* ffp);
void ffp_set_video_codec_info(FFEngine* ffp, const char* module, const char* codec);
void ffp_set_audio_codec_info(FFEngine* ffp, const char* module, const char* codec);
void ffp_set_subtitle_codec_info(FFEngine* ffp, const char* module, const char* codec);
void ffp_set_frame_at_time(FFEngine* ffp, const char* path, int64_t start_time, int64_t end_time, int num,
                           int definition);

void ffp_toggle_buffering_l(FFEngine* ffp, int buffering_on);
void ffp_toggle_buffering(FFEngine* ffp, int start_buffering);
void ffp_check_buffering_l(FFEngine* ffp);

int ffp_get_master_sync_type(FFStreamState* is);
double ffp_get_master_clock(FFStreamState* is);

// Decoder-node helpers (the pipeline's nodes run on "ff_video_dec").
// One video frame from the stream's decoder: 1 frame, 0 finished, -1 aborted. Applies
// early frame dropping.
int ffp_get_video_frame(FFEngine* ffp, FFStreamState* is, AVFrame* frame);
int ffp_queue_picture(FFEngine* ffp, FFStreamState* is, AVFrame* src_frame, double pts, double duration,
                      int64_t pos, int serial);
// Body of the software video decoder thread; convert (may be NULL) turns each decoded
// frame into a displayable one (hardware download) and returns 0 or a negative error.
int ffp_video_thread(FFEngine* ffp, FFStreamState* is, int (*convert)(void* opaque, AVFrame* frame),
                     void* opaque);

// Messages.
void ffp_notify_msg1(FFEngine* ffp, int what);
void ffp_notify_msg2(FFEngine* ffp, int what, int arg1);
void ffp_notify_msg3(FFEngine* ffp, int what, int arg1, int arg2);
void ffp_notify_msg4(FFEngine* ffp, int what, int arg1, int arg2, const void* obj, int obj_len);
void ffp_remove_msg(FFEngine* ffp, int what);

const char* ffp_get_version(void);
