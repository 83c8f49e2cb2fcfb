// pivoravirtualmicsrc: the element of a virtual camera's microphone.
//
// A live source of the microphone of one fixture camera (an entry with
// "microphone", see virtual_camera_fixture.h): mono S16LE at 48 kHz in
// buffers of 10 ms (480 samples). It waits on the pipeline clock until a
// buffer's last sample has been "recorded" and stamps the buffer with the
// running time of its first sample (PTS), its duration and its sample
// offsets (OFFSET = the number of its first sample since the stream started,
// OFFSET_END one past its last). Without a clock (not in a running pipeline)
// buffers follow each other at once, from running time 0. A source that falls
// more than kMaxLag behind the clock (a suspended process) drops the samples
// it missed, as an overrun audio device does, and marks the next buffer
// DISCONT. Its latency is one buffer, with no maximum.
//
// The sound: a quiet sine of tone-hz (amplitude kToneAmplitude, about
// -30 dBFS), continuous in phase from the first sample of the stream.
//
// Sync marks (the property sync-marks, from the fixture's "sync_marks"): the
// samples whose instant, running time plus the element's base time (0 without
// a clock), falls within [k s, k s + 20 ms) for a whole k play a full-scale
// 1 kHz sine instead, at phase 0 at k s: a beep at every whole second of the
// pipeline clock's time, the same instants at which the camera's picture
// turns white (virtual_camera_src.h).
//
// Which microphone: the properties camera-name, usb-instance-id and
// camera-index, as for pivoravirtualcamerasrc; an empty camera-name plays the
// first camera that has a microphone. A camera missing from the fixture, or
// without a microphone, fails the start (resource error NOT_FOUND); one that
// leaves the fixture or loses its microphone while the element runs posts a
// resource error READ and the stream stops, as the camera's element does.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define PIVORA_TYPE_VIRTUAL_MICROPHONE_SRC (pivora_virtual_microphone_src_get_type())
G_DECLARE_FINAL_TYPE(PivoraVirtualMicrophoneSrc, pivora_virtual_microphone_src, PIVORA,
                     VIRTUAL_MICROPHONE_SRC, GstPushSrc)

G_END_DECLS

namespace pivora_vcam {

inline constexpr char kMicrophoneElementName[] = "pivoravirtualmicsrc";
inline constexpr int kSampleRate_hz = 48000;
inline constexpr int kBufferSamples = kSampleRate_hz / 100;  // 10 ms
inline constexpr double kToneAmplitude = 1000;               // of 32767
inline constexpr double kSyncBeepHz = 1000;
inline constexpr GstClockTime kSyncBeepLength = 20 * GST_MSECOND;
inline constexpr GstClockTime kMaxLag = 500 * GST_MSECOND;

// The one format of the microphones: audio/x-raw, S16LE, interleaved,
// 48000 Hz, mono.
GstCaps* MicrophoneCaps();

}  // namespace pivora_vcam
