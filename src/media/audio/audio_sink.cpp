/*
 * Opens the sink named ("pulse" when the name is empty or missing); whenever that sink fails to
 * open, or the name is unknown, the null sink is opened instead.
 */
#include "media/audio/audio_sink.h"

extern "C" {
#include <libavutil/log.h>
}

#include <string.h>

HvAudioSink *hv_audio_sink_open(const char *name, const HvAudioSinkParams *params)
{
    if (!params)
        return NULL;
    if (!name || !*name)
        name = "pulse";
    HvAudioSink *sink = NULL;
    if (strcmp(name, "pulse") == 0) {
        sink = hv_audio_sink_pulse_open(params);
        if (!sink)
            av_log(NULL, AV_LOG_WARNING, "audio: no sound server answered, playing through the null sink\n");
    } else if (strcmp(name, "wav") == 0) {
        sink = hv_audio_sink_wav_open(params);
        if (!sink)
            av_log(NULL, AV_LOG_WARNING, "audio: WAV capture unavailable, playing through the null sink\n");
    } else if (strcmp(name, "null") != 0) {
        av_log(NULL, AV_LOG_WARNING, "audio: unknown sink '%s', playing through the null sink\n", name);
    }
    if (!sink)
        sink = hv_audio_sink_null_open(params);
    return sink;
}

// The sink's own close pointer frees it; a NULL sink, or one without close, is left alone.
void hv_audio_sink_close(HvAudioSink *sink)
{
    if (sink && sink->close)
        sink->close(sink);
}
