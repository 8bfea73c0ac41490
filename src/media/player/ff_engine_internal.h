// Engine internals shared by the pipeline stages (clock, decoders, video and audio output,
// stream components, read thread, stream open/close, engine record). Not for callers outside
// the engine.
#pragma once

#include "media/player/ff_engine.h"

#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "media/io/hvio_engine.h"
#include "media/pipeline/ffpipeline.h"
#include "media/player/ff_engine_options.h"
#include "media/player/ff_frame_at_time.h"
#include "media/player/ff_queues.h"

static inline int64_t ms_from_us(int64_t us) { return us == AV_NOPTS_VALUE ? 0 : av_rescale(us, 1, 1000); }

// Clocks, pause and buffering (ff_clock.cpp)
void check_external_clock_speed(FFStreamState* is);
void atomic_add_double(std::atomic<double>* v, double d);
void stream_update_pause_l(FFEngine* ffp, FFStreamState* is);
void toggle_pause(FFEngine* ffp, FFStreamState* is, int pause_on);
void step_to_next_frame_l(FFEngine* ffp, FFStreamState* is);
void toggle_buffering_is(FFEngine* ffp, FFStreamState* is, int on);
void update_statistic(FFEngine* ffp, FFStreamState* is);
long position_of(FFEngine* ffp, FFStreamState* is);
void check_buffering(FFEngine* ffp, FFStreamState* is);
// One side of an accurate seek (audio_side 1: the audio decoder, 0: the video one) has reached
// the target or given up. Called with accurate_seek_mutex held; releases it. The side clears
// its request, wakes the other and waits for it up to the time-out from now (ms); whichever
// side finishes last resets the drop counts and reports the seek once, at pos_ms.
void accurate_seek_side_done(FFEngine* ffp, FFStreamState* is, int audio_side, int64_t now, int pos_ms);

// Decoders (ff_decoder.cpp)
int decoder_init(FFDecoder* d, AVCodecContext* avctx, FFPacketQueue* queue, SDL_cond* empty_queue_cond);
int decoder_start(FFDecoder* d, int (*fn)(void*), void* arg, const char* name);
void decoder_abort(FFDecoder* d, FFFrameQueue* fq);
void decoder_destroy(FFDecoder* d);
int decoder_decode_frame(FFEngine* ffp, FFStreamState* is, FFDecoder* d, AVFrame* frame, AVSubtitle* sub);

// Video (ff_video_output.cpp)
int video_thread(void* arg);
int subtitle_thread(void* arg);
int video_refresh_thread(void* arg);

// Audio (ff_audio_output.cpp)
int audio_thread(void* arg);
int audio_open(FFEngine* ffp, FFStreamState* is, const AVChannelLayout* wanted_channel_layout,
               int wanted_sample_rate, FFAudioParams* audio_hw_params);

// Stream components (ff_stream_component.cpp)
int stream_component_open(FFEngine* ffp, FFStreamState* is, int stream_index);
void stream_component_close(FFEngine* ffp, FFStreamState* is, int stream_index);

// Read thread (ff_read_thread.cpp)
void stream_seek(FFStreamState* is, int64_t pos, int64_t rel, int by_bytes, long msec);
int read_thread(void* arg);

// Stream open/close (ff_stream_open.cpp)
void stream_close(FFEngine* ffp, FFStreamState* is);
FFStreamState* stream_open(FFEngine* ffp, const char* filename);

// Engine record (ff_engine.cpp)
int seek_to_is(FFEngine* ffp, FFStreamState* is, long msec);
