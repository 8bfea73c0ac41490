// Message codes of the engine message queue.
#pragma once

#define FFP_MSG_QUEUE_START 0  // dummy first message after a start
#define FFP_MSG_ERROR 100                    // arg1 0
#define FFP_MSG_PREPARED 200
#define FFP_MSG_COMPLETED 300
#define FFP_MSG_VIDEO_SIZE_CHANGED 400       // width, height
#define FFP_MSG_SAR_CHANGED 401              // sar num, den
#define FFP_MSG_VIDEO_RENDERING_START 402
#define FFP_MSG_AUDIO_RENDERING_START 403
#define FFP_MSG_VIDEO_ROTATION 404           // degrees
#define FFP_MSG_AUDIO_FIRST_DECODED 405
#define FFP_MSG_VIDEO_FIRST_DECODED 406
#define FFP_MSG_INPUT_OPENED 407
#define FFP_MSG_STREAM_INFO_FOUND 408
#define FFP_MSG_COMPONENTS_OPENED 409
#define FFP_MSG_BUFFERING_START 500
#define FFP_MSG_BUFFERING_END 501
#define FFP_MSG_BUFFERING_PROGRESS 502       // buffered-up-to position ms, percent
#define FFP_MSG_BUFFERING_BYTES 503          // cached bytes, high-water bytes
#define FFP_MSG_BUFFERING_TIME 504           // cached ms, high-water ms
#define FFP_MSG_SEEK_COMPLETE 600            // target ms, seek result
#define FFP_MSG_STATE_CHANGED 700
#define FFP_MSG_TIMED_TEXT_UPDATE 800        // payload: text, empty when a subtitle ends
#define FFP_MSG_ACCURATE_SEEK_DONE 900       // position ms
#define FFP_MSG_FRAME_AT_TIME_STATE 1000     // picture ms or 0, done flag or error, payload: file name
#define FFP_MSG_VIDEO_DECODER_OPEN 10001     // 1 when hardware decoding is open

#define FFP_REQ_START 20001
#define FFP_REQ_PAUSE 20002
#define FFP_REQ_SEEK 20003                   // target ms

// Readable name of a code ("FFP_MSG_PREPARED", ...), "unknown" otherwise.
const char *ffp_msg_name(int what);
