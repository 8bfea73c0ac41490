#pragma once
// The player handle: a reference-counted owner of one engine core, its state machine and
// the message-loop thread. Public calls lock the handle around their _l twins.
// This is the engine's public header: the handle, its property ids, the message codes and the
// picture hook. The engine's records (ff_engine.h, ff_engine_def.h) are internal.

#include <cstdint>

#include "media/msg/ff_ffmsg_queue.h"
#include "media/player/hvmp_properties.h"
#include "media/sdl/sdl_vout.h"

#define MP_STATE_NEW 0
#define MP_STATE_SOURCE_SET 1
#define MP_STATE_ASYNC_PREPARING 2
#define MP_STATE_READY 3
#define MP_STATE_PLAYING 4
#define MP_STATE_PAUSED 5
#define MP_STATE_FINISHED 6
#define MP_STATE_STOPPED 7
#define MP_STATE_FAILED 8
#define MP_STATE_ENDED 9

#define HVMP_OK 0
#define HVMP_ERROR (-1)
#define HVMP_OUT_OF_MEMORY (-2)
#define HVMP_INVALID_STATE (-3)
#define HVMP_NOT_OPEN (-4)

#define HVMP_OPT_CATEGORY_FORMAT 1
#define HVMP_OPT_CATEGORY_CODEC 2
#define HVMP_OPT_CATEGORY_SWS 3
#define HVMP_OPT_CATEGORY_PLAYER 4
#define HVMP_OPT_CATEGORY_SWR 5

struct HvMediaPlayer;
struct FFEngine;

void hvmp_global_init(void);
void hvmp_global_uninit(void);
void hvmp_global_set_log_report(int use_report);
void hvmp_global_set_log_level(int log_level);
void hvmp_global_set_inject_callback(void* cb);
const char* hvmp_version(void);

// msg_loop runs on "ff_msg_loop"; it calls hvmp_get_msg(block = 1) until that returns < 0.
// When it returns, the handle drops the reference it took for the loop.
HvMediaPlayer* hvmp_create(int (*msg_loop)(HvMediaPlayer*));
void hvmp_inc_ref(HvMediaPlayer* mp);
// Drops a reference; the last one shuts the player down and frees it.
void hvmp_dec_ref(HvMediaPlayer* mp);
void hvmp_dec_ref_p(HvMediaPlayer** pmp);

void hvmp_set_option(HvMediaPlayer* mp, int opt_category, const char* name, const char* value);
void hvmp_set_option_int(HvMediaPlayer* mp, int opt_category, const char* name, int64_t value);

int hvmp_set_data_source(HvMediaPlayer* mp, const char* url);
int hvmp_prepare_async(HvMediaPlayer* mp);
int hvmp_start(HvMediaPlayer* mp);
int hvmp_pause(HvMediaPlayer* mp);
int hvmp_stop(HvMediaPlayer* mp);
int hvmp_seek_to(HvMediaPlayer* mp, long msec);
int hvmp_is_playing(HvMediaPlayer* mp);
int hvmp_get_state(HvMediaPlayer* mp);
long hvmp_get_current_position(HvMediaPlayer* mp);
long hvmp_get_duration(HvMediaPlayer* mp);
long hvmp_get_playable_duration(HvMediaPlayer* mp);
void hvmp_set_loop(HvMediaPlayer* mp, int loop);
int hvmp_get_loop(HvMediaPlayer* mp);
void hvmp_set_playback_rate(HvMediaPlayer* mp, float rate);
void hvmp_set_playback_volume(HvMediaPlayer* mp, float volume);
int hvmp_set_stream_selected(HvMediaPlayer* mp, int stream, int selected);
float hvmp_get_property_float(HvMediaPlayer* mp, int id, float default_value);
void hvmp_set_property_float(HvMediaPlayer* mp, int id, float value);
int64_t hvmp_get_property_int64(HvMediaPlayer* mp, int id, int64_t default_value);
void hvmp_set_property_int64(HvMediaPlayer* mp, int id, int64_t value);
// Copies "module, codec" into buf (empty when unknown). 0 or -1.
int hvmp_get_video_codec_info(HvMediaPlayer* mp, char* buf, int size);
int hvmp_get_audio_codec_info(HvMediaPlayer* mp, char* buf, int size);
// The metadata dictionary (AVDictionary*); the caller holds hvmp_lock_meta.
void* hvmp_get_meta_l(HvMediaPlayer* mp);
void hvmp_lock_meta(HvMediaPlayer* mp);
void hvmp_unlock_meta(HvMediaPlayer* mp);
void hvmp_set_frame_at_time(HvMediaPlayer* mp, const char* path, int64_t start_time, int64_t end_time, int num,
                            int definition);
void* hvmp_set_inject_opaque(HvMediaPlayer* mp, void* opaque);
void* hvmp_set_hvio_inject_opaque(HvMediaPlayer* mp, void* opaque);
void* hvmp_set_weak_thiz(HvMediaPlayer* mp, void* weak_thiz);
void* hvmp_get_weak_thiz(HvMediaPlayer* mp);
// The video output: the owner replaces display_overlay/opaque/free_l to receive pictures.
SDL_Vout* hvmp_get_vout(HvMediaPlayer* mp);

// Presentation time (s) of the picture being displayed; meant for the display callback,
// which runs on "ff_vout" right after the engine stored it (no lock taken).
double hvmp_get_displayed_pts(HvMediaPlayer* mp);

// 1 message delivered, 0 none (block = 0), -1 queue aborted.
int hvmp_get_msg(HvMediaPlayer* mp, FFMessage* msg, int block);
// Stops the engine and waits for its threads.
void hvmp_shutdown(HvMediaPlayer* mp);
