#pragma once
// The decoding pipeline: chooses the video decoder node (software, or FFmpeg's VA-API
// hwaccel with a software fallback) and opens the sound output.

#include "media/player/ff_engine_def.h"

struct FFPipenode {
    SDL_mutex* mutex;
    void* opaque;
    void (*func_destroy)(FFPipenode* node);
    int (*func_run_sync)(FFPipenode* node);
    int (*func_flush)(FFPipenode* node);
};

struct FFPipeline_Opaque;
struct FFPipeline {
    SDL_Class* opaque_class;
    FFPipeline_Opaque* opaque;
    void (*func_destroy)(FFPipeline* pipeline);
    int (*func_setup_video_codec)(FFPipeline* pipeline, FFEngine* ffp, AVCodecContext* avctx, const AVCodec* codec);
    void (*func_release_video_codec)(FFPipeline* pipeline, AVCodecContext* avctx);
    FFPipenode* (*func_open_video_decoder)(FFPipeline* pipeline, FFEngine* ffp, FFStreamState* is);
    SDL_Aout* (*func_open_audio_output)(FFPipeline* pipeline, FFEngine* ffp);
};

// The pipeline of this system (Linux: software decoding, VA-API when asked and available).
FFPipeline* ffpipeline_create_linux(FFEngine* ffp);
void ffpipeline_free(FFPipeline* pipeline);
void ffpipeline_free_p(FFPipeline** pipeline);

// Before the video codec is opened: with hardware decoding asked for ("videotoolbox" = 1),
// tries to create the VA-API device and attach it to avctx. 1 when attached, 0 when the
// software decoder will be used.
int ffpipeline_setup_video_codec(FFPipeline* pipeline, FFEngine* ffp, AVCodecContext* avctx, const AVCodec* codec);
// The codec could not be opened with the device attached: detach it (software fallback).
void ffpipeline_release_video_codec(FFPipeline* pipeline, AVCodecContext* avctx);
// Sends FFP_MSG_VIDEO_DECODER_OPEN (1 hardware, 0 software) and sets the decoder statistic.
FFPipenode* ffpipeline_open_video_decoder(FFPipeline* pipeline, FFEngine* ffp, FFStreamState* is);
SDL_Aout* ffpipeline_open_audio_output(FFPipeline* pipeline, FFEngine* ffp);

FFPipenode* ffpipenode_alloc(size_t opaque_size);
void ffpipenode_free(FFPipenode* node);
void ffpipenode_free_p(FFPipenode** node);
int ffpipenode_run_sync(FFPipenode* node);
int ffpipenode_flush(FFPipenode* node);

// Software node: the video thread of the engine core.
FFPipenode* ffpipenode_create_video_decoder_from_ffp(FFEngine* ffp, FFStreamState* is);
// Hardware node: same decoder loop, each VA-API surface downloaded to NV12.
FFPipenode* ffpipenode_create_video_decoder_vaapi(FFEngine* ffp, FFStreamState* is);
